// Default objects from files: every *_dfo.xml file of the plugin directory holds
// one info object. A new object is created; an existing one (found by CUID) is
// updated only where the file carries a higher version, property by property.
// Each committed object leaves a record for post-processing, which settles its
// type and parent and applies the rights and roles collected here once the
// plugins are loaded.
#include "deploy.h"

#include "defobjects.h"
#include "foundation/assertion.h"
#include "foundation/eventlog.h"
#include "foundation/resources.h"
#include "foundation/trace.h"
#include "pluginhandler.h"

#include <exception>
#include <optional>
#include <string>

namespace {

constexpr OBJECT_ID kSystemOwner = 10;
constexpr OBJECT_ID kUsersFolder = 19;
constexpr OBJECT_ID kUserGroupsFolder = 20;
constexpr ObjectType kRelationshipType = 46;
constexpr ObjectType kUnrecordedType = 56;
constexpr int32_t kApplicationCategory = 1;
constexpr int32_t kSystemCategory = 2;
constexpr uint32_t kDefaultObjectMarkFlags = 0x80000;
constexpr uint32_t kCommitErrorResource = 61263;
constexpr int kEventLevel = 2;
constexpr int kEventCategory = 28;
constexpr int kCommitErrorEvent = 35730;
constexpr uint32_t kWholeBagCopy = 0x10;

const char16_t kAliasPrefix[] = u"secVeltrane:";
const char16_t kAliasIdPrefix[] = u"secVeltrane:#";

using VersionedInfoObject = CPluginHandlerTypes::VersionedInfoObject;

int32_t DescriptorVersion(const CInfoObject& object) {
    int32_t version = 0;
    object.GetPropLong(PropIds::SI_DESCRIPTOR_VERSION, version);
    return version;
}

SWCharString LoadResource(int32_t number) {
    return number > 0 ? SResManager::LoadString(static_cast<uint32_t>(number)) : SWCharString();
}

struct NameAndDescription {
    SWCharString name;
    SWCharString description;
};

// Names the object from its name resource, else from SI_NAME, else with a
// generated name; takes its description from the description resource.
NameAndDescription NameDefaultObject(CInfoObject& object) {
    NameAndDescription result;
    int32_t resource = 0;
    if (object.GetPropLong(PropIds::SI_NAME_RESOURCE_ID, resource)) {
        result.name = LoadResource(resource);
        if (result.name.empty())
            DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Default object %2 specified non-existent string resource %1 as its name.",
                         resource, object.GetId());
    }
    if (result.name.empty()) result.name = object.GetName();
    if (result.name.empty()) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: No name specified for object id %1 - a default name will be created.",
                          object.GetId());
        result.name = u"Default Object ID " + SWCharString::FromUInt(object.GetId());
    }
    object.SetName(result.name);

    object.GetPropString(PropIds::SI_DESCRIPTION, result.description);
    if (object.GetPropLong(PropIds::SI_DESCRIPTION_RESOURCE_ID, resource)) {
        const SWCharString description = LoadResource(resource);
        if (description.empty()) {
            DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Default object %2 specified non-existent string resource %1 as its description.",
                         resource, object.GetId());
        } else {
            object.SetPropString(PropIds::SI_DESCRIPTION, description, 0);
            result.description = description;
        }
    }
    DEPLOY_TRACE(0, "CDeploy::Default object name: %1", result.name);
    return result;
}

// An object with its own SI_ID keeps it (and gets a GUID when it has none); one
// without gets a repository id and keeps the CUID it was read with.
void AssignIdentity(CInfoObject& object, const SGUID& fileCuid, IObjectSubsystem& objSys) {
    if (object.GetId() == 0) {
        object.SetId(objSys.NewObjectId());
        object.SetCUID(fileCuid);
    }
    if (object.GetGUID().IsNULL()) {
        const SGUID guid = SGUID::Create();
        object.SetGUID(guid);
        object.SetRUID(guid);
        if (object.GetCUID().IsNULL()) object.SetCUID(guid);
    }
}

void ResolveRelationTarget(CInfoObject& object, IObjectSubsystem& objSys) {
    SWCharString targetText;
    if (object.GetType() != kRelationshipType || !object.GetPropString(PropIds::SI_RELATION_TARGET_CUID, targetText) ||
        targetText.empty())
        return;
    SGUID target;
    if (!SGUID::TryParse(targetText, target)) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: relationship object [%1] %2 has an invalid SI_RELATION_TARGET_CUID '%3'",
                          object.GetId(), object.GetName(), targetText);
        return;
    }
    const auto found = objSys.TranslateCUIDs({target});
    const auto it = found.find(target);
    if (it != found.end()) {
        object.SetPropLong(PropIds::SI_RELATION_TARGET_ID, static_cast<int32_t>(it->second), 0);
        return;
    }
    // An id resolved from an earlier target CUID no longer applies; the target is
    // looked for again when the relationship objects are written.
    object.Props().RemovePropW(PropIds::SI_RELATION_TARGET_ID);
    DEPLOY_TRACE(2, "CDeploy::CreateDefaultObjects: relationship object [%1] %2 names target %3, which no object has (yet)",
                 object.GetId(), object.GetName(), targetText);
}

void ApplyObjectCategory(CInfoObject& object) {
    int32_t category = 0;
    if (!object.GetPropLong(PropIds::SI_OBJECT_CATEGORY, category)) return;
    object.IsApplicationObject(category == kApplicationCategory);
    object.IsSystemObject(category == kSystemCategory);
}

// The parent is given either by id or by CUID (resolved in post-processing), never
// both, and never the object itself.
bool HasOneParent(const CInfoObject& object, const SWCharString& path) {
    const bool byCuid = object.Props().isExistingPropName(PropIds::SI_PARENT_CUID);
    SWCharString parentCuid;
    object.GetPropString(PropIds::SI_PARENT_CUID, parentCuid);
    SGUID parsed;
    if ((object.GetId() != 0 && object.GetParent() == object.GetId()) ||
        (SGUID::TryParse(parentCuid, parsed) && !parsed.IsNULL() && parsed == object.GetCUID())) {
        DEPLOY_ASSERT_MSG("0", "CreateDefaultObjects: Default object [%1] %2 (CUID %3, file %4) names itself as its parent; it is skipped.",
                          object.GetId(), object.GetName(), object.GetCUID().ToString(), path);
        return false;
    }
    if (object.GetParent() != 0 && byCuid) {
        DEPLOY_ASSERT_MSG("0", "CreateDefaultObjects: Default object [%1] %2 has both parent ID and parent CUID.", object.GetId(),
                          object.GetName());
        return false;
    }
    if (object.GetParent() == 0 && !byCuid) {
        DEPLOY_ASSERT_MSG("0", "CreateDefaultObjects: Default object [%1] %2 has neither parent ID nor parent CUID.", object.GetId(),
                          object.GetName());
        return false;
    }
    return true;
}

// The built-in folder an object is placed in directly, by id or by the folder's CUID.
bool PlacedIn(const CInfoObject& object, OBJECT_ID folder) {
    if (object.GetParent() == folder) return true;
    SWCharString parentCuid;
    const char* folderCuid = BuiltInCuid(folder);
    return object.GetParent() == 0 && folderCuid != nullptr && object.GetPropString(PropIds::SI_PARENT_CUID, parentCuid) &&
           parentCuid == SWCharString(folderCuid);
}

// Users and groups need an alias to log on with; one without gets the system alias.
bool EnsureAlias(CInfoObject& object) {
    if (!PlacedIn(object, kUsersFolder) && !PlacedIn(object, kUserGroupsFolder)) return true;
    if (object.Props().isExistingPropName(PropIds::SI_ALIASES)) {
        DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Alias bag exists for default object %1", object.GetName());
        return true;
    }
    try {
        const SWCharString aliasId = kAliasIdPrefix + SWCharString::FromUInt(object.GetId());
        const SWCharString aliasName = kAliasPrefix + object.GetName();
        CWireObject aliases;
        aliases.SetPropLong(PropIds::SI_TOTAL, 1, 0);
        CWireObject& alias = aliases.SetPropBag(CWireObject::ElementId(1), 0);
        alias.SetPropString(PropIds::SI_ID, aliasId, 0);
        alias.SetPropString(PropIds::SI_NAME, aliasName, 0);
        alias.SetPropBoolean(PropIds::SI_DISABLED, false, 0);
        object.Props().SetPropBag(PropIds::SI_ALIASES, 0) = aliases;
        DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Adding veltrane alias for default object %1: alias id: %2, alias name: %3",
                     object.GetName(), aliasId, aliasName);
        return true;
    } catch (...) {
        DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Could not add veltrane alias for default object %1", object.GetName());
        return false;
    }
}

// What one default-object file comes to.
struct PreparedObject {
    enum class Action { Skip, HoldBack, Commit };
    Action action = Action::Skip;
    InfoObjectPtr object;
    CDeploy::DefObjPostProcessingInfo record;
    std::optional<CWireObject> relationships;  // SI_DEFAULT_RELATIONSHIPS, taken off the object
};

// Brings one file object in line with the repository, up to (not including) the commit.
class DefaultObjectPreparer {
public:
    DefaultObjectPreparer(CDeploy& deploy, IObjectSubsystem& objSys, const VersionedInfoObject& file)
        : m_deploy(deploy), m_objSys(objSys), m_file(file), m_fileObject(*file.m_obj) {}

    PreparedObject Prepare() {
        PreparedObject out;
        m_fileVersion = DescriptorVersion(m_fileObject);
        if (!SelectObject(out)) return out;
        CInfoObject& object = *out.object;

        AssignIdentity(object, m_fileObject.GetCUID(), m_objSys);
        if (m_isNew && !m_recreated && IdTakenByAnother(object)) return out;
        out.record.m_objectId = object.GetId();
        out.record.m_newObject = m_isNew;
        out.record.m_cuid = object.GetCUID();
        out.record.m_fromVersion = m_isNew ? PendingWork::kCreated : m_existingVersion;
        // Marks the object unfinished until the start-up has recorded what it still
        // has to do for it (its settling commit drops the mark).
        object.SetPropLong(PropIds::SI_DEPLOYMENT_PENDING, out.record.m_fromVersion, 0);
        NameDefaultObject(object);
        object.SetOwnerId(kSystemOwner);
        object.SetPropBoolean(PropIds::SI_DEFAULT_OBJECT_MARK, true, kDefaultObjectMarkFlags);
        ResolveRelationTarget(object, m_objSys);

        m_deploy.CollectPrincipalRights(object, m_isNew, m_existingVersion, m_fileVersion, m_file.m_versions, out.record);
        // A creation done again starts from an empty access list, as the creation
        // did: what the unfinished start-up set came from the file as it was then.
        if (m_recreated) out.record.m_replacesRights = true;
        object.Props().RemovePropW(PropIds::SI_ADM_PRINCIPAL_RIGHTS);

        if (!FillTypeOfRecord(object, out.record)) return out;
        out.relationships = TakeRelationships(object);
        ApplyObjectCategory(object);
        if (!HasOneParent(object, m_file.m_path) || !EnsureAlias(object)) return out;

        if (object.GetType() == kRelationshipType || (object.GetType() == kUnrecordedType && !out.relationships)) {
            // Nothing is done for it after its commit (a relationship object is
            // even written only when the relationships load): nothing to mark.
            object.Props().RemovePropW(PropIds::SI_DEPLOYMENT_PENDING);
        }
        if (object.GetType() == kRelationshipType) {
            out.action = PreparedObject::Action::HoldBack;
        } else {
            out.action = PreparedObject::Action::Commit;
        }
        return out;
    }

    // The rights and relationships of a settled object that an earlier start-up
    // left waiting, collected from the file as that start-up collected them.
    std::optional<CDeploy::WaitingWork> WaitingWorkOf(const PendingWork::Entry& entry, const ConstInfoObjectPtr& existing) {
        if (!existing) return std::nullopt;
        CDeploy::WaitingWork work;
        work.waitingFor = entry.waitingFor;
        work.waitingForKinds = entry.waitingForKinds;
        work.record.m_objectId = existing->GetId();
        work.record.m_cuid = existing->GetCUID();
        work.record.m_fromVersion = entry.fromVersion;
        work.record.m_newObject = entry.fromVersion == PendingWork::kCreated;
        const int32_t from = std::max(entry.fromVersion, 0);
        CInfoObject fileObject(m_fileObject);
        fileObject.SetId(existing->GetId());
        m_deploy.CollectPrincipalRights(fileObject, work.record.m_newObject, from, m_fileVersion, m_file.m_versions, work.record);
        // The start-up that left the work waiting gave the rights anew already;
        // what waited is only added, so nothing changed since is lost.
        work.record.m_replacesRights = false;
        if (work.record.m_newObject) {
            work.relationships = TakeRelationships(fileObject);
        } else {
            CInfoObject versioned;
            versioned.SetId(existing->GetId());
            versioned.SetName(existing->GetName());
            CDeploy::CopyVersionedRelationships(versioned.Props(), m_fileObject.ToWireObject(), m_file.m_versions, from, m_fileVersion);
            work.relationships = TakeRelationships(versioned);
        }
        return work;
    }

    const ConstInfoObjectPtr& Existing() const { return m_existing; }
    // Written again whole because an earlier start-up did not finish it.
    bool RedoneWhole() const { return m_redoneWhole; }
    // The file is older than the stored object: it is ignored, and so is what it
    // would say about work an earlier start-up left waiting.
    bool OlderThanStored() const { return m_olderThanStored; }

private:
    // Chooses the object to write: the file object itself when the CUID is new,
    // an updated copy of the repository object when the file is newer, nothing
    // (false) when the repository is as new as the file or newer. An object that
    // an earlier start-up wrote but did not finish is written again from the
    // version it had before that start-up (from the file itself when it created it).
    bool SelectObject(PreparedObject& out) {
        const SGUID cuid = m_fileObject.GetCUID();
        const auto ids = m_objSys.TranslateCUIDs({cuid});
        const auto found = ids.find(cuid);
        if (found != ids.end()) {
            DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Object '%1' already exists - checking version...", m_fileObject.GetName());
            m_existing = m_objSys.GetObject(found->second);
        }
        if (!m_existing) {
            m_isNew = true;
            out.object = m_file.m_obj;
            return true;
        }
        m_existingVersion = DescriptorVersion(*m_existing);
        if (m_fileVersion < m_existingVersion) {
            m_olderThanStored = true;
            DEPLOY_TRACE(2, "CDeploy::CreateDefaultObjects - Warning: File version %1 is less than existing version %2 for default object %3; file version will be ignored.",
                         m_fileVersion, m_existingVersion, m_fileObject.GetName());
            return false;
        }
        if (const std::optional<int32_t> from = m_deploy.UnfinishedFromVersion(*m_existing)) {
            DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Default object [%1] %2 was not finished by an earlier start-up; it is written again from file %3.",
                         m_existing->GetId(), m_existing->GetName(), m_file.m_path);
            m_redoneWhole = true;
            if (*from == PendingWork::kCreated) {
                m_isNew = true;
                m_recreated = true;
                out.object = RecreatedFromFile(*m_existing);
                return true;
            }
            m_existingVersion = *from;
        } else if (m_fileVersion == m_existingVersion) {
            return false;
        }
        out.object = UpdatedCopy(m_existing);
        return out.object != nullptr;
    }

    // The file object in place of an object the unfinished start-up created from
    // it: the same content a creation gives, under the identity already stored.
    InfoObjectPtr RecreatedFromFile(const CInfoObject& existing) const {
        InfoObjectPtr object = m_file.m_obj;
        object->SetId(existing.GetId());
        object->SetCUID(existing.GetCUID());
        object->SetGUID(existing.GetGUID());
        object->SetRUID(existing.GetRUID());
        return object;
    }

    InfoObjectPtr UpdatedCopy(const ConstInfoObjectPtr& existingPtr) {
        const CInfoObject& existing = *existingPtr;
        InfoObjectPtr copy;
        m_objSys.GetWritableCopy(copy, existingPtr);
        if (!copy) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: Could not get write access to default object [%1] %2 (file %3); it is not updated.",
                              existing.GetId(), existing.GetName(), m_file.m_path);
            return nullptr;
        }
        copy->CopyMembersToPropertyBag();
        m_deploy.UpdateObjectProps(*copy, m_existingVersion, m_file, m_fileVersion);
        copy->CopyMembersFromPropertyBag();
        // A newer file cannot turn an existing object into another type: the objects
        // below it and everything that refers to it rely on the type it has.
        if (existing.GetType() != 0 && copy->GetType() != existing.GetType()) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: Default object [%1] %2 (CUID %3, file %4) keeps its type %5; the type change of its file is refused.",
                              existing.GetId(), existing.GetName(), existing.GetCUID().ToString(), m_file.m_path, existing.GetType());
            copy->SetType(existing.GetType());
        }
        // The object was found by its CUID: a file cannot move it to another id or CUID.
        if (copy->GetId() != existing.GetId() || copy->GetCUID() != existing.GetCUID()) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: file %1 tried to change the id or CUID of default object [%2] %3; kept as they were.",
                              m_file.m_path, existing.GetId(), existing.GetName());
            copy->SetId(existing.GetId());
            copy->SetCUID(existing.GetCUID());
        }
        return copy;
    }

    // A new object that names the fixed id of another object would overwrite it.
    bool IdTakenByAnother(const CInfoObject& object) {
        const ConstInfoObjectPtr holder = m_objSys.GetObject(object.GetId());
        if (!holder) return false;
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: Default object %1 (CUID %2) in file %3 asks for id %4, which object %5 (CUID %6) already holds; the file is skipped.",
                          m_fileObject.GetName(), object.GetCUID().ToString(), m_file.m_path, object.GetId(), holder->GetName(),
                          holder->GetCUID().ToString());
        return true;
    }

    static bool FillTypeOfRecord(const CInfoObject& object, CDeploy::DefObjPostProcessingInfo& record) {
        DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: Creating default object: %1", object.GetName());
        record.m_type = object.GetType();
        object.GetPropString(PropIds::SI_PROGID, record.m_progId);
        object.GetPropString(PropIds::SI_KIND, record.m_kind);
        if (record.m_type != 0 || !record.m_progId.empty() || !record.m_kind.empty()) return true;
        DEPLOY_ASSERT_MSG("0", "CreateDefaultObjects: Could not get SI_OBTYPE, SI_PROGID or SI_KIND for default object: %s",
                          object.GetName());
        return false;
    }

    // The relationships are written after all default objects exist; they never
    // reach the repository with the object.
    static std::optional<CWireObject> TakeRelationships(CInfoObject& object) {
        CWireObject& props = object.Props();
        if (!props.isExistingPropName(PropIds::SI_DEFAULT_RELATIONSHIPS)) return std::nullopt;
        std::optional<CWireObject> bag;
        if (const CWireObject* found = props.FindBag(PropIds::SI_DEFAULT_RELATIONSHIPS)) bag = *found;
        else
            DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: SI_DEFAULT_RELATIONSHIPS of default object [%1] %2 is not a bag; ignored.",
                              object.GetId(), object.GetName());
        props.RemovePropW(PropIds::SI_DEFAULT_RELATIONSHIPS);
        return bag;
    }

    CDeploy& m_deploy;
    IObjectSubsystem& m_objSys;
    const VersionedInfoObject& m_file;
    const CInfoObject& m_fileObject;
    ConstInfoObjectPtr m_existing;
    int32_t m_fileVersion = 0;
    int32_t m_existingVersion = 0;
    bool m_isNew = false;
    bool m_recreated = false;  // new content under an identity the repository already holds
    bool m_redoneWhole = false;
    bool m_olderThanStored = false;
};

// Commits one object; a failure costs only this object and is traced and logged.
bool CommitDefaultObject(IObjectSubsystem& objSys, const InfoObjectPtr& object, const SWCharString& path) {
    std::string error;
    try {
        ConstInfoObjectPtr stored;
        if (objSys.Commit(stored, object)) return true;
        error = "the repository did not store the object";
    } catch (const ISubsystem::Error& e) {
        error = e.text();
    } catch (const std::exception& e) {
        error = e.what();
    }
    const std::string text = SFormat("%1 (default object [%2] %3, file %4)", error, object->GetId(), object->GetName(), path);
    DEPLOY_TRACE(2, "SetObject: Exception Caught, error msg:%1", text);
    SLog(kEventLevel, kEventCategory, kCommitErrorEvent, SResString(kCommitErrorResource, {SWCharString(text)}).ToUtf8());
    return false;
}

}  // namespace

void CDeploy::CreateDefaultObjects() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::CreateDefaultObjects");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    SWCharString directory;
    GetPluginDirectory(directory, -1);
    // Each object is created as soon as its file is read, while helper threads
    // read the files after it: creating the objects no longer waits for the
    // reading to end, and the parsed files are not all held at once. An
    // exception that ends the step still lets every file be read (and its
    // problems reported) first, as when the files were all read before.
    std::exception_ptr stopped;
    m_pluginHelper.ReadDefaultObjectFiles(directory, [&](const VersionedInfoObjectPtr& file) {
        if (stopped) return;
        try {
            CreateDefaultObject(objSys, file);
        } catch (...) {
            stopped = std::current_exception();
        }
    });
    if (stopped) std::rethrow_exception(stopped);
    // The plugin descriptors are read next (LoadPluginInfo); helper threads
    // start scanning them now.
    m_pluginHelper.ReadPluginFilesAhead(directory);
}

void CDeploy::CreateDefaultObject(IObjectSubsystem& objSys, const VersionedInfoObjectPtr& file) {
    if (!file || !file->m_obj) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: NULL pointer returned from default object iterator.");
        return;
    }
    const SGUID cuid = file->m_obj->GetCUID();
    const PendingWork::Entry* waiting = WaitingEntry(cuid);
    m_pendingSeen.insert(cuid);
    // What an earlier start-up left for this object stays recorded unless this
    // start-up takes it over.
    auto keepPending = [&](bool keepWaiting) {
        if (const auto due = m_dueWork.defaultObjects.find(cuid); due != m_dueWork.defaultObjects.end())
            m_unfinished.AddDefaultObject(cuid, due->second);
        if (waiting && keepWaiting) m_unfinished.AddDefaultObject(cuid, *waiting);
    };
    PreparedObject prepared;
    std::optional<WaitingWork> waitingWork;
    InfoObjectPtr heldBackCopy;
    bool redoneWhole = false;
    try {
        DefaultObjectPreparer preparer(*this, objSys, *file);
        prepared = preparer.Prepare();
        redoneWhole = preparer.RedoneWhole();
        // Work an earlier start-up left waiting is queued unless the object is
        // written again whole from the version before that start-up.
        if (waiting && !redoneWhole && !preparer.OlderThanStored() && preparer.Existing()) {
            // A relationship object waits for its target only: it is held back to be
            // written once the target exists, never given rights. When it cannot be
            // held back, it keeps waiting.
            if (preparer.Existing()->GetType() == kRelationshipType) objSys.GetWritableCopy(heldBackCopy, preparer.Existing());
            else waitingWork = preparer.WaitingWorkOf(*waiting, preparer.Existing());
        }
    } catch (const ISubsystem::Error& e) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: default object in file %1 skipped: %2", file->m_path, e.text());
        keepPending(true);
        return;
    } catch (const std::exception& e) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: default object in file %1 skipped: %2", file->m_path, e.what());
        keepPending(true);
        return;
    }
    using Action = PreparedObject::Action;
    // Work an earlier start-up left waiting is taken over here: queued to be
    // decided once every object of this start-up exists (a relationship object,
    // which waits for its target only, is held back and written if the target
    // exists then), or done with the object when it is written again whole.
    // Otherwise (the object could not be read or written) it keeps waiting.
    bool takenOver = false;
    if (heldBackCopy) {
        if (prepared.action == Action::Skip) {
            m_deferredRelationshipObjects.push_back(heldBackCopy);
            m_heldBack[heldBackCopy->GetId()] = HeldBackInfo{waiting->fromVersion, true, waiting->waitingFor};
        }
        takenOver = true;
    } else if (waitingWork) {
        QueueWaitingWork(std::move(*waitingWork));
        takenOver = true;
    }
    if (prepared.action == Action::Skip) {
        keepPending(!takenOver);
        return;
    }
    const InfoObjectPtr& object = prepared.object;
    if (prepared.action == Action::Commit && !CommitDefaultObject(objSys, object, file->m_path)) {
        keepPending(!takenOver);
        return;
    }
    // Written now: what an earlier start-up left undone for the object is done with
    // it, except waiting work this start-up did not take over.
    if (waiting && !redoneWhole && !takenOver) m_unfinished.AddDefaultObject(cuid, *waiting);
    if (prepared.action == Action::Commit) m_startedWork.AddDefaultObject(object->GetCUID(), {prepared.record.m_fromVersion, {}});
    // Relationships are queued only for objects that will exist, so that a
    // refused update never rewrites the relationships of the stored object.
    if (prepared.relationships) {
        AddDeferredBag(object->GetId(), *prepared.relationships, true);
        m_deferredBags.back().m_defaultObject = std::make_pair(object->GetCUID(), prepared.record.m_fromVersion);
    }
    if (prepared.action == Action::HoldBack) {
        m_deferredRelationshipObjects.push_back(object);
        m_heldBack[object->GetId()] = HeldBackInfo{prepared.record.m_fromVersion, false, {}};
        // Recorded like a written object: if the start-up ends before it has found
        // the object's target, the next one writes it again.
        m_startedWork.AddDefaultObject(object->GetCUID(), {prepared.record.m_fromVersion, {}});
        return;
    }
    if (object->GetType() != kUnrecordedType) m_postProcessing.push_back(std::move(prepared.record));
}

void CDeploy::UpdateObjectProps(CInfoObject& copy, int32_t existingVersion, const CPluginHandlerTypes::VersionedInfoObject& file,
                                int32_t fileVersion) {
    // Identity fields live in the members; the bag form carries them as properties
    // so that a versioned SI_NAME (or the like) can be copied too.
    const CWireObject source = file.m_obj ? file.m_obj->ToWireObject() : CWireObject();
    bool principalRightsCopied = false;
    bool relationshipsCopied = false;
    bool parentByCuidCopied = false;
    bool parentByIdCopied = false;
    for (const auto& [path, version] : file.m_versions) {
        if (version > fileVersion) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::UpdateObjectProps: Ignoring property %1 for object [%2] %3 which has version %4 greater than file version %5",
                              path, copy.GetId(), copy.GetName(), version, fileVersion);
            continue;
        }
        if (version <= existingVersion) continue;
        const SWCharString head = path.substr(0, path.find(u'.'));
        if (head.empty()) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::UpdateObjectProps: Ignoring wholesale version change for [%1] %2", copy.GetId(),
                              copy.GetName());
        } else if (head.EqualsNoCase(u"SI_DEFAULT_RELATIONSHIPS")) {
            if (relationshipsCopied) continue;
            relationshipsCopied = true;
            CopyVersionedRelationships(copy.Props(), source, file.m_versions, existingVersion, fileVersion);
            DEPLOY_TRACE(0, "CDeploy::UpdateObjectProps: Updating %1 [%2] %3", head, copy.GetId(), copy.GetName());
        } else if (head.EqualsNoCase(u"SI_ADM_PRINCIPAL_RIGHTS")) {
            if (principalRightsCopied) continue;
            principalRightsCopied = true;
            CopyPropWithPath(copy.Props(), source, head);
            DEPLOY_TRACE(0, "CDeploy::UpdateObjectProps: Updating SI_ADM_PRINCIPAL_RIGHTS [%1] %2", copy.GetId(), copy.GetName());
        } else {
            CopyPropWithPath(copy.Props(), source, path);
            DEPLOY_TRACE(0, "CDeploy::UpdateObjectProps: Updating %1 [%2] %3", path, copy.GetId(), copy.GetName());
            parentByCuidCopied = parentByCuidCopied || path.EqualsNoCase(u"SI_PARENT_CUID");
            parentByIdCopied = parentByIdCopied || path.EqualsNoCase(u"SI_PARENTID");
        }
    }
    // A parent is given one way: a newer parent by CUID moves the object (resolved
    // when the objects are settled), a newer parent id replaces a CUID not yet resolved.
    if (parentByCuidCopied && !parentByIdCopied) copy.Props().SetPropLong(PropIds::SI_PARENTID, 0, 0);
    if (parentByIdCopied && !parentByCuidCopied) copy.Props().RemovePropW(PropIds::SI_PARENT_CUID);
    copy.SetPropLong(PropIds::SI_DESCRIPTOR_VERSION, fileVersion, 0);
}

void CDeploy::CopyVersionedRelationships(CWireObject& destination, const CWireObject& source,
                                         const std::map<SMapString, int32_t>& versions, int32_t existingVersion, int32_t fileVersion) {
    // A relationship array is written whole: copying only its versioned elements
    // would drop the others when the array is rewritten with ids.
    std::set<SWCharString> copied;
    for (const auto& [path, version] : versions) {
        if (version > fileVersion || version <= existingVersion) continue;
        const size_t dot = path.find(u'.');
        if (!SWCharString(path.substr(0, dot)).EqualsNoCase(u"SI_DEFAULT_RELATIONSHIPS")) continue;
        const size_t second = dot == SWCharString::npos ? SWCharString::npos : path.find(u'.', dot + 1);
        const SWCharString array = path.substr(0, second);
        if (copied.insert(array).second) CopyPropWithPath(destination, source, array);
    }
}

void CDeploy::CopyPropWithPath(CWireObject& destination, const CWireObject& source, const SWCharString& path) {
    if (path.empty()) {
        destination.Set(source, kWholeBagCopy);
        return;
    }
    const size_t dot = path.find(u'.');
    const SWCharString name = path.substr(0, dot);
    const PropId id = CWireObject::LookupProperty(name);
    const WireProp* prop = source.GetPropWireProp(id);
    if (dot == SWCharString::npos) {
        if (prop == nullptr) {
            DEPLOY_ASSERT_MSG("0", "CopyPropWithPath: Could not find wire prop with id=%1 .", SFormat("%1 (%2)", id, name));
            return;
        }
        destination.SetPropWireProp(id, *prop);
        return;
    }
    const CWireObject* sourceBag = source.FindBag(id);
    if (sourceBag == nullptr) {
        DEPLOY_ASSERT_MSG("0", "CopyPropWithPath: Could not find wire prop with id=%1 .", SFormat("%1 (%2)", id, name));
        return;
    }
    CopyPropWithPath(destination.SetPropBag(id, prop->flags), *sourceBag, path.substr(dot + 1));
}
