// The query interface: plugin information, type and name lookups, plugin strings,
// service objects, schedulability and plugin library files.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/trace.h"

#include <mutex>

namespace {

// Looks a ProgID or kind up without building a key: the text is folded into a
// buffer that each thread keeps (queries are hot and come from many threads).
std::optional<ObjectType> LookupNoCase(const CDeploy::NameTypeMap& map, const SWCharString& text) {
    // The view passed to LookupA points into this buffer, so it is only valid during this call;
    // the next lookup on the same thread overwrites it.
    thread_local std::u16string folded;
    FoldInto(text, folded);
    return map.LookupA(FoldedView{folded});
}

// Message shared by the three reverse lookups from type to ProgID, kind or plugin object id.
constexpr const char* kUnknownType = "Unknown plugin or invalid SI_OBTYPE";
constexpr OBJECT_ID kServiceObjectsFolder = 52;
// The platform value -1; GetPluginInfo consults the cache only for this value.
constexpr int32_t kNoPlatform = -1;

// The type as decimal text for error messages, e.g. type 12 gives "12".
std::string Decimal(ObjectType type) { return std::to_string(type); }

// The messages of one kind of service-object lookup.
struct ServiceLookup {
    // The repository query; notFound and notService are report formats whose %1 is filled with
    // key.
    QueryArgs query;
    const char* notFound;
    const char* notService;
    std::string key;
};

ServiceLookup ByCuid(const SGUID& cuid) {
    // The same CUID text is used both in the query and in the reports, so a report shows the value
    // the repository was asked for.
    const SWCharString text = cuid.ToString();
    return {QueryArgs{QueryFields::ByCuid, 2, text, 1, 0}, "Failed to get service object with cuid [%1].",
            "Object with cuid [%1] is not a service object.", text.ToUtf8()};
}

ServiceLookup ByName(const SWCharString& name) {
    return {QueryArgs{QueryFields::ByName, 2, name, 1, 0}, "Failed to get service object with name [%1].",
            "Object with name [%1] is not a service object.", name.ToUtf8()};
}

// Falls back to the SI_NAME property when GetName is empty; the result stays empty when neither is
// set.
SWCharString NameOf(const CInfoObject& object) {
    if (!object.GetName().empty()) return object.GetName();
    SWCharString name;
    object.GetPropString(PropIds::SI_NAME, name);
    return name;
}

// The three service-object caches; entries are added, never removed.
struct ServiceCaches {
    // The references bind to CDeploy's own maps, so FetchServiceObject writes straight into them
    // under the caller's lock.
    std::map<SGUID, SWCharString>& cuidToName;
    std::map<SGUID, OBJECT_ID>& cuidToId;
    std::map<SWCharString, OBJECT_ID>& nameToId;
};

// Asks the repository for the service object and remembers it under its CUID and
// its name. Null (after a report) when there is none or it is not below the service
// objects folder. The caller holds the service-object lock.
ConstInfoObjectPtr FetchServiceObject(IObjectSubsystem& objSys, const ServiceLookup& lookup, ServiceCaches caches) {
    const std::vector<ConstInfoObjectPtr> found = objSys.QueryObjects(lookup.query);
    ConstInfoObjectPtr object;
    // Only the first non-null result is used; any further matches are ignored.
    for (const ConstInfoObjectPtr& candidate : found)
        if (candidate) {
            object = candidate;
            break;
        }
    if (!object) {
        // The report goes through the assertion channel; callers see the null and return false.
        DEPLOY_ASSERT_MSG("", lookup.notFound, lookup.key);
        return nullptr;
    }
    // An object outside the service objects folder is not cached, so a later call for the same key
    // queries the repository again.
    if (object->GetParent() != kServiceObjectsFolder) {
        DEPLOY_ASSERT_MSG("", lookup.notService, lookup.key);
        return nullptr;
    }
    const SWCharString name = NameOf(*object);
    // emplace keeps an existing entry: if the name is already mapped to id 7 and this object has
    // id 9, the name still gives 7.
    caches.cuidToName.emplace(object->GetCUID(), name);
    caches.cuidToId.emplace(object->GetCUID(), object->GetId());
    caches.nameToId.emplace(name, object->GetId());
    return object;
}

}  // namespace

// ---- plugin information -----------------------------------------------------------------

void CDeploy::GetPluginInfo(int32_t platform, ObjectType type, PluginInfoPtr& out, bool bypassCache) {
    // Only a platform-independent request that does not bypass the cache reads it; a miss is
    // traced and falls through to a fresh build.
    if (platform == kNoPlatform && !bypassCache) {
        if (GetCachedInfo(type, out)) return;
        DEPLOY_TRACE(0, "Failed to find object type %1 in plugin info cache", type);
    }
    // The built record is returned without being stored in the cache here; unknown types and
    // unsupported platforms throw from BuildInfo.
    BuildInfo(platform, type, out);
}

void CDeploy::GetPluginInfoByProgId(int32_t platform, const SWCharString& progId, PluginInfoPtr& out) {
    // The ProgID is matched case-insensitively, so "a.b" and "A.B" give the same type.
    auto type = LookupNoCase(m_pluginInfoMaps.m_ProgId_ObjectType, progId);
    if (!type) throw HostErrors::UnknownPlugin("Unknown plugin", progId.ToUtf8());
    GetPluginInfo(platform, *type, out, false);
}

void CDeploy::GetPluginInfoByKind(int32_t platform, const SWCharString& kind, PluginInfoPtr& out) {
    auto type = LookupNoCase(m_pluginInfoMaps.m_Kind_ObjectType, kind);
    if (!type) throw HostErrors::UnknownPlugin("Unknown plugin", kind.ToUtf8());
    GetPluginInfo(platform, *type, out, false);
}

// out is appended to, not cleared; category 0 accepts every category.
void CDeploy::GetPluginInfos(int32_t platform, uint32_t category, std::vector<PluginInfoPtr>& out) {
    std::set<ObjectType> types;
    GetAllObjectTypes(types);
    for (ObjectType type : types) {
        try {
            PluginInfoPtr info;
            GetPluginInfo(platform, type, info, false);
            if (info && (category == 0 || info->m_category == category)) out.push_back(info);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_TRACE(0, "%1", error.text());
        }
    }
}

void CDeploy::GetAllObjectTypes(std::set<ObjectType>& out) {
    // The ProgID map serves as the list of known types; the set drops duplicates.
    for (const auto& [progId, type] : m_pluginInfoMaps.m_ProgId_ObjectType) out.insert(type);
}

// ---- type and name lookups -------------------------------------------------------------------

SWCharString& CDeploy::GetProgIdByType(SWCharString& out, ObjectType type) {
    // Reverse lookup from type to key; it throws instead of yielding an empty ProgID.
    auto progId = m_pluginInfoMaps.m_ProgId_ObjectType.LookupB(type);
    if (!progId) throw HostErrors::UnknownPlugin(kUnknownType, Decimal(type));
    out = progId->str();
    return out;
}

SWCharString& CDeploy::GetKindByType(SWCharString& out, ObjectType type) {
    auto kind = m_pluginInfoMaps.m_Kind_ObjectType.LookupB(type);
    if (!kind) throw HostErrors::UnknownPlugin(kUnknownType, Decimal(type));
    out = kind->str();
    return out;
}

OBJECT_ID& CDeploy::GetPluginObjectIdByType(OBJECT_ID& out, ObjectType type) {
    // Same reverse lookup, giving the id of the plugin's repository object.
    auto id = m_pluginInfoMaps.m_ObjectId_ObjectType.LookupB(type);
    if (!id) throw HostErrors::UnknownPlugin(kUnknownType, Decimal(type));
    out = *id;
    return out;
}

ObjectType CDeploy::GetTypeByProgId(const SWCharString& progId) {
    auto type = LookupNoCase(m_pluginInfoMaps.m_ProgId_ObjectType, progId);
    if (!type) throw HostErrors::UnknownPlugin("Unknown plugin or invalid SI_PROGID", progId.ToUtf8());
    return *type;
}

// Non-throwing test for callers that only need to know whether the kind is registered.
bool CDeploy::KnowsKind(const SWCharString& kind) const {
    return LookupNoCase(m_pluginInfoMaps.m_Kind_ObjectType, kind).has_value();
}

ObjectType CDeploy::GetTypeByKind(const SWCharString& kind) {
    auto type = LookupNoCase(m_pluginInfoMaps.m_Kind_ObjectType, kind);
    if (!type) throw HostErrors::UnknownPlugin("Unknown plugin or invalid SI_KIND", kind.ToUtf8());
    return *type;
}

// ---- plugin strings ------------------------------------------------------------------------------

SWCharString& CDeploy::GetPluginStringByType(SWCharString& out, ObjectType type) {
    PluginInfoPtr info;
    // Uses the cache when possible, since kNoPlatform with no bypass is passed.
    GetPluginInfo(kNoPlatform, type, info, false);
    // out is overwritten only when a record came back; otherwise it keeps the caller's value.
    if (info) out = info->m_pluginString;
    return out;
}

SWCharString& CDeploy::GetPluginStringByProgId(SWCharString& out, const SWCharString& progId) {
    // An unknown ProgID throws here, before any plugin info is built.
    return GetPluginStringByType(out, GetTypeByProgId(progId));
}

SWCharString& CDeploy::GetPluginStringByKind(SWCharString& out, const SWCharString& kind) {
    return GetPluginStringByType(out, GetTypeByKind(kind));
}

// ---- service objects ------------------------------------------------------------------------------
// The lock is held while the repository is asked, so concurrent callers asking for
// the same key make one repository query between them.

bool CDeploy::GetServiceObjectNameByCuid(const SGUID& cuid, SWCharString& out) {
    // The lock spans both the cache check and the repository fetch, so a miss is filled once.
    std::lock_guard<FndLib400::CS_Wrapper> guard(m_serviceObjectLock);
    auto cached = m_serviceCuidToName.find(cuid);
    if (cached == m_serviceCuidToName.end()) {
        ServiceCaches caches{m_serviceCuidToName, m_serviceCuidToId, m_serviceNameToId};
        // The fetch fills all three caches, so later lookups of this object by CUID or by name are
        // served from memory.
        ConstInfoObjectPtr object = FetchServiceObject(m_pSubsystemManager->GetObjSys(), ByCuid(cuid), caches);
        if (!object) return false;
        out = NameOf(*object);
        return true;
    }
    out = cached->second;
    return true;
}

bool CDeploy::GetServiceObjectIdByCuid(const SGUID& cuid, OBJECT_ID& out) {
    std::lock_guard<FndLib400::CS_Wrapper> guard(m_serviceObjectLock);
    auto cached = m_serviceCuidToId.find(cuid);
    if (cached == m_serviceCuidToId.end()) {
        ServiceCaches caches{m_serviceCuidToName, m_serviceCuidToId, m_serviceNameToId};
        // A null object has already been reported inside FetchServiceObject; the caller only gets
        // false and out is left unchanged.
        ConstInfoObjectPtr object = FetchServiceObject(m_pSubsystemManager->GetObjSys(), ByCuid(cuid), caches);
        if (!object) return false;
        out = object->GetId();
        return true;
    }
    out = cached->second;
    return true;
}

bool CDeploy::GetServiceObjectIdByName(const SWCharString& name, OBJECT_ID& out) {
    std::lock_guard<FndLib400::CS_Wrapper> guard(m_serviceObjectLock);
    auto cached = m_serviceNameToId.find(name);
    if (cached == m_serviceNameToId.end()) {
        ServiceCaches caches{m_serviceCuidToName, m_serviceCuidToId, m_serviceNameToId};
        ConstInfoObjectPtr object = FetchServiceObject(m_pSubsystemManager->GetObjSys(), ByName(name), caches);
        if (!object) return false;
        // Also under the name as asked, should the repository have matched it differently.
        m_serviceNameToId.emplace(name, object->GetId());
        out = object->GetId();
        return true;
    }
    out = cached->second;
    return true;
}

// ---- objects and plugin files ------------------------------------------------------------------------

bool CDeploy::IsObjectSchedulable(const CInfoObject& object) {
    // Any exception, such as an unknown instance ProgID, makes the object count as not
    // schedulable.
    try {
        ObjectType type = object.GetType();
        SWCharString instanceProgId;
        // An instance ProgID other than the destination one decides the type: an object whose
        // SI_INSTANCE_PROGID names another plugin is judged by that plugin. The comparison ignores
        // case.
        if (object.GetPropString(PropIds::SI_INSTANCE_PROGID, instanceProgId) &&
            !instanceProgId.EqualsNoCase(u"KorvaVeltrane.Destination"))
            type = GetTypeByProgId(instanceProgId);
        return IsSchedulable(type);
    } catch (...) {
        return false;
    }
}

bool CDeploy::PluginFileExists(const DeploymentSubsystem::PluginInfo& record) {
    SWCharString directoryPart, baseName, extension;
    // Only the base name and extension of the library file name are kept, split on backslashes;
    // any directory in it is discarded.
    SplitPathEx(CSharedLibrary::DllName2FileName(record.m_progId), directoryPart, baseName, extension, u'\\');
    const SWCharString fileName = baseName + extension;

    // The plugin library directory comes in two parts, which are joined before use.
    const auto [first, second] = m_pSubsystemManager->GetPluginSys().GetPluginLibraryDirectory();
    const SWCharString directory = MakePath(first, second);
    // A missing or non-directory library folder is traced separately from a missing file, so the
    // trace shows which part was absent.
    if (!SFileSys::exists(directory) || !SFileSys::isDir(directory)) {
        DEPLOY_TRACE(0, "%1 does not exist or is not a directory", directory);
        return false;
    }
    const SWCharString path = MakePath(directory, fileName);
    DEPLOY_TRACE(2, "Checking for existence of plugin %1", path);
    // The path counts only when it exists and is not a directory.
    if (SFileSys::exists(path) && !SFileSys::isDir(path)) return true;
    DEPLOY_TRACE(0, "%1 does not exist or is a directory", path);
    return false;
}
