// Right collections per object type, the plugin info cache initialisation at the end
// of start-up, and the rights and limits that a plugin declares.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"
#include "pluginrights.h"

namespace {

// Values above this bound are rejected by CheckedRightCollection, which reports the plugin and
// returns 0 in their place.
constexpr int32_t kHighestRightCollection = 5;
constexpr OBJECT_ID kHostRootFolder = 23;
// Bit 29 of a right id. GetRightsFromBag sets or clears it from a right's SI_RIGHT_FLAG_29 entry,
// so id 7 with the flag true becomes 0x20000007.
constexpr uint32_t kRightFlag29 = 0x20000000;

// Collections by where objects of a type live.
constexpr int32_t kCollectionOfTypeZero = 1;
constexpr int32_t kCollectionUnderApplicationObject = 2;
constexpr int32_t kCollectionUnderOtherRootFolders = 3;
constexpr int32_t kCollectionUnbound = 4;

}  // namespace

// A collection stored on the plugin is used after the bound check. Otherwise the collection is
// derived from the root folders recorded for the plugin's type, and null is passed when the type
// has none recorded.
int32_t CDeploy::ObjectTypeToRightCollection(const CInfoObject& plugin) {
    int32_t stored = 0;
    if (plugin.GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, stored)) return CheckedRightCollection(stored, plugin.GetName());

    std::set<OBJECT_ID> rootFolders;
    return RightCollectionOfRootFolders(GetTypeRootFolders(plugin.GetType(), rootFolders) ? &rootFolders : nullptr);
}

int32_t CDeploy::CheckedRightCollection(int32_t value, const SWCharString& pluginName) {
    // For example, a stored 6 is reported together with the plugin's name and mapped to 0.
    if (value <= kHighestRightCollection) return value;
    DEPLOY_ASSERT_MSG("", "CDeploy::ObjectTypeToRightCollection: Invalid right collection (%1) for plugin %2", value, pluginName);
    return 0;
}

int32_t CDeploy::RightCollectionOfRootFolders(const std::set<OBJECT_ID>* rootFolders) {
    // A type with no recorded root folders, or one whose folders include kHostRootFolder, is
    // unbound. This test runs before any folder object is fetched.
    if (rootFolders == nullptr || rootFolders->count(kHostRootFolder)) return kCollectionUnbound;

    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    // The first root folder that loads and is an application object decides collection 2. Folders
    // that fail to load are skipped, and if none qualifies the type falls to collection 3.
    for (OBJECT_ID id : *rootFolders) {
        ConstInfoObjectPtr folder = objSys.GetObject(id, 1, 1, 0, 0);
        if (folder && folder->IsApplicationObject()) return kCollectionUnderApplicationObject;
    }
    return kCollectionUnderOtherRootFolders;
}

void CDeploy::BuildObjectTypeToRightCollectionMapAndInitPluginCache() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::BuildObjectTypeToRightCollectionMapAndInitPluginCache");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    // Every type known to the type system gets a map entry, even when its plugin cannot be found.
    const std::vector<ObjectType> types = m_pSubsystemManager->GetTypeSys().GetObjectTypes();

    for (ObjectType type : types) {
        OBJECT_ID pluginId = 0;
        ConstInfoObjectPtr plugin;
        // Any exception from the lookup or the fetch is handled like a missing plugin, so one bad
        // type does not stop the loop.
        try {
            GetPluginObjectIdByType(pluginId, type);
            plugin = objSys.GetObject(pluginId, 1, 1, 0, 0);
        } catch (...) {
            plugin.reset();
        }

        // Without a plugin, the type is reported and defaulted to collection 3.
        int32_t collection = kCollectionUnderOtherRootFolders;
        if (plugin) collection = ObjectTypeToRightCollection(*plugin);
        else DEPLOY_ASSERT_MSG("", "CDeploy::ObjectTypeToRightCollection: Cannot find plugin object %1", pluginId);
        // emplace leaves an existing entry in place, so a type mapped by an earlier run keeps its
        // first collection.
        m_typeToRightCollection.emplace(type, collection);

        if (!plugin) continue;
        // A record that cannot be built costs only its own type's cache entry.
        try {
            RefreshCachedInfo(*plugin);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_TRACE(0, "CDeploy::BuildObjectTypeToRightCollectionMapAndInitPluginCache: Cannot cache plugin %1 (type %2): %3",
                         plugin->GetName(), type, error.text());
        }
    }
}

int32_t CDeploy::GetRightCollection(ObjectType type) {
    // Type 0 is answered without the map. Any other type must have been mapped during start-up, or
    // UnknownPlugin is thrown.
    if (type == 0) return kCollectionOfTypeZero;
    auto it = m_typeToRightCollection.find(type);
    if (it == m_typeToRightCollection.end())
        throw HostErrors::UnknownPlugin("Unknown plugin or invalid SI_OBTYPE", std::to_string(type));
    return it->second;
}

void CDeploy::GetRightsFromBag(const CWireObject& bag, ObjectType type, bool typeIndependent, RightInfoSet& out) {
    int32_t total = 0;
    // A missing or non-positive SI_TOTAL leaves out unchanged.
    if (!bag.GetArrayTotal(total) || total <= 0) {
        DEPLOY_TRACE(0, "CDeploy::GetRightsFromBag: SI_TOTAL not found in SI_RIGHTS bag for obtype %1", type);
        return;
    }
    // Array elements are named 1 to total, so indexing starts at 1.
    for (int32_t i = 1; i <= total; ++i) {
        const CWireObject& element = bag.GetPropBag(CWireObject::ElementId(static_cast<uint32_t>(i)));

        int32_t id = 0;
        // A right without a positive id is reported and skipped, and the rest of the bag is still
        // read.
        if (!element.GetPropLong(PropIds::SI_ID, id) || id <= 0) {
            DEPLOY_ASSERT_MSG("", "CDeploy::GetRightsFromBag: SI_ID not found for right with index %1 for obtype %2", i, type);
            continue;
        }
        bool flag29 = false;
        if (element.GetPropBoolean(PropIds::SI_RIGHT_FLAG_29, flag29))
            id = static_cast<int32_t>(flag29 ? (static_cast<uint32_t>(id) | kRightFlag29) : (static_cast<uint32_t>(id) & ~kRightFlag29));

        bool rightTypeIndependent = false;
        element.GetPropBoolean(PropIds::SI_RIGHT_TYPE_INDEPENDENT, rightTypeIndependent);
        // The object type is folded into the id only when neither the right nor the whole plugin
        // is type independent.
        if (!rightTypeIndependent && !typeIndependent) id = WithObjectType(id, type);

        int32_t value = 0;
        // A missing SI_VALUE leaves the value at 0.
        element.GetPropLong(PropIds::SI_VALUE, value);
        out.insert(RightInfo{id, value});
    }
}

namespace {

// Reads one of a plugin's right bags (rights or limits) into `out`; `operation` names
// the caller in the traces. Errors cost the rest of that bag only.
template <typename BagOf>
void ReadPluginRightBag(CDeploy& deploy, int32_t type, IDeploymentSubsystem::RightInfoSet& out, const char* operation,
                        BagOf bagOf) {
    // The handlers also cover GetPluginInfo. A missing record, a malformed bag or any standard
    // exception only traces at level 2, and rights already inserted into out stay there.
    try {
        PluginInfoPtr info;
        deploy.GetPluginInfo(-1, static_cast<ObjectType>(type), info, false);
        if (!info) return;
        const std::shared_ptr<const CWireObject>& bag = bagOf(*info);
        // A null bag leaves out unchanged.
        if (bag) deploy.GetRightsFromBag(*bag, static_cast<ObjectType>(type), IsTypeIndependentPlugin(*info), out);
    } catch (const CWireObject::PropError& error) {
        DEPLOY_TRACE(2, std::string(operation) + ": PropError, id=%1, name=%2", error.id(), CWireObject::PropertyName(error.id()));
    } catch (const ISubsystem::Error& error) {
        DEPLOY_TRACE(2, std::string(operation) + ": %1", error.text());
    } catch (const std::exception& error) {
        DEPLOY_TRACE(2, std::string(operation) + ": %1", error.what());
    }
}

}  // namespace

void CDeploy::GetRightsList(int32_t type, RightInfoSet& out) {
    // The lambda selects the rights bag. GetLimitsList below runs the same read over m_limitsBag.
    ReadPluginRightBag(*this, type, out, "GetRightsList",
                       [](const DeploymentSubsystem::PluginInfo& info) -> const std::shared_ptr<const CWireObject>& { return info.m_rightsBag; });
}

void CDeploy::GetLimitsList(int32_t type, RightInfoSet& out) {
    ReadPluginRightBag(*this, type, out, "GetLimitsList",
                       [](const DeploymentSubsystem::PluginInfo& info) -> const std::shared_ptr<const CWireObject>& { return info.m_limitsBag; });
}
