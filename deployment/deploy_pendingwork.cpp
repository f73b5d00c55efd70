// Unfinished work of earlier start-ups: read when a start-up begins, recorded
// before the default objects lose their marks, rewritten when it ends (see
// pendingwork.h for what the records mean).
#include "deploy.h"

#include "defobjects.h"
#include "defrights.h"
#include "foundation/assertion.h"
#include "foundation/trace.h"

namespace {

constexpr OBJECT_ID kPendingWorkHolder = PendingWork::kHolder;

// The CUIDs of `cuids` that name an object now.
std::set<SGUID> Existing(IObjectSubsystem& objSys, const std::set<SGUID>& cuids) {
    std::set<SGUID> existing;
    if (cuids.empty()) return existing;
    for (const auto& [cuid, id] : objSys.TranslateCUIDs(cuids)) existing.insert(cuid);
    return existing;
}

}  // namespace

void CDeploy::LoadPendingWork() {
    m_storedPendingWork.clear();
    m_dueWork = {};
    m_waitingWork = {};
    m_waitingWorkQueued.clear();
    m_startedWork = {};
    m_unfinished = {};
    m_pendingWorkRecorded = false;
    m_pendingWorkAttempted = false;
    m_recordedWork = {};
    m_pendingSeen.clear();
    m_unsettled.clear();
    m_heldBack.clear();

    const ConstInfoObjectPtr holder = m_pSubsystemManager->GetObjSys().GetObject(kPendingWorkHolder, 1, 1, 0, 0);
    SWCharString text;
    if (!holder || !holder->GetPropString(PropIds::SI_DEPLOYMENT_UNFINISHED, text)) return;
    m_storedPendingWork = text.ToUtf8();
    size_t unreadable = 0;
    const PendingWork stored = PendingWork::Parse(m_storedPendingWork, &unreadable);
    if (unreadable != 0) {
        DEPLOY_ASSERT_MSG("", "CDeploy: %1 entries of the unfinished work recorded on object %2 (SI_DEPLOYMENT_UNFINISHED) cannot be read; they are dropped.",
                          unreadable, kPendingWorkHolder);
    }
    // Entries that wait for nothing were left by a failure and are due now; the
    // others are decided once every object of this start-up exists.
    stored.Split({}, m_dueWork, m_waitingWork);
    DEPLOY_TRACE(0, "CDeploy: an earlier start-up left work unfinished: %1 default objects and %2 built-in objects to redo, %3 waiting for objects",
                 m_dueWork.defaultObjects.size(), m_dueWork.builtIns.size(),
                 m_waitingWork.defaultObjects.size() + m_waitingWork.builtIns.size());
}

std::optional<int32_t> CDeploy::UnfinishedFromVersion(const CInfoObject& existing) const {
    // Marked by this start-up (a second file with the same CUID): that file follows
    // the version rules against the object the first one wrote.
    if (m_startedWork.defaultObjects.count(existing.GetCUID()) != 0) return std::nullopt;
    std::optional<int32_t> from;
    int32_t marked = 0;
    if (existing.GetPropLong(PropIds::SI_DEPLOYMENT_PENDING, marked)) from = std::max(marked, PendingWork::kCreated);
    if (auto due = m_dueWork.defaultObjects.find(existing.GetCUID()); due != m_dueWork.defaultObjects.end())
        from = std::min(from.value_or(due->second.fromVersion), due->second.fromVersion);
    if (from) {
        // The object is redone whole: what it waited for is redone with it.
        if (const PendingWork::Entry* waiting = WaitingEntry(existing.GetCUID())) from = std::min(*from, waiting->fromVersion);
    }
    return from;
}

const PendingWork::Entry* CDeploy::WaitingEntry(const SGUID& cuid) const {
    const auto found = m_waitingWork.defaultObjects.find(cuid);
    return found != m_waitingWork.defaultObjects.end() ? &found->second : nullptr;
}

namespace {

// Writes `work` onto the holder; false (after a report) when the repository refuses.
bool WritePendingWork(IObjectSubsystem& objSys, const std::string& text, const char* when) {
    const char* failure = "CDeploy: Could not record the unfinished work of this start-up on object %1 (%2): %3";
    try {
        const ConstInfoObjectPtr holder = objSys.GetObject(kPendingWorkHolder, 1, 1, 0, 0);
        InfoObjectPtr wob;
        if (holder) objSys.GetWritableCopy(wob, holder);
        if (!wob) {
            DEPLOY_ASSERT_MSG("", failure, kPendingWorkHolder, when, "the object cannot be written");
            return false;
        }
        if (text.empty()) wob->Props().RemovePropW(PropIds::SI_DEPLOYMENT_UNFINISHED);
        else wob->SetPropString(PropIds::SI_DEPLOYMENT_UNFINISHED, SWCharString::FromUtf8(text), 0);
        ConstInfoObjectPtr committed;
        objSys.Commit(committed, wob);
        if (committed) return true;
        DEPLOY_ASSERT_MSG("", failure, kPendingWorkHolder, when, "the repository did not store it");
    } catch (const ISubsystem::Error& error) {
        DEPLOY_ASSERT_MSG("", failure, kPendingWorkHolder, when, error.text());
    }
    return false;
}

}  // namespace

bool CDeploy::EnsurePendingWorkRecorded() {
    if (m_pendingWorkAttempted) return m_pendingWorkRecorded;
    m_pendingWorkAttempted = true;
    PendingWork work = m_startedWork;
    for (const auto& [cuid, entry] : m_waitingWork.defaultObjects) work.AddDefaultObject(cuid, entry);
    for (const auto& [id, entry] : m_waitingWork.builtIns) work.AddBuiltIn(id, entry);
    for (const auto& [cuid, entry] : m_dueWork.defaultObjects)
        if (m_pendingSeen.count(cuid) == 0) work.AddDefaultObject(cuid, entry);
    work.Merge(m_unfinished);  // kept already: what this start-up could not take over
    for (const auto& [id, entry] : m_dueWork.builtIns) work.AddBuiltIn(id, {});
    for (OBJECT_ID id : m_createdBuiltIns) work.AddBuiltIn(id, {});
    for (OBJECT_ID id : BuiltInsAwaitingRights())
        if (m_waitingWork.builtIns.count(id) == 0) work.AddBuiltIn(id, {});
    work.relationsRefresh = m_dueWork.relationsRefresh;
    m_recordedWork = work;
    const std::string text = work.Format();
    m_pendingWorkRecorded =
        text == m_storedPendingWork || WritePendingWork(m_pSubsystemManager->GetObjSys(), text, "before the default objects are settled");
    if (m_pendingWorkRecorded) m_storedPendingWork = text;
    return m_pendingWorkRecorded;
}

std::vector<OBJECT_ID> CDeploy::BuiltInsAwaitingRights() {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    std::vector<OBJECT_ID> ids;
    for (const DefaultObjectRow& row : g_obs) {
        if (row.id == 0) continue;
        const ConstInfoObjectPtr object = objSys.GetObject(row.id, 1, 1, 0, 0);
        if (!object || (object->GetFlags() & ObjectFlags::HasAcl) != 0) continue;
        if (HasDefaultRights(row.id, object->IsPluginObject())) ids.push_back(row.id);
    }
    return ids;
}

void CDeploy::NoteUnfinished(const SGUID& cuid, int32_t fromVersion, const WorkOutcome& outcome) {
    if (outcome.Finished() || cuid.IsNULL()) return;
    m_unfinished.AddDefaultObject(cuid, outcome.AsEntry(fromVersion));
}

std::set<SGUID> CDeploy::WaitedForThatExist() {
    std::set<SGUID> waited = m_waitingWork.WaitedFor();
    for (const WaitingWork& work : m_waitingWorkQueued) waited.insert(work.waitingFor.begin(), work.waitingFor.end());
    return Existing(m_pSubsystemManager->GetObjSys(), waited);
}

bool CDeploy::IsDue(const std::set<SGUID>& waitingFor, const std::set<std::string>& waitingForKinds,
                    const std::set<SGUID>& existing) const {
    return (waitingFor.empty() && waitingForKinds.empty()) ||
           std::any_of(waitingFor.begin(), waitingFor.end(), [&](const SGUID& cuid) { return existing.count(cuid) != 0; }) ||
           std::any_of(waitingForKinds.begin(), waitingForKinds.end(),
                       [&](const std::string& kind) { return KnowsKind(SWCharString::FromUtf8(kind)); });
}

std::set<std::string> CDeploy::MissingKinds(const DefObjPostProcessingInfo& record, const std::set<SGUID>& existing) const {
    std::set<std::string> missing;
    auto note = [&](const SWCharString& kind) {
        if (!kind.empty() && !kind.EqualsNoCase(u"Any") && !KnowsKind(kind)) missing.insert(kind.ToUtf8());
    };
    auto noteAll = [&](const RolePlusRights& rights) {
        for (const RightSpec& right : rights.m_rights) {
            note(right.m_kind);
            note(right.m_appliesToKind);
        }
        for (const LongRightSpec& right : rights.m_longRights) note(right.m_appliesToKind);
    };
    for (const auto& [principal, rights] : record.m_rightsById) noteAll(rights);
    for (const auto& [principal, rights] : record.m_rightsByCuid) {
        SGUID cuid;
        if (SGUID::TryParse(principal, cuid) && existing.count(cuid)) noteAll(rights);
    }
    return missing;
}

void CDeploy::QueueWaitingRelationships(const CInfoObject& object, const CWireObject& relationships,
                                        const DefObjPostProcessingInfo& record) {
    // A newer file of the same object may have queued relationships already: its
    // arrays are newer, the waiting ones fill in only the arrays it does not give.
    const auto queued = std::find_if(m_deferredBags.begin(), m_deferredBags.end(),
                                     [&](const DeferredBag& bag) { return bag.m_objectId == object.GetId(); });
    if (queued == m_deferredBags.end()) {
        AddDeferredBag(object.GetId(), relationships, true);
        m_deferredBags.back().m_defaultObject = std::make_pair(record.m_cuid, record.m_fromVersion);
        return;
    }
    CWireObject merged;
    merged.LoadURLA(queued->m_bagText);
    for (PropId prop : relationships.GetPropertyIds())
        if (!merged.isExistingPropName(prop)) merged.SetPropWireProp(prop, *relationships.GetPropWireProp(prop));
    queued->m_bagText = merged.MakeURLA(0, 0);
    if (queued->m_defaultObject) queued->m_defaultObject->second = std::min(queued->m_defaultObject->second, record.m_fromVersion);
}

namespace {

// The objects a waiting piece of work names by CUID that `exists` does not
// have, found the way applying it would find them: principals and roles of its
// rights (with the default group roles of a new object; the roles of a missing
// principal are not looked for), members of its relationships. With `exists`
// null, every CUID it names.
std::set<SGUID> MissingCuids(const CDeploy::WaitingWork& work, const std::set<SGUID>* exists) {
    std::set<SGUID> cuids;
    auto note = [&](const SWCharString& text) {
        SGUID cuid;
        if (!SGUID::TryParse(text, cuid) || cuid.IsNULL() || (exists && exists->count(cuid))) return false;
        cuids.insert(cuid);
        return true;
    };
    CDeploy::DefObjPostProcessingInfo record = work.record;
    CDeploy::AddDefaultGroupRoles(record);
    for (const auto& [id, rights] : record.m_rightsById)
        for (const SWCharString& role : rights.m_roles) note(role);
    for (const auto& [principal, rights] : record.m_rightsByCuid) {
        if (note(principal) && exists) continue;
        for (const SWCharString& role : rights.m_roles) note(role);
    }
    if (!work.relationships) return cuids;
    for (const auto& [prop, array] : *work.relationships) {
        const CWireObject* elements = work.relationships->FindBag(prop);
        if (elements == nullptr) continue;
        for (const auto& [element, value] : *elements) {
            if (value.type() == PropType::String) note(std::get<SWCharString>(value.value));
            SWCharString target;
            if (value.type() == PropType::Bag && std::get<WireProp::BagPtr>(value.value)->GetPropString(PropIds::SI_ID, target)) note(target);
        }
    }
    return cuids;
}

}  // namespace

void CDeploy::RedoWaitingWork(const std::set<SGUID>& waitedExisting) {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    // What the work names now (its file may be newer than when it began to wait).
    std::set<SGUID> referenced;
    for (const WaitingWork& work : m_waitingWorkQueued) referenced.merge(MissingCuids(work, nullptr));
    const std::set<SGUID> referencedExisting = Existing(objSys, referenced);
    // Either lookup may find an awaited object: one that a failed lookup missed
    // must not be dropped from the waits without the work being done.
    std::set<SGUID> existing = waitedExisting;
    existing.insert(referencedExisting.begin(), referencedExisting.end());
    for (WaitingWork& work : m_waitingWorkQueued) {
        const DefObjPostProcessingInfo& record = work.record;
        // An object deleted since (settling deleted it, or its parent) has no work left.
        const ConstInfoObjectPtr ob = objSys.GetObject(record.m_objectId, 1, 1, 0, 0);
        if (!ob) continue;
        const std::set<SGUID> missing = MissingCuids(work, &referencedExisting);
        const std::set<std::string> missingKinds = MissingKinds(record, referencedExisting);
        // Due once an object or a kind it waited for exists, or when it names
        // nothing missing.
        if ((!missing.empty() || !missingKinds.empty()) && !IsDue(work.waitingFor, work.waitingForKinds, existing)) {
            m_unfinished.AddDefaultObject(record.m_cuid, PendingWork::Entry{record.m_fromVersion, missing, missingKinds});
            continue;
        }
        WorkOutcome outcome;
        try {
            DEPLOY_TRACE(0, "CDeploy::UpdateDefaultObjectRights: Setting rights for default object [%1] %2 (an object it waited for exists now)",
                         ob->GetId(), ob->GetName());
            SetDefObjRoleAndRights(*ob, record, &outcome);
            if (work.relationships) QueueWaitingRelationships(*ob, *work.relationships, record);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateDefaultObjectRights: Could not set rights on default object %1 (CUID %2): %3",
                              record.m_objectId, record.m_cuid.ToString(), error.text());
            outcome.failed = true;
        }
        NoteUnfinished(record.m_cuid, record.m_fromVersion, outcome);
    }
    m_waitingWorkQueued.clear();
}

void CDeploy::KeepPendingWorkAfterFailure() {
    // What was recorded stays due, with what failed since; the refresh request may
    // not have been written after the relationship objects that were.
    PendingWork work = m_recordedWork;
    work.Merge(m_unfinished);
    work.relationsRefresh = true;
    const std::string text = work.Format();
    if (text != m_storedPendingWork && WritePendingWork(m_pSubsystemManager->GetObjSys(), text, "after the relationships failed"))
        m_storedPendingWork = text;
}

void CDeploy::FinishPendingWork() {
    // Objects whose file was not read at this start-up (it was removed or renamed
    // away for a while) keep what an earlier start-up left for them.
    for (const PendingWork* left : {&m_dueWork, &m_waitingWork})
        for (const auto& [cuid, entry] : left->defaultObjects)
            if (m_pendingSeen.count(cuid) == 0) m_unfinished.AddDefaultObject(cuid, entry);
    const std::string text = m_unfinished.Format();
    if (text == m_storedPendingWork) return;
    if (WritePendingWork(m_pSubsystemManager->GetObjSys(), text, "at the end of the start-up")) m_storedPendingWork = text;
}
