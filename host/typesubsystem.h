// The host's type subsystem: the object types defined by the plugin objects
// (flag bit 7) that the repository holds.
#pragma once

#include "objectstore.h"
#include "subsystem.h"

namespace host {

class TypeSubsystem : public ITypeSubsystem {
public:
    explicit TypeSubsystem(const ObjectStore& store) : m_store(store) {}
    std::vector<ObjectType> GetObjectTypes() override { return m_store.PluginTypes(); }  // ascending, distinct

private:
    const ObjectStore& m_store;
};

}  // namespace host
