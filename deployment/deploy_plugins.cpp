// Plugin loading: brings the repository's plugin objects in line with the plugin
// descriptor files and fills the plugin registry.
//
// The descriptor files are the authority: a value a file sets replaces the
// repository's, a value it leaves empty keeps the repository's. Unchanged
// plugins are not written. Nothing is deleted: a plugin whose descriptor is gone
// stays in the repository and in the registry.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/trace.h"

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <new>
#include <optional>
#include <set>

using DeploymentSubsystem::PluginInfo;

namespace {

constexpr OBJECT_ID kPluginContainersParent = 25;
constexpr int32_t kParentNeedingLibrary = 26;  // plugins under this folder need their library file
constexpr OBJECT_ID kLibraryCheckExempt = 40;
// Written to SI_PLUGIN_URL of a plugin that has the URL flag but no URL yet; a
// neutral text that names no server, for the administrator to replace.
const char* const kPlaceholderUrl = "plugin://unset";

// Descriptor objects carry their ProgID and kind as properties; the plugin
// object holds them as its name and SI_PLUGIN_KIND.
void StripKindAndProgId(CInfoObject& object) {
    DEPLOY_TRACE(0, "CDeploy::LoadPluginInfo: Stripping off SI_KIND and SI_PROGID");
    object.Props().RemovePropW(PropIds::SI_KIND);
    object.Props().RemovePropW(PropIds::SI_PROGID);
}

// Field-by-field merge of a descriptor's record into the repository's record.
// Every overwritten field makes the merge report a change.
class RecordMerge {
public:
    explicit RecordMerge(PluginInfo& target) : m_target(target) {}
    bool Changed() const { return m_changed; }

    void String(SWCharString PluginInfo::*field, const PluginInfo& file) {
        if (!(file.*field).empty() && file.*field != m_target.*field) Take(m_target.*field, file.*field);
    }
    template <typename Number>
    void NonZero(Number PluginInfo::*field, const PluginInfo& file) {
        if (file.*field != 0 && file.*field != m_target.*field) Take(m_target.*field, file.*field);
    }
    void Flag(bool PluginInfo::*field, const PluginInfo& file) {
        if (file.*field != m_target.*field) Take(m_target.*field, file.*field);
    }
    void Bag(std::shared_ptr<const CWireObject> PluginInfo::*field, const PluginInfo& file) {
        if (PluginHelper::UpdateBag(m_target.*field, file.*field)) m_changed = true;
    }
    template <typename T>
    void Take(T& target, const T& value) {
        target = value;
        m_changed = true;
    }

private:
    PluginInfo& m_target;
    bool m_changed = false;
};

bool MergeFileRecord(PluginInfo& repo, const PluginInfo& file) {
    RecordMerge merge(repo);
    for (auto field : {&PluginInfo::m_progId, &PluginInfo::m_kind, &PluginInfo::m_string399, &PluginInfo::m_descriptorFile,
                       &PluginInfo::m_xsdFileName, &PluginInfo::m_xsdFileNameBase, &PluginInfo::m_pluginString,
                       &PluginInfo::m_string405})
        merge.String(field, file);
    if (!file.m_CUID.IsNULL() && file.m_CUID != repo.m_CUID) merge.Take(repo.m_CUID, file.m_CUID);
    merge.NonZero(&PluginInfo::m_category, file);
    merge.NonZero(&PluginInfo::m_type, file);
    for (auto field : {&PluginInfo::m_flag567, &PluginInfo::m_auditable, &PluginInfo::m_schedulable,
                       &PluginInfo::m_destinationable, &PluginInfo::m_hasUrl, &PluginInfo::m_flag1951, &PluginInfo::m_isLeaf,
                       &PluginInfo::m_flag144, &PluginInfo::m_flag145, &PluginInfo::m_existsUnderAllTypes,
                       &PluginInfo::m_existsAboveAllTypes})
        merge.Flag(field, file);
    if (file.m_rootFolderIds != repo.m_rootFolderIds) merge.Take(repo.m_rootFolderIds, file.m_rootFolderIds);
    for (auto field : {&PluginInfo::m_rolesBag, &PluginInfo::m_rightsBag, &PluginInfo::m_propertyRightsBag,
                       &PluginInfo::m_limitsBag, &PluginInfo::m_parentTypesBag, &PluginInfo::m_childTypesBag})
        merge.Bag(field, file);
    // The right collection is not merged: it is computed for every plugin
    // written (PluginLoader::RightCollectionFor) and compared on its own.
    return merge.Changed();
}

// Properties of a descriptor that are not compared one by one with the stored
// plugin: the record's fields (merged field by field above), the ProgID and
// kind texts that are stripped, what loading writes itself (the load state,
// the XSD and icon contents), and the relationship bag, which is never stored.
bool IsComparedDescriptorProperty(PropId id) {
    if (PluginHelper::IsRecordProperty(id)) return false;
    switch (id) {
        case PropIds::SI_PROGID:
        case PropIds::SI_KIND:
        case PropIds::SI_PLUGIN_LOAD_STATE:
        case PropIds::SI_DEFAULT_RELATIONSHIPS:
        case PropIds::SI_PLUGIN_XSDS:
        case PropIds::SI_PLUGIN_XSD_TEXT:
            return false;
        default:
            break;
    }
    const SWCharString name = CWireObject::PropertyName(id);
    const auto between = [&](std::u16string_view prefix, std::u16string_view suffix) {
        return name.size() > prefix.size() + suffix.size() && std::u16string_view(name).starts_with(prefix) &&
               std::u16string_view(name).ends_with(suffix);
    };
    return !between(u"SI_PLUGIN_ICON_", u"_A") && !between(u"SI_PLUGIN_XSD_", u"_TEXT");
}

// Whether merging `given` into `stored` as a rewrite merges them
// (CWireObject::MergeObjectTo, overwriting, nested bags merged) would change
// `stored`. At the top level only the compared descriptor properties count.
bool MergeWouldChange(const CWireObject& given, const CWireObject& stored, bool topLevel) {
    for (const auto& [id, prop] : given) {
        if (topLevel && !IsComparedDescriptorProperty(id)) continue;
        const WireProp* old = stored.GetPropWireProp(id);
        if (old == nullptr) return true;
        const CWireObject* givenBag = given.FindBag(id);
        const CWireObject* storedBag = stored.FindBag(id);
        if (givenBag && storedBag) {
            if (old->flags != prop.flags || MergeWouldChange(*givenBag, *storedBag, false)) return true;
        } else if (!(*old == prop)) {
            return true;
        }
    }
    return false;
}

bool IsCategoryFolder(OBJECT_ID parent) { return parent >= 26 && parent <= 30; }

// The plugin loading of one start-up: the phases share the object subsystem,
// the registry maps, the helper and the plugin location of the CDeploy.
class PluginLoader {
public:
    PluginLoader(CDeploy& deploy, IObjectSubsystem& objSys, CDeploy::PluginInfoMaps& maps, PluginHelper& helper,
                 IPluginLocation& location)
        : m_deploy(deploy), m_objSys(objSys), m_maps(maps), m_helper(helper), m_location(location) {}

    void RegisterRepositoryPlugins();
    std::vector<MutablePluginInfoPtr> ReadDescriptors();
    void DropPluginsWithoutLibrary(std::vector<MutablePluginInfoPtr>& records);
    void DropDuplicateProgIds(std::vector<MutablePluginInfoPtr>& records);
    void AssignTypesToNewPlugins(std::vector<MutablePluginInfoPtr>& records);
    void UpdateOrCreate(const PluginInfo& file);
    std::vector<PluginInfoPtr> RegisteredPluginRecords();
    // The XSD and icon files that creating the new plugins among `records` reads, in loading order.
    std::vector<SWCharString> FilesOfNewPlugins(const std::vector<MutablePluginInfoPtr>& records);

private:
    ConstInfoObjectPtr FindRepositoryPlugin(const SWCharString& progId);
    void UpdatePlugin(const PluginInfo& file, const ConstInfoObjectPtr& existing, InfoObjectPtr& writable);
    void CreatePlugin(const PluginInfo& file);
    OBJECT_ID NewPluginObjectId(const PluginInfo& file);
    bool FilesNewerThan(const PluginInfo& record, SDateTime time);
    int32_t RightCollectionFor(const PluginInfo& file, const std::optional<std::set<OBJECT_ID>>& rootFolders);
    bool StoredRightCollectionIsCurrent(const PluginInfo& file, const CInfoObject& stored);
    ConstInfoObjectPtr FinishAndCommit(const InfoObjectPtr& object, const PluginInfo& record, int32_t rightCollection);
    SWCharString FileOf(const PluginInfo& record) const;

    CDeploy& m_deploy;
    IObjectSubsystem& m_objSys;
    CDeploy::PluginInfoMaps& m_maps;
    PluginHelper& m_helper;
    IPluginLocation& m_location;
    // The descriptor file of each record read.
    std::map<const PluginInfo*, SWCharString> m_fileOf;
};

// Phase 1: every plugin object (flag bit 7) under the plugin containers joins the registry.
void PluginLoader::RegisterRepositoryPlugins() {
    std::vector<OBJECT_ID> containers = m_objSys.QueryIds(QueryArgs{QueryFields::ChildrenOf, 2, int64_t{kPluginContainersParent}});
    std::sort(containers.begin(), containers.end());
    for (OBJECT_ID container : containers) {
        for (const ConstInfoObjectPtr& plugin : m_objSys.QueryObjects(QueryArgs{QueryFields::ChildrenOf, 2, int64_t{container}, 1, 0})) {
            if (!plugin) continue;
            // Only a plugin object defines a type: any other object placed
            // under a plugin folder would take over the registry entries of
            // its type, name and id from the plugin that defines them.
            if (!plugin->IsPluginObject()) {
                DEPLOY_ASSERT_MSG("object->IsPluginObject()",
                                  "CDeploy::LoadPluginInfo: object %1 (CUID %2, name %3, type %4) under plugin folder %5 is not "
                                  "a plugin object (flag bit 7); it is not registered as a plugin",
                                  plugin->GetId(), plugin->GetCUID().ToString(), plugin->GetName(), plugin->GetType(), container);
                continue;
            }
            m_deploy.AddPlugin(plugin);
        }
    }
}

// Phase 2: one record per accepted descriptor file.
std::vector<MutablePluginInfoPtr> PluginLoader::ReadDescriptors() {
    std::vector<MutablePluginInfoPtr> records;
    std::vector<SWCharString> files;
    SWCharString directory;
    m_deploy.GetPluginDirectory(directory, -1);
    m_helper.ReadPluginFiles(m_objSys, directory, records, &files);
    for (size_t i = 0; i < records.size() && i < files.size(); ++i)
        if (records[i]) m_fileOf[records[i].get()] = files[i];
    return records;
}

SWCharString PluginLoader::FileOf(const PluginInfo& record) const {
    auto found = m_fileOf.find(&record);
    return found != m_fileOf.end() ? found->second : record.m_descriptorFile;
}

// Two descriptor files that give the same ProgID describe one plugin: one of
// them is deployed, the same one at every start whatever order the files are
// listed in. The one whose CUID is the stored plugin's wins; failing that (a
// new plugin, or a stored one that neither names), the file whose name sorts
// first. The others are reported once and ignored.
void PluginLoader::DropDuplicateProgIds(std::vector<MutablePluginInfoPtr>& records) {
    std::map<SWCharStringCI, std::vector<const PluginInfo*>> byProgId;
    for (const MutablePluginInfoPtr& record : records)
        if (record) byProgId[SWCharStringCI(record->m_progId)].push_back(record.get());

    std::set<const PluginInfo*> ignored;
    for (auto& [progId, group] : byProgId) {
        if (group.size() < 2) continue;
        std::sort(group.begin(), group.end(), [this](const PluginInfo* a, const PluginInfo* b) {
            return static_cast<const std::u16string&>(FileOf(*a)) < static_cast<const std::u16string&>(FileOf(*b));
        });
        auto winner = group.begin();
        const char* reason = "its file name sorts first";
        if (ConstInfoObjectPtr stored = FindRepositoryPlugin(progId.str())) {
            auto same = std::find_if(group.begin(), group.end(), [&](const PluginInfo* r) { return r->m_CUID == stored->GetCUID(); });
            if (same != group.end()) {
                winner = same;
                reason = "its CUID is the stored plugin's";
            }
        }
        SWCharString files;
        for (const PluginInfo* record : group) {
            if (!files.empty()) files += u", ";
            files += FileOf(*record);
            if (record != *winner) ignored.insert(record);
        }
        DEPLOY_ASSERT_MSG("one descriptor file per ProgID",
                          "CDeploy::LoadPluginInfo: plugin descriptor files %1 give the same ProgID %2; only %3 is deployed (%4), "
                          "the others are ignored",
                          files, progId.str(), FileOf(**winner), reason);
    }
    if (!ignored.empty())
        std::erase_if(records, [&](const MutablePluginInfoPtr& record) { return record && ignored.count(record.get()); });
}

// Phase 3: plugins under folder 26 need their library file.
void PluginLoader::DropPluginsWithoutLibrary(std::vector<MutablePluginInfoPtr>& records) {
    std::erase_if(records, [this](const MutablePluginInfoPtr& record) {
        return record && record->m_long21 == kParentNeedingLibrary && record->m_objectId != kLibraryCheckExempt &&
               !m_deploy.PluginFileExists(*record);
    });
}

ConstInfoObjectPtr PluginLoader::FindRepositoryPlugin(const SWCharString& progId) {
    const std::optional<ObjectType> type = m_maps.m_ProgId_ObjectType.LookupA(SWCharStringCI(progId));
    if (!type) return nullptr;
    const std::optional<OBJECT_ID> id = m_maps.m_ObjectId_ObjectType.LookupB(*type);
    if (!id) return nullptr;
    return m_objSys.GetObject(*id, 1, 1, 0, 0);
}

// Phase 4: a plugin that the repository does not hold gets a new type number
// unless its file gives one.
void PluginLoader::AssignTypesToNewPlugins(std::vector<MutablePluginInfoPtr>& records) {
    for (const MutablePluginInfoPtr& record : records) {
        if (!record) {
            DEPLOY_TRACE(2, "CDeploy::LoadPluginInfo: fromPinFile != NULL");
            continue;
        }
        if (record->m_type != 0 || FindRepositoryPlugin(record->m_progId)) continue;
        // Registered (kind included) only once the plugin is stored: a plugin
        // whose creation fails leaves no trace in the registry.
        record->m_type = m_objSys.NewObjectType();
    }
}

// Phase 5 for one record. An error costs only this plugin: its writable copy is
// rolled back and loading goes on. Running out of memory ends the loading.
void PluginLoader::UpdateOrCreate(const PluginInfo& file) {
    InfoObjectPtr writable;
    auto reportAndRollBack = [&](const std::string& text) {
        if (writable) {
            try {
                ConstInfoObjectPtr stored;
                m_objSys.Rollback(stored, writable);
            } catch (const ISubsystem::Error& e) {
                DEPLOY_TRACE(0, "CDeploy::LoadPluginInfo: rolling back plugin %1 failed: %2", file.m_progId, e.text());
            }
        }
        DEPLOY_TRACE(0, "Error trying to initialize DLL %s: %s\n", file.m_progId, text);
    };
    try {
        if (ConstInfoObjectPtr existing = FindRepositoryPlugin(file.m_progId))
            UpdatePlugin(file, existing, writable);
        else
            CreatePlugin(file);
    } catch (const ISubsystem::Error& e) {
        if (e.number() == ErrorNumbers::OutOfMemory) throw;
        reportAndRollBack(m_objSys.ErrorText(e));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // A malformed property or an unreadable file is this plugin's problem alone.
        reportAndRollBack(e.what());
    }
}

// Any XSD or icon file of the plugin modified after `time`.
bool PluginLoader::FilesNewerThan(const PluginInfo& record, SDateTime time) {
    if (PluginHelper::AnyXsdNewer(m_location, record.m_xsdFileNameBase, time)) return true;
    if (!record.m_xsdFileName.empty() && PluginHelper::AnyIconNewer(m_location, {record.m_xsdFileName}, time)) return true;
    return PluginHelper::AnyIconNewer(m_location, record.m_iconFileNames, time);
}

// The right collection a plugin is written with: the one its descriptor gives,
// else the one its root folders give now. A stored value is not taken over: it
// may have been computed while a root folder was missing.
int32_t PluginLoader::RightCollectionFor(const PluginInfo& file, const std::optional<std::set<OBJECT_ID>>& rootFolders) {
    if (file.m_rightCollection != 0) return m_deploy.CheckedRightCollection(file.m_rightCollection, file.m_progId);
    return m_deploy.RightCollectionOfRootFolders(rootFolders ? &*rootFolders : nullptr);
}

// For a plugin that is not otherwise rewritten: its root folders are those the
// registry resolved from the stored object in this start.
bool PluginLoader::StoredRightCollectionIsCurrent(const PluginInfo& file, const CInfoObject& stored) {
    int32_t value = 0;
    if (!stored.GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, value)) return false;
    std::set<OBJECT_ID> rootFolders;
    std::optional<std::set<OBJECT_ID>> bound;
    if (m_deploy.GetTypeRootFolders(stored.GetType(), rootFolders)) bound = std::move(rootFolders);
    return value == RightCollectionFor(file, bound);
}

void PluginLoader::UpdatePlugin(const PluginInfo& file, const ConstInfoObjectPtr& existing, InfoObjectPtr& writable) {
    PluginInfo repo;
    bool repaired = false;
    if (!m_helper.BuildPluginInfo(m_objSys, repo, *existing, true)) {
        // A stored plugin object that lost what makes it a plugin (its kind,
        // its category folder) is repaired from its descriptor and rewritten.
        CInfoObject patched(*existing);
        SWCharString kind;
        if (!existing->GetPropString(PropIds::SI_PLUGIN_KIND, kind) || kind.empty())
            patched.SetPropString(PropIds::SI_PLUGIN_KIND, file.m_kind);
        if (!IsCategoryFolder(existing->GetParent())) patched.SetParent(PluginHelper::ParentFromCategory(file.m_category));
        repo = PluginInfo();
        if (!m_helper.BuildPluginInfo(m_objSys, repo, patched, true))
            throw HostErrors::UnknownPlugin("Invalid plugin object", std::to_string(existing->GetId()));
        DEPLOY_TRACE(0, "CDeploy::LoadPluginInfo: plugin object %1 (CUID %2, ProgID %3) is invalid; it is repaired from %4",
                     existing->GetId(), existing->GetCUID().ToString(), existing->GetName(), FileOf(file));
        repaired = true;
    }
    const size_t previousIconCount = repo.m_iconFileNames.size();

    bool changed = repaired || existing->GetFlag(9);
    if (MergeFileRecord(repo, file)) changed = true;
    // A property the descriptor gives beyond the record's fields is written
    // when it differs from the stored one.
    if (!changed && file.m_wholeBag && MergeWouldChange(*file.m_wholeBag, existing->Props(), true)) changed = true;
    // An icon list is replaced when the file gives one that differs; a file
    // without icons keeps the repository's.
    const bool iconsDiffer = !file.m_iconFileNames.empty() && file.m_iconFileNames != repo.m_iconFileNames;
    if (iconsDiffer) repo.m_iconFileNames = file.m_iconFileNames;
    if (!changed && !iconsDiffer && !FilesNewerThan(repo, existing->GetLastModifyTime()) &&
        StoredRightCollectionIsCurrent(file, *existing)) {
        // Not rewritten; its relationships are written when they resolve to
        // something other than what the object holds (an edit of them alone,
        // a CUID that names an object only now).
        const CWireObject* relationships = file.m_wholeBag ? file.m_wholeBag->FindBag(PropIds::SI_DEFAULT_RELATIONSHIPS) : nullptr;
        if (relationships) m_deploy.AddDeferredBagIfChanged(existing->GetId(), *relationships);
        return;
    }

    if (file.m_wholeBag) {
        // Merged into a bag of its own: the record's bags are shared snapshots.
        auto merged = repo.m_wholeBag ? std::make_shared<CWireObject>(*repo.m_wholeBag) : std::make_shared<CWireObject>();
        std::set<PropId> changedIds;
        file.m_wholeBag->MergeObjectTo(*merged, {}, false, true, 0, &changedIds, true);
        repo.m_wholeBag = std::move(merged);
    }

    m_objSys.GetWritableCopy(writable, existing, 0);
    if (!writable) throw HostErrors::ObjectNotFound(existing->GetId(), "Plugin object cannot be written");
    m_helper.CommitPluginInfo(m_objSys, writable.get(), repo);
    writable->SetPropLong(PropIds::SI_PLUGIN_LOAD_STATE, 0);
    PluginHelper::ReadXsdFiles(m_location, *writable);
    PluginHelper::ReadIconFiles(m_location, *writable, repo.m_iconFileNames, previousIconCount);
    StripKindAndProgId(*writable);
    const std::optional<std::set<OBJECT_ID>> rootFolders = m_deploy.ResolvePluginRootFolders(*writable, repo.m_progId);
    const ConstInfoObjectPtr stored = FinishAndCommit(writable, repo, RightCollectionFor(file, rootFolders));
    // The registry learnt this plugin from the repository before it was
    // rewritten; it must answer with what was written (type sets, root folders,
    // property rights), not with the old object, until the next start.
    m_deploy.AddPlugin(stored, rootFolders);
}

// A new plugin object gets a new id, unless its descriptor fixes one (the
// built-in plugins do). A fixed id that another object already holds is
// refused: writing the plugin there would overwrite that object.
OBJECT_ID PluginLoader::NewPluginObjectId(const PluginInfo& file) {
    if (file.m_objectId == 0) return m_objSys.NewObjectId();
    if (ConstInfoObjectPtr holder = m_objSys.GetObject(file.m_objectId, 1, 1, 0, 0)) {
        throw ISubsystem::Error(ErrorNumbers::InvalidPluginObject, 0,
                                "Object id given by the descriptor of plugin " + file.m_progId.ToUtf8() +
                                    " belongs to another object: " + holder->GetName().ToUtf8(),
                                {std::to_string(file.m_objectId)});
    }
    return file.m_objectId;
}

void PluginLoader::CreatePlugin(const PluginInfo& file) {
    InfoObjectPtr object;
    try {
        object = std::make_shared<CInfoObject>();
    } catch (const std::bad_alloc&) {
        throw HostErrors::OutOfMemory();
    }
    object->SetType(file.m_type);
    object->SetId(NewPluginObjectId(file));
    if (!file.m_CUID.IsNULL()) object->SetCUID(file.m_CUID);

    m_helper.CommitPluginInfo(m_objSys, object.get(), file);
    object->SetPropLong(PropIds::SI_PLUGIN_LOAD_STATE, 0);
    PluginHelper::ReadXsdFiles(m_location, *object);
    PluginHelper::ReadIconFiles(m_location, *object, file.m_iconFileNames, 0);

    StripKindAndProgId(*object);

    const std::optional<std::set<OBJECT_ID>> rootFolders = m_deploy.ResolvePluginRootFolders(*object, file.m_progId);
    const ConstInfoObjectPtr stored = FinishAndCommit(object, file, RightCollectionFor(file, rootFolders));
    // Registered only once it is stored: a plugin whose creation fails leaves
    // nothing behind (ProgID, kind, id, type sets, root folders, property rights).
    m_deploy.AddPlugin(stored, rootFolders);
}

// The last steps of writing a plugin object, shared by rewritten and new
// plugins: right collection, placeholder URL, deferred relationship bag, the
// rewrite flag, and the commit.
ConstInfoObjectPtr PluginLoader::FinishAndCommit(const InfoObjectPtr& object, const PluginInfo& record, int32_t rightCollection) {
    object->SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, rightCollection);
    if (record.m_hasUrl && !object->Props().isExistingPropName(PropIds::SI_PLUGIN_URL))
        object->SetPropString(PropIds::SI_PLUGIN_URL, SWCharString(kPlaceholderUrl));
    if (const CWireObject* relationships = object->Props().FindBag(PropIds::SI_DEFAULT_RELATIONSHIPS)) {
        m_deploy.AddDeferredBag(object->GetId(), *relationships, false);
        object->Props().RemovePropW(PropIds::SI_DEFAULT_RELATIONSHIPS);
    }
    object->SetFlag(9, false);

    ConstInfoObjectPtr stored;
    m_objSys.Commit(stored, object);
    if (!stored) throw HostErrors::ObjectNotFound(object->GetId(), "Commit of plugin object failed");
    return stored;
}

std::vector<SWCharString> PluginLoader::FilesOfNewPlugins(const std::vector<MutablePluginInfoPtr>& records) {
    std::vector<SWCharString> names;
    for (const MutablePluginInfoPtr& record : records)
        if (record && !FindRepositoryPlugin(record->m_progId)) PluginHelper::FilesReadForNewPlugin(m_location, *record, names);
    return names;
}

// The records of every registered plugin, for the type graph. A plugin whose
// record cannot be built is left out.
std::vector<PluginInfoPtr> PluginLoader::RegisteredPluginRecords() {
    std::vector<PluginInfoPtr> records;
    for (const auto& [progId, type] : m_maps.m_ProgId_ObjectType) {
        try {
            PluginInfoPtr record;
            m_deploy.BuildInfo(-1, type, record);
            if (record) records.push_back(std::move(record));
        } catch (const ISubsystem::Error& e) {
            DEPLOY_TRACE(2, "CDeploy::LoadPluginInfo: no record of plugin %1 (type %2) for the type graph: %3", progId.str(),
                         type, e.text());
        }
    }
    return records;
}

}  // namespace

// The XSD and icon files of the new plugins are read on a helper thread while
// this one creates the plugins before them (CPluginFilePrefetch).
void CDeploy::StartReadingPluginFilesAhead(std::vector<SWCharString> names) {
    m_pluginFilePrefetch.reset();
    if (m_pluginHelper.WouldReadAhead(names.size()))
        m_pluginFilePrefetch = std::make_unique<CPluginFilePrefetch>(PluginDirectory(), std::move(names));
}

// The directory index that the listings of LoadPluginInfo use is read on a
// helper thread while the plugin descriptors are read; without a thread it is
// read on first use.
void CDeploy::StartReadingPluginDirectoryIndex() {
    m_pluginDirectoryIndexBeingRead = {};
    try {
        m_pluginDirectoryIndexBeingRead =
            std::async(std::launch::async, [directory = PluginDirectory()] { return std::make_unique<SDirectoryIndex>(directory); });
    } catch (...) {
        // Only a head start (no thread, or no plugin directory to be had yet):
        // the first listing reads the index and meets any failure itself.
    }
}

void CDeploy::LoadPluginInfo() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::LoadPluginInfo");
    // Plugin directory listings come from one index while loading, and the
    // files of new plugins are read ahead; both are dropped on every way out,
    // an exception included.
    struct PluginListingIndexScope {
        CDeploy& deploy;
        explicit PluginListingIndexScope(CDeploy& owner) : deploy(owner) { deploy.m_indexPluginListings = true; }
        ~PluginListingIndexScope() {
            deploy.m_pluginFilePrefetch.reset();
            deploy.m_indexPluginListings = false;
            deploy.m_pluginDirectoryIndexBeingRead = {};  // waits for the helper
            deploy.m_pluginDirectoryIndex.reset();
        }
        PluginListingIndexScope(const PluginListingIndexScope&) = delete;
        PluginListingIndexScope& operator=(const PluginListingIndexScope&) = delete;
    } listingIndexScope(*this);
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    PluginLoader loader(*this, objSys, m_pluginInfoMaps, m_pluginHelper, *this);
    StartReadingPluginDirectoryIndex();

    // Property rights wait for every plugin to be registered; on any way out
    // the waiting ends.
    struct PropertySecurityScope {
        CDeploy& deploy;
        explicit PropertySecurityScope(CDeploy& owner) : deploy(owner) { deploy.DeferPropertyLevelSecurity(); }
        ~PropertySecurityScope() {
            deploy.m_deferPropertyLevelSecurity = false;
            deploy.m_pendingPropertyLevelSecurity.clear();
        }
        PropertySecurityScope(const PropertySecurityScope&) = delete;
        PropertySecurityScope& operator=(const PropertySecurityScope&) = delete;
    } propertySecurityScope(*this);

    loader.RegisterRepositoryPlugins();
    std::vector<MutablePluginInfoPtr> records = loader.ReadDescriptors();
    loader.DropPluginsWithoutLibrary(records);
    loader.DropDuplicateProgIds(records);
    loader.AssignTypesToNewPlugins(records);
    try {
        StartReadingPluginFilesAhead(loader.FilesOfNewPlugins(records));
    } catch (...) {
        // Only a head start (no thread, no memory, a failing look-up): creating
        // the plugins reads the files and meets and reports any failure itself.
    }
    for (const MutablePluginInfoPtr& record : records) {
        if (!record) {
            DEPLOY_TRACE(2, "CDeploy::LoadPluginInfo: fromPinFile != NULL");
            continue;
        }
        loader.UpdateOrCreate(*record);
    }
    ReadDeferredPropertyLevelSecurity();
    BuildObjectTypeGraph(loader.RegisteredPluginRecords());
}
