// The plugin registry: the two-way maps of ProgID, kind and plugin object id to
// object type, the schedulable / destinationable / auditable type sets, and the
// plugin info cache that the change callback refreshes.
//
// Only the cache is shared between threads after start-up; its lock guards the
// map alone. Records are immutable once they are in the cache: a reader keeps
// its own shared pointer, so a record stays valid while the cache replaces it.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"

#include <climits>
#include <new>
#include <string>

using DeploymentSubsystem::PluginInfo;

namespace {

constexpr int32_t kMaxPlatform = 6;  // platform numbers from here up are not supported

// Puts (key, type) into the map; a pair that already holds the type, or failing
// that the key, gives way to the new pair. False when the pair could not be
// stored; `removeCondition` is reported when neither old pair could be removed.
template <typename Map, typename Key>
bool ReplacePair(Map& map, const Key& key, ObjectType type, const char* removeCondition) {
    if (map.Insert(key, type)) return true;
    if (!map.RemoveKeyB(type) && !map.RemoveKeyA(key)) DEPLOY_ASSERT_MSG(removeCondition, "");
    return map.Insert(key, type);
}

// Removes the type from the set, then adds it back when the plugin's flag is true.
void UpdateTypeSet(std::set<ObjectType>& set, ObjectType type, const CInfoObject& plugin, PropId flag) {
    set.erase(type);
    bool value = false;
    if (plugin.GetPropBoolean(flag, value) && value) set.insert(type);
}

void TraceTypeSet(const char* title, const std::set<ObjectType>& set) {
    DEPLOY_TRACE(0, title);
    for (ObjectType type : set) DEPLOY_TRACE(0, "    %1", type);
}

}  // namespace

void CDeploy::AddPlugin(const ConstInfoObjectPtr& plugin) {
    if (!plugin) return;
    AddPlugin(plugin, ResolvePluginRootFolders(*plugin, plugin->GetName()));
}

void CDeploy::AddPlugin(const ConstInfoObjectPtr& plugin, const std::optional<std::set<OBJECT_ID>>& rootFolders) {
    if (!plugin) return;
    const CInfoObject& p = *plugin;
    const SWCharString progId = p.GetName();
    const OBJECT_ID objId = p.GetId();
    SWCharString kind;
    if (!p.GetPropString(PropIds::SI_PLUGIN_KIND, kind) || kind.empty()) {
        DEPLOY_ASSERT_MSG("!kind.IsEmpty()", "CDeploy: Plugin %1 has no SI_PLUGIN_KIND property", progId);
    }

    const ObjectType typeId = p.GetType();
    IPluginSubsystem& pluginSys = m_pSubsystemManager->GetPluginSys();
    if (pluginSys.KnowsProgId(progId)) pluginSys.SetProgIdType(progId, typeId);

    if (!ReplacePair(m_pluginInfoMaps.m_ProgId_ObjectType, SWCharStringCI(progId), typeId,
                     "m_pluginInfoMaps.m_ProgId_ObjectType.RemoveKeyB( typeId ) || "
                     "m_pluginInfoMaps.m_ProgId_ObjectType.RemoveKeyA( progId )")) {
        DEPLOY_ASSERT_MSG("m_pluginInfoMaps.m_ProgId_ObjectType.Insert( progId, typeId )", "");
    }
    if (!ReplacePair(m_pluginInfoMaps.m_Kind_ObjectType, SWCharStringCI(kind), typeId,
                     "m_pluginInfoMaps.m_Kind_ObjectType.RemoveKeyB( typeId ) || "
                     "m_pluginInfoMaps.m_Kind_ObjectType.RemoveKeyA( kind )")) {
        DEPLOY_ASSERT_MSG("FALSE", "%1", progId);
    }
    if (!ReplacePair(m_pluginInfoMaps.m_ObjectId_ObjectType, objId, typeId,
                     "m_pluginInfoMaps.m_ObjectId_ObjectType.RemoveKeyB( typeId ) || "
                     "m_pluginInfoMaps.m_ObjectId_ObjectType.RemoveKeyA( objId )")) {
        DEPLOY_ASSERT_MSG("m_pluginInfoMaps.m_ObjectId_ObjectType.Insert( objId, typeId )", "");
    }

    RegisterPluginRootFolders(typeId, rootFolders);

    UpdateTypeSet(m_schedulableTypes, typeId, p, PropIds::SI_PLUGIN_SCHEDULABLE);
    UpdateTypeSet(m_destinationableTypes, typeId, p, PropIds::SI_PLUGIN_DESTINATIONABLE);
    UpdateTypeSet(m_auditableTypes, typeId, p, PropIds::SI_PLUGIN_AUDITABLE);

    if (m_deferPropertyLevelSecurity)
        m_pendingPropertyLevelSecurity[typeId] = plugin;
    else
        readPropertyLevelSecurity(p, typeId, progId);
}

bool CDeploy::IsRegisteredPluginObject(const CInfoObject& plugin) const {
    const std::optional<ObjectType> type = m_pluginInfoMaps.m_ObjectId_ObjectType.LookupA(plugin.GetId());
    return type && *type == plugin.GetType();
}

bool CDeploy::GetCachedInfo(ObjectType type, PluginInfoPtr& out) { return m_pluginInfoCache.Get(type, out); }

void CDeploy::SetCachedInfo(ObjectType type, const PluginInfoPtr& info) { m_pluginInfoCache.Set(type, info); }

void CDeploy::RefreshCachedInfo(const CInfoObject& plugin) {
    PluginInfoPtr info;
    BuildInfo(-1, plugin.GetType(), info);
    SetCachedInfo(plugin.GetType(), info);
}

// `flag` is the builder's include-XSD option: when set, the versioned XSD texts
// are left out of the record's copy of the plugin's bag.
void CDeploy::BuildInfo(int32_t platform, ObjectType type, PluginInfoPtr& out, bool flag) {
    MutablePluginInfoPtr info;
    try {
        info = std::make_shared<PluginInfo>();
    } catch (const std::bad_alloc&) {
        throw HostErrors::OutOfMemory();
    }

    const std::optional<OBJECT_ID> objectId = m_pluginInfoMaps.m_ObjectId_ObjectType.LookupB(type);
    if (!objectId) throw HostErrors::UnknownPlugin("Unknown plugin", std::to_string(type));

    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    ConstInfoObjectPtr plugin = objSys.GetObject(*objectId, 1, 1, 0, 0);
    if (!plugin) throw HostErrors::ObjectNotFound(*objectId, "Can't locate plugin object");

    if (!m_pluginHelper.BuildPluginInfo(objSys, *info, *plugin, flag)) {
        DEPLOY_ASSERT_MSG("m_pluginHelper.BuildPluginInfo( objSys, info, plugin )",
                          "Invalid plugin object %1 (id %2) for type %3", plugin->GetName(), *objectId, type);
        throw HostErrors::UnknownPlugin("Invalid plugin object", std::to_string(*objectId));
    }
    if (platform != -1 && platform >= kMaxPlatform) throw HostErrors::ObjectNotFound(*objectId, "Platform not supported");

    out = std::move(info);
}

void CDeploy::DumpTypeSets() {
    TraceTypeSet("Dumping Map of Auditable Objects", m_auditableTypes);
    TraceTypeSet("Dumping Map of Schedulable Objects", m_schedulableTypes);
    TraceTypeSet("Dumping Map of Destinationable Objects", m_destinationableTypes);
}

bool CDeploy::IsSchedulable(ObjectType type) { return m_schedulableTypes.count(type) != 0; }
bool CDeploy::IsDestinationable(ObjectType type) { return m_destinationableTypes.count(type) != 0; }
bool CDeploy::IsAuditable(ObjectType type) { return m_auditableTypes.count(type) != 0; }
