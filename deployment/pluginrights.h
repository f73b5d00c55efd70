// Small rules about plugin records shared by the right-collection, rights and
// property-security code.
#pragma once

#include "DeploymentSubsystem.h"

// A plugin's rights carry no object type when the plugin lives only under folder 30.
inline bool IsTypeIndependentPlugin(const DeploymentSubsystem::PluginInfo& info) {
    return info.m_rootFolderIds.size() == 1 && info.m_rootFolderIds.front() == 30;
}

// A right id specific to an object type carries the type in its upper 16 bits.
inline int32_t WithObjectType(int32_t rightId, ObjectType type) {
    return static_cast<int32_t>(static_cast<uint32_t>(rightId) | (static_cast<uint32_t>(type) << 16));
}
