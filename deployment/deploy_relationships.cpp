// Default relationships: the relationship objects held back while default objects
// were created, and the relationship arrays of default objects, whose references
// were written as CUIDs and are rewritten here with object ids.
#include "deploy.h"

#include "InfoStoreSubsystem.h"
#include "foundation/assertion.h"
#include "foundation/eventlog.h"
#include "foundation/resources.h"
#include "foundation/trace.h"

#include <optional>

namespace {

// Event-log entry of a relationship that could not be written.
constexpr int kEventLevel = 2;
constexpr int kEventCategory = 28;
constexpr int kEventNumber = 35730;
constexpr uint32_t kResourceClusterRelationships = 61262;
constexpr uint32_t kResourceRelationshipFailed = 61263;

// Option value of the info store's batch commit for verified relationships.
constexpr int32_t kVerifiedCommitOption = 1200;
// Object 2 carries the request to refresh the relationship caches.
constexpr OBJECT_ID kRelationsRefreshObject = 2;

void LogRelationshipEvent(uint32_t resource, const SWCharString& argument) {
    SLog(kEventLevel, kEventCategory, kEventNumber, SResString(resource, {argument}).ToUtf8());
}

// Opens the info store's commit bracket and, inside it, the object subsystem's;
// closes them in reverse order, also when a commit throws.
class CommitBracket {
public:
    CommitBracket(IInfoStoreSubsystem& infoStore, IObjectSubsystem& objSys) : m_infoStore(infoStore), m_objSys(objSys) {
        m_infoStore.OpenCommitBracket();
        try {
            m_objSys.BeginBatchBracket();
        } catch (...) {
            m_infoStore.CloseCommitBracket();
            throw;
        }
    }
    // A destructor must not throw (it may run while a commit's error unwinds): a
    // host that refuses to close its brackets is reported instead.
    ~CommitBracket() {
        try {
            m_objSys.EndBatchBracket();
            m_infoStore.CloseCommitBracket();
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::LoadRelationships: could not close the commit bracket: %1", error.text());
        }
    }
    CommitBracket(const CommitBracket&) = delete;
    CommitBracket& operator=(const CommitBracket&) = delete;

private:
    IInfoStoreSubsystem& m_infoStore;
    IObjectSubsystem& m_objSys;
};

// Resolves the target CUID of a relationship object again, now that every
// object of the start-up exists and those that could not stay are gone: an id
// found when the object was read may name an object deleted since. Gives the
// CUID when it names no object (nothing when there is no CUID to wait for).
std::optional<SGUID> ResolveTargetNow(IObjectSubsystem& objSys, CInfoObject& object) {
    SWCharString text;
    SGUID target;
    if (!object.GetPropString(PropIds::SI_RELATION_TARGET_CUID, text) || !SGUID::TryParse(text, target) || target.IsNULL())
        return std::nullopt;
    const auto found = objSys.TranslateCUIDs({target});
    const auto it = found.find(target);
    if (it == found.end()) {
        // A target found when the object was read that is still there stays (the
        // look-up may have failed); one deleted since goes.
        int32_t id = 0;
        if (object.GetPropLong(PropIds::SI_RELATION_TARGET_ID, id)) {
            const ConstInfoObjectPtr known = objSys.GetObject(static_cast<OBJECT_ID>(id), 1, 1, 0, 0);
            if (known && known->GetCUID() == target) return std::nullopt;
        }
        object.Props().RemovePropW(PropIds::SI_RELATION_TARGET_ID);
        return target;
    }
    object.SetPropLong(PropIds::SI_RELATION_TARGET_ID, static_cast<int32_t>(it->second), 0);
    return std::nullopt;
}

// False when the request could not be written.
bool RequestRelationsRefresh(IObjectSubsystem& objSys) {
    const ConstInfoObjectPtr ob = objSys.GetObject(kRelationsRefreshObject, 1, 1, 0, 0);
    if (!ob) {
        DEPLOY_ASSERT_MSG("", "CDeploy::LoadRelationships: object %1 not found; relationship refresh not requested",
                          kRelationsRefreshObject);
        return false;
    }
    InfoObjectPtr wob;
    objSys.GetWritableCopy(wob, ob);
    if (!wob) {
        DEPLOY_ASSERT_MSG("", "CDeploy::LoadRelationships: object %1 cannot be written; relationship refresh not requested",
                          kRelationsRefreshObject);
        return false;
    }
    wob->Props().SetPropBag(PropIds::SI_RELATIONS_REFRESH).clear();
    ConstInfoObjectPtr committed;
    objSys.Commit(committed, wob);
    DEPLOY_ASSERT(committed, "CDeploy::LoadRelationships: failed to commit object %1 with the relationship refresh",
                  kRelationsRefreshObject);
    return committed != nullptr;
}

}  // namespace

void CDeploy::LoadDefaultRelationships() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::LoadDefaultRelationships");
    if (m_deferredRelationshipObjects.empty()) {
        // A refresh request that an earlier start-up could not write.
        if (m_dueWork.relationsRefresh && !RequestRelationsRefresh(m_pSubsystemManager->GetObjSys())) m_unfinished.relationsRefresh = true;
        return;
    }

    if (m_pSubsystemManager->GetCluster().GetServers().size() > 1) {
        DEPLOY_TRACE(2, "Cannot make relationship default objects while running in a cluster");
        const InfoObjectPtr& first = m_deferredRelationshipObjects.front();
        LogRelationshipEvent(kResourceClusterRelationships, first ? first->GetName() : SWCharString());
        // What an earlier start-up left waiting keeps waiting.
        for (const InfoObjectPtr& ob : m_deferredRelationshipObjects) {
            const auto held = ob ? m_heldBack.find(ob->GetId()) : m_heldBack.end();
            if (held == m_heldBack.end() || !held->second.onlyWhenTargetExists) continue;
            ConstInfoObjectPtr rolledBack;
            m_pSubsystemManager->GetObjSys().Rollback(rolledBack, ob);
            m_unfinished.AddDefaultObject(ob->GetCUID(), PendingWork::Entry{held->second.fromVersion, held->second.waitingFor});
        }
        return;
    }

    DEPLOY_TRACE(0, "CDeploy::LoadRelationships: starting...");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    const bool recorded = EnsurePendingWorkRecorded();
    {
        CommitBracket bracket(m_pSubsystemManager->GetInfoStoreSys(), objSys);
        while (!m_deferredRelationshipObjects.empty()) {
            const InfoObjectPtr ob = m_deferredRelationshipObjects.front();
            m_deferredRelationshipObjects.pop_front();
            if (!ob) continue;
            const HeldBackInfo held = m_heldBack.count(ob->GetId()) ? m_heldBack.at(ob->GetId()) : HeldBackInfo{};
            // The target may be an object written after this one was read (a later
            // file, a plugin): resolve it now that every object exists.
            const std::optional<SGUID> missingTarget = ResolveTargetNow(objSys, *ob);
            if (missingTarget && held.onlyWhenTargetExists) {
                ConstInfoObjectPtr rolledBack;
                objSys.Rollback(rolledBack, ob);
                m_unfinished.AddDefaultObject(ob->GetCUID(), PendingWork::Entry{held.fromVersion, {*missingTarget}});
                continue;
            }
            if (missingTarget && !recorded) {
                // Nothing could record that it waits for its target: written now, it
                // would never be looked at again. Left unwritten, the next start-up
                // creates it and looks for the target then.
                DEPLOY_ASSERT_MSG("", "CDeploy::LoadRelationships: relationship object %1 (CUID %2) is left to the next start-up: its target %3 does not exist and the record of unfinished work could not be written",
                                  ob->GetName(), ob->GetCUID().ToString(), missingTarget->ToString());
                ConstInfoObjectPtr rolledBack;
                objSys.Rollback(rolledBack, ob);
                continue;
            }
            DEPLOY_TRACE(0, "CDeploy::LoadRelationships: setting relationship id=%1 name=%2..", ob->GetId(), ob->GetName());
            ConstInfoObjectPtr committed;
            objSys.Commit(committed, ob);
            DEPLOY_ASSERT(committed, "CDeploy::LoadRelationships: failed to commit relationship object id=%1 name=%2",
                          ob->GetId(), ob->GetName());
            if (missingTarget && committed) {
                m_unfinished.AddDefaultObject(ob->GetCUID(), PendingWork::Entry{held.fromVersion, {*missingTarget}});
            } else if (!committed && held.onlyWhenTargetExists) {
                m_unfinished.AddDefaultObject(ob->GetCUID(), PendingWork::Entry{held.fromVersion, {}});
            }
        }
    }
    if (!RequestRelationsRefresh(objSys)) m_unfinished.relationsRefresh = true;
    DEPLOY_TRACE(0, "CDeploy::LoadRelationships: finished...");
}

// ---- relationship arrays ------------------------------------------------------------------

namespace {

// One default object's relationship arrays being rewritten with object ids.
class RelationshipRewriter {
public:
    RelationshipRewriter(IObjectSubsystem& objSys, const CInfoObject& object) : m_objSys(objSys), m_object(object) {}

    // Rewrites relationship property `prop` (an array bag of `relationships`) onto `copy`.
    // Throws CWireObject::PropError when the array cannot be read; `copy` is then unchanged.
    void Rewrite(const CWireObject& relationships, PropId prop, CInfoObject& copy) {
        const CWireObject& source = relationships.GetPropBag(prop);
        int32_t total = 0;
        source.GetArrayTotal(total);
        if (total <= 0) return;
        total = ClampToPresentElements(source, prop, total);

        ResolveCuids(source, total);
        CWireObject rewritten;
        int32_t kept = 0;
        for (int32_t i = 1; i <= total; ++i) {
            if (std::optional<WireProp> element = RewriteElement(source, prop, i)) {
                rewritten.SetPropWireProp(CWireObject::ElementId(static_cast<uint32_t>(++kept)), *element);
            }
        }
        rewritten.SetPropLong(PropIds::SI_TOTAL, kept);

        const WireProp* old = copy.Props().GetPropWireProp(prop);
        const uint32_t flags = old != nullptr ? old->flags : relationships.GetPropWireProp(prop)->flags;
        copy.Props().RemovePropW(prop);
        copy.Props().SetPropBag(prop, flags) = std::move(rewritten);
    }

private:
    // A SI_TOTAL beyond the last element present would only name missing elements;
    // they are reported once instead of one by one (a damaged file may give any count).
    int32_t ClampToPresentElements(const CWireObject& source, PropId prop, int32_t total) const {
        int32_t last = 0;
        for (PropId id : source.GetPropertyIds()) {
            if (id > PropIds::ArrayElementBase && id - PropIds::ArrayElementBase <= static_cast<PropId>(total)) {
                last = static_cast<int32_t>(id - PropIds::ArrayElementBase);
            }
        }
        if (last < total) {
            DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Default object %1=%2 gives SI_TOTAL %3 for relationship %4, but its last element is %5 - skipping the missing ones.",
                              m_object.GetId(), m_object.GetName(), total, prop, last);
        }
        return last;
    }

    static bool CuidOf(const WireProp& value, SWCharString& out) {
        if (value.type() != PropType::String) return false;
        out = std::get<SWCharString>(value.value);
        return true;
    }

    // Translates every CUID of the array in one call.
    void ResolveCuids(const CWireObject& source, int32_t total) {
        std::set<SGUID> cuids;
        for (int32_t i = 1; i <= total; ++i) {
            const WireProp* element = source.GetPropWireProp(CWireObject::ElementId(static_cast<uint32_t>(i)));
            if (element == nullptr) continue;
            SWCharString text;
            if (element->type() == PropType::Bag) {
                const WireProp* target = std::get<WireProp::BagPtr>(element->value)->GetPropWireProp(PropIds::SI_ID);
                if (target == nullptr || !CuidOf(*target, text)) continue;
            } else if (!CuidOf(*element, text)) {
                continue;
            }
            SGUID cuid;
            if (SGUID::TryParse(text, cuid)) cuids.insert(cuid);
        }
        m_ids = cuids.empty() ? std::map<SGUID, OBJECT_ID>{} : m_objSys.TranslateCUIDs(cuids);
    }

    // The id of a reference (a Long id or a CUID text); none when the CUID names nothing.
    std::optional<OBJECT_ID> Resolve(const WireProp& reference) const {
        if (reference.type() == PropType::Long) return static_cast<OBJECT_ID>(std::get<int32_t>(reference.value));
        const SWCharString& text = std::get<SWCharString>(reference.value);
        SGUID cuid;
        if (SGUID::TryParse(text, cuid)) {
            const auto found = m_ids.find(cuid);
            if (found != m_ids.end()) return found->second;
        }
        DEPLOY_TRACE(0, "CDeploy::AddRelationshipsForDefaultObjects: Could not resolve CUID %1 for default object %2=%3 - skipping.",
                     text, m_object.GetId(), m_object.GetName());
        if (!cuid.IsNULL()) m_unresolved.insert(cuid);
        return std::nullopt;
    }

    static WireProp LongValue(OBJECT_ID id, uint32_t flags) {
        WireProp value;
        value.value = static_cast<int32_t>(id);
        value.flags = flags;
        return value;
    }

    // Element i rewritten with an id; none when it is dropped.
    std::optional<WireProp> RewriteElement(const CWireObject& source, PropId prop, int32_t i) const {
        const WireProp* element = source.GetPropWireProp(CWireObject::ElementId(static_cast<uint32_t>(i)));
        const PropType type = element != nullptr ? element->type() : PropType::Double;
        if (type == PropType::Long || type == PropType::String) {
            const std::optional<OBJECT_ID> id = Resolve(*element);
            if (!id) return std::nullopt;
            return LongValue(*id, element->flags);
        }
        if (type == PropType::Bag) {
            const CWireObject& edge = *std::get<WireProp::BagPtr>(element->value);
            const WireProp* target = edge.GetPropWireProp(PropIds::SI_ID);
            if (target == nullptr || (target->type() != PropType::Long && target->type() != PropType::String)) {
                DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Missing SI_ID on attributed edge for default object %1=%2 - skipping.",
                                  m_object.GetId(), m_object.GetName());
                return std::nullopt;
            }
            const std::optional<OBJECT_ID> id = Resolve(*target);
            if (!id) return std::nullopt;
            WireProp rewritten(*element);
            std::get<WireProp::BagPtr>(rewritten.value)->SetPropLong(PropIds::SI_ID, static_cast<int32_t>(*id), target->flags);
            return rewritten;
        }
        DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Default object %1=%2 has no id specified for relationship %3 in array element %4 - skipping it.",
                          m_object.GetId(), m_object.GetName(), prop, i);
        return std::nullopt;
    }

public:
    // The CUIDs that named no object; the array is written again once one does.
    const std::set<SGUID>& Unresolved() const { return m_unresolved; }

private:
    IObjectSubsystem& m_objSys;
    const CInfoObject& m_object;
    std::map<SGUID, OBJECT_ID> m_ids;
    mutable std::set<SGUID> m_unresolved;
};

SWCharString ObjectText(OBJECT_ID id) { return SWCharString::FromUInt(id); }

void ReportFailedRelationship(const char* format, OBJECT_ID id, const std::string& text) {
    DEPLOY_ASSERT_MSG("", format, id, text);
    LogRelationshipEvent(kResourceRelationshipFailed, ObjectText(id));
}

// A batch commit that throws instead of reporting failures costs every object of the batch.
std::set<OBJECT_ID> ReportFailedBatch(const char* format, const std::vector<InfoObjectPtr>& batch, const ISubsystem::Error& error) {
    std::set<OBJECT_ID> failed;
    for (const InfoObjectPtr& object : batch) {
        ReportFailedRelationship(format, object->GetId(), error.text());
        failed.insert(object->GetId());
    }
    return failed;
}

constexpr const char* kVerifiedFailure = "CDeploy::AddRelationshipsForDefaultObjects: Error adding default relationship for %1: %2";
constexpr const char* kUnverifiedFailure =
    "CDeploy::AddRelationshipsForDefaultObjects: Error adding non-verified default relationship for %1: %2";

// Both commits return the ids of the objects they could not write.
std::set<OBJECT_ID> CommitVerified(IInfoStoreSubsystem& infoStore, const std::vector<InfoObjectPtr>& batch) {
    std::vector<IInfoStoreSubsystem::CommitError> failures;
    try {
        infoStore.CommitBatch(batch, kVerifiedCommitOption, failures);
    } catch (const ISubsystem::Error& error) {
        return ReportFailedBatch(kVerifiedFailure, batch, error);
    }
    std::set<OBJECT_ID> failed;
    for (const IInfoStoreSubsystem::CommitError& failure : failures) {
        ReportFailedRelationship(kVerifiedFailure, failure.id, failure.text);
        failed.insert(failure.id);
    }
    return failed;
}

std::set<OBJECT_ID> CommitUnverified(IObjectSubsystem& objSys, const std::vector<InfoObjectPtr>& batch) {
    std::vector<CommitFailure> failures;
    try {
        if (objSys.CommitBatch(batch, failures)) return {};
    } catch (const ISubsystem::Error& error) {
        return ReportFailedBatch(kUnverifiedFailure, batch, error);
    }
    std::set<OBJECT_ID> failed;
    for (const CommitFailure& failure : failures) {
        ReportFailedRelationship(kUnverifiedFailure, failure.id, failure.text);
        failed.insert(failure.id);
    }
    return failed;
}

}  // namespace

void CDeploy::AddRelationshipsForDefaultObjects() {
    DEPLOY_TRACE(0, "CDeploy::Loading Default Object Relationships: starting...");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    // The verified objects would carry the per-object commit option 0x80000; the
    // host's batch commit has no per-object option, so it is not passed.
    std::vector<InfoObjectPtr> verified;
    std::vector<InfoObjectPtr> unverified;
    // How the relationships of each default object ended, for the record of unfinished work.
    std::map<OBJECT_ID, std::pair<const DeferredBag*, WorkOutcome>> outcomes;

    for (const DeferredBag& entry : m_deferredBags) {
        WorkOutcome* outcome = nullptr;
        if (entry.m_defaultObject) outcome = &(outcomes[entry.m_objectId] = {&entry, WorkOutcome{}}).second;
        try {
            const ConstInfoObjectPtr ob = objSys.GetObject(entry.m_objectId, 0, 1, 0, 0);
            if (!ob) {
                DEPLOY_TRACE(2, "CDeploy::AddRelationshipsForDefaultObjects: Default object %1 no longer exists - skipping its relationships.",
                             entry.m_objectId);
                continue;
            }
            CWireObject relationships;
            try {
                relationships.LoadURLA(entry.m_bagText);
            } catch (const CWireObject::PropError& error) {
                DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Unreadable relationships of default object %1=%2 - skipping them: %3",
                                  ob->GetId(), ob->GetName(), error.what());
                continue;
            }

            // The arrays are rewritten onto a copy first: an entry that asks for
            // it is written only when that changes the object.
            CInfoObject rewritten(*ob);
            RelationshipRewriter rewriter(objSys, *ob);
            for (PropId prop : relationships.GetPropertyIds()) {
                try {
                    rewriter.Rewrite(relationships, prop, rewritten);
                } catch (const CWireObject::PropError&) {
                    DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Error accessing property %1 for default object %2=%3 - skipping relationship update.",
                                      prop, ob->GetId(), ob->GetName());
                }
            }
            if (entry.m_onlyWhenDifferent && rewritten.Props() == ob->Props()) continue;

            InfoObjectPtr wob;
            objSys.GetWritableCopy(wob, ob);
            if (!wob) {
                DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Default object %1=%2 cannot be written - skipping its relationships.",
                                  ob->GetId(), ob->GetName());
                if (outcome) outcome->failed = true;
                continue;
            }
            for (PropId prop : relationships.GetPropertyIds()) {
                if (const WireProp* value = rewritten.Props().GetPropWireProp(prop)) wob->Props().SetPropWireProp(prop, *value);
            }
            if (outcome) outcome->waitingFor = rewriter.Unresolved();
            // The last write of a default object this start-up makes for it: the
            // mark of unfinished work goes with it (it is recorded elsewhere),
            // unless settling the object failed (the mark then has it settled again).
            if (!m_unsettled.count(wob->GetId()) && EnsurePendingWorkRecorded()) wob->Props().RemovePropW(PropIds::SI_DEPLOYMENT_PENDING);
            (entry.m_verified ? verified : unverified).push_back(wob);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Error preparing relationships of default object %1: %2",
                              entry.m_objectId, error.text());
            if (outcome) outcome->failed = true;
        }
    }

    std::set<OBJECT_ID> failed;
    if (!verified.empty()) failed = CommitVerified(m_pSubsystemManager->GetInfoStoreSys(), verified);
    if (!unverified.empty()) failed.merge(CommitUnverified(objSys, unverified));
    for (auto& [id, result] : outcomes) {
        auto& [entry, outcome] = result;
        if (failed.count(id)) outcome.failed = true;
        NoteUnfinished(entry->m_defaultObject->first, entry->m_defaultObject->second, outcome);
    }

    m_deferredBags.clear();
    DEPLOY_TRACE(0, "CDeploy::Loading Default Object Relationships: finished...");
}
