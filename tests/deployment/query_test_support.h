// Helpers of the type graph, right collection, query, rights and property security
// tests: a started deployment subsystem with plugins registered the way plugin
// loading registers them, and builders for the array bags plugins carry.
#pragma once

#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace querytest {

using plugintest::Object;
using plugintest::PluginObject;
using plugintest::SetStringArray;

// One element of a rights or limits array.
struct Right {
    Right(int32_t id, int32_t value = 0, std::optional<bool> flag29 = {}, std::optional<bool> typeIndependent = {})
        : id(id), value(value), flag29(flag29), typeIndependent(typeIndependent) {}
    int32_t id;
    int32_t value;
    std::optional<bool> flag29;
    std::optional<bool> typeIndependent;
};

inline void FillRightsArray(CWireObject& array, const std::vector<Right>& rights) {
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(rights.size()));
    for (size_t n = 1; n <= rights.size(); ++n) {
        const Right& right = rights[n - 1];
        CWireObject& element = array.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n)));
        element.SetPropLong(PropIds::SI_ID, right.id);
        if (right.value != 0) element.SetPropLong(PropIds::SI_VALUE, right.value);
        if (right.flag29) element.SetPropBoolean(PropIds::SI_RIGHT_FLAG_29, *right.flag29);
        if (right.typeIndependent) element.SetPropBoolean(PropIds::SI_RIGHT_TYPE_INDEPENDENT, *right.typeIndependent);
    }
}

inline void SetRights(CInfoObject& plugin, PropId bag, const std::vector<Right>& rights) {
    FillRightsArray(plugin.Props().SetPropBag(bag), rights);
}

// One element of SI_PLUGIN_ROLES: the role by CUID, or by legacy number when the CUID is empty.
struct Role {
    std::string cuid;
    int32_t legacyNumber = 0;
    std::vector<Right> rights;
};

inline void SetRoles(CInfoObject& plugin, const std::vector<Role>& roles) {
    CWireObject& array = plugin.Props().SetPropBag(PropIds::SI_PLUGIN_ROLES);
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(roles.size()));
    for (size_t n = 1; n <= roles.size(); ++n) {
        CWireObject& element = array.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n)));
        if (!roles[n - 1].cuid.empty()) element.SetPropString(PropIds::SI_CUID, SWCharString(roles[n - 1].cuid));
        else element.SetPropLong(PropIds::SI_VALUE, roles[n - 1].legacyNumber);
        FillRightsArray(element.SetPropBag(PropIds::SI_ROLE_RIGHTS), roles[n - 1].rights);
    }
}

// Objects of the plugin's type must be created under the given root folder.
inline void BindToRootFolder(CInfoObject& plugin, OBJECT_ID folder) {
    plugin.SetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, true);
    plugin.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, static_cast<int32_t>(folder));
}

inline std::vector<std::string> Texts(const ProgIdSet& set) {
    std::vector<std::string> texts;
    for (const SWCharStringCI& text : set) texts.push_back(text.str().ToUtf8());
    return texts;
}

inline std::vector<std::pair<int32_t, int32_t>> Pairs(const IDeploymentSubsystem::RightInfoSet& rights) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (const auto& right : rights) pairs.emplace_back(right.m_rightId, right.m_value);
    return pairs;
}

// A started CDeploy over a test host holding the server object and the plugin folders.
class DeployTest : public ::testing::Test {
protected:
    DeployTest() { plugintest::PutPluginFolders(host); }

    // Stores the plugin object and registers it, as plugin loading does.
    void AddPlugin(const CInfoObject& plugin) {
        host.Put(plugin);
        deploy->AddPlugin(host.Get(plugin.GetId()));
    }

    // The plugin records of every registered type whose record can be built, freshly
    // built from the repository.
    std::vector<PluginInfoPtr> Records() {
        std::vector<PluginInfoPtr> records;
        std::set<ObjectType> types;
        deploy->GetAllObjectTypes(types);
        for (ObjectType type : types) {
            PluginInfoPtr info;
            try {
                deploy->GetPluginInfo(-1, type, info, true);
                records.push_back(info);
            } catch (const ISubsystem::Error&) {
                // plugin loading leaves such plugins out of the cache it hands over
            }
        }
        return records;
    }

    // The end of start-up: the type graph, right collections and the plugin info cache.
    void FinishStartUp() {
        deploy->BuildObjectTypeGraph(Records());
        deploy->BuildObjectTypeToRightCollectionMapAndInitPluginCache();
    }

    testsupport::TestHost host;
    plugintest::StartedDeploy deploy{host};
};

}  // namespace querytest
