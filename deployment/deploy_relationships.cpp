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

void RequestRelationsRefresh(IObjectSubsystem& objSys) {
    const ConstInfoObjectPtr ob = objSys.GetObject(kRelationsRefreshObject, 1, 1, 0, 0);
    if (!ob) {
        DEPLOY_ASSERT_MSG("", "CDeploy::LoadRelationships: object %1 not found; relationship refresh not requested",
                          kRelationsRefreshObject);
        return;
    }
    InfoObjectPtr wob;
    objSys.GetWritableCopy(wob, ob);
    if (!wob) {
        DEPLOY_ASSERT_MSG("", "CDeploy::LoadRelationships: object %1 cannot be written; relationship refresh not requested",
                          kRelationsRefreshObject);
        return;
    }
    wob->Props().SetPropBag(PropIds::SI_RELATIONS_REFRESH).clear();
    ConstInfoObjectPtr committed;
    objSys.Commit(committed, wob);
    DEPLOY_ASSERT(committed, "CDeploy::LoadRelationships: failed to commit object %1 with the relationship refresh",
                  kRelationsRefreshObject);
}

}  // namespace

void CDeploy::LoadDefaultRelationships() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::LoadDefaultRelationships");
    if (m_deferredRelationshipObjects.empty()) return;

    if (m_pSubsystemManager->GetCluster().GetServers().size() > 1) {
        DEPLOY_TRACE(2, "Cannot make relationship default objects while running in a cluster");
        const InfoObjectPtr& first = m_deferredRelationshipObjects.front();
        LogRelationshipEvent(kResourceClusterRelationships, first ? first->GetName() : SWCharString());
        return;
    }

    DEPLOY_TRACE(0, "CDeploy::LoadRelationships: starting...");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    {
        CommitBracket bracket(m_pSubsystemManager->GetInfoStoreSys(), objSys);
        while (!m_deferredRelationshipObjects.empty()) {
            const InfoObjectPtr ob = m_deferredRelationshipObjects.front();
            m_deferredRelationshipObjects.pop_front();
            if (!ob) continue;
            DEPLOY_TRACE(0, "CDeploy::LoadRelationships: setting relationship id=%1 name=%2..", ob->GetId(), ob->GetName());
            ConstInfoObjectPtr committed;
            objSys.Commit(committed, ob);
            DEPLOY_ASSERT(committed, "CDeploy::LoadRelationships: failed to commit relationship object id=%1 name=%2",
                          ob->GetId(), ob->GetName());
        }
    }
    RequestRelationsRefresh(objSys);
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

    IObjectSubsystem& m_objSys;
    const CInfoObject& m_object;
    std::map<SGUID, OBJECT_ID> m_ids;
};

SWCharString ObjectText(OBJECT_ID id) { return SWCharString::FromUInt(id); }

void ReportFailedRelationship(const char* format, OBJECT_ID id, const std::string& text) {
    DEPLOY_ASSERT_MSG("", format, id, text);
    LogRelationshipEvent(kResourceRelationshipFailed, ObjectText(id));
}

// A batch commit that throws instead of reporting failures costs every object of the batch.
void ReportFailedBatch(const char* format, const std::vector<InfoObjectPtr>& batch, const ISubsystem::Error& error) {
    for (const InfoObjectPtr& object : batch) ReportFailedRelationship(format, object->GetId(), error.text());
}

constexpr const char* kVerifiedFailure = "CDeploy::AddRelationshipsForDefaultObjects: Error adding default relationship for %1: %2";
constexpr const char* kUnverifiedFailure =
    "CDeploy::AddRelationshipsForDefaultObjects: Error adding non-verified default relationship for %1: %2";

void CommitVerified(IInfoStoreSubsystem& infoStore, const std::vector<InfoObjectPtr>& batch) {
    std::vector<IInfoStoreSubsystem::CommitError> failures;
    try {
        infoStore.CommitBatch(batch, kVerifiedCommitOption, failures);
    } catch (const ISubsystem::Error& error) {
        ReportFailedBatch(kVerifiedFailure, batch, error);
        return;
    }
    for (const IInfoStoreSubsystem::CommitError& failure : failures) {
        ReportFailedRelationship(kVerifiedFailure, failure.id, failure.text);
    }
}

void CommitUnverified(IObjectSubsystem& objSys, const std::vector<InfoObjectPtr>& batch) {
    std::vector<CommitFailure> failures;
    try {
        if (objSys.CommitBatch(batch, failures)) return;
    } catch (const ISubsystem::Error& error) {
        ReportFailedBatch(kUnverifiedFailure, batch, error);
        return;
    }
    for (const CommitFailure& failure : failures) ReportFailedRelationship(kUnverifiedFailure, failure.id, failure.text);
}

}  // namespace

void CDeploy::AddRelationshipsForDefaultObjects() {
    DEPLOY_TRACE(0, "CDeploy::Loading Default Object Relationships: starting...");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    // The verified objects would carry the per-object commit option 0x80000; the
    // host's batch commit has no per-object option, so it is not passed.
    std::vector<InfoObjectPtr> verified;
    std::vector<InfoObjectPtr> unverified;

    for (const DeferredBag& entry : m_deferredBags) {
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
                continue;
            }
            for (PropId prop : relationships.GetPropertyIds()) {
                if (const WireProp* value = rewritten.Props().GetPropWireProp(prop)) wob->Props().SetPropWireProp(prop, *value);
            }
            (entry.m_verified ? verified : unverified).push_back(wob);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::AddRelationshipsForDefaultObjects: Error preparing relationships of default object %1: %2",
                              entry.m_objectId, error.text());
        }
    }

    if (!verified.empty()) CommitVerified(m_pSubsystemManager->GetInfoStoreSys(), verified);
    if (!unverified.empty()) CommitUnverified(objSys, unverified);

    m_deferredBags.clear();
    DEPLOY_TRACE(0, "CDeploy::Loading Default Object Relationships: finished...");
}
