// Default object post-processing: once the plugins are loaded, settle the types
// and parents of the default objects created from files, delete those that
// cannot stay, and later give them (and the built-in objects) their rights.
#include "deploy.h"

#include "defobjects.h"
#include "defrights.h"
#include "foundation/assertion.h"
#include "foundation/trace.h"

#include <optional>

namespace {

constexpr ObjectType kUserType = 19;

// The built-in groups 1 and 2 by CUID, and the roles that new default objects
// give them unless the object's file names rights for them.
constexpr const char* kEveryoneGroupCuid = "AWiHvq39Xe9FtwJZUWJ31h0";
constexpr const char* kAdministratorsGroupCuid = "AS3BN0tYDc5DtiS5dx5ehNg";
constexpr OBJECT_ID kEveryoneGroupId = 1;
constexpr OBJECT_ID kAdministratorsGroupId = 2;
constexpr const char* kEveryoneDefaultRole = "Acagufm667pEuwpfj0zYpaQ";
constexpr const char* kAdministratorsDefaultRole = "AVog52Tl72ZGvIReeqKndUA";

// Adds the default role for a group unless the record already names the group,
// by id or by CUID.
void AddDefaultGroupRole(CDeploy::DefObjPostProcessingInfo& record, OBJECT_ID groupId, const char* groupCuid,
                         const char* role) {
    const SWCharString cuid(groupCuid);
    if (record.m_rightsById.count(groupId) != 0 || record.m_rightsByCuid.count(cuid) != 0) return;
    record.m_rightsByCuid[cuid].m_roles.insert(SWCharString(role));
}

// The object with a CUID given as text; none when the text is no CUID or names nothing.
std::optional<OBJECT_ID> FindByCuid(IObjectSubsystem& objSys, const SWCharString& cuidText) {
    if (!SGUID::IsValidText(cuidText)) return std::nullopt;
    const std::vector<ConstInfoObjectPtr> found =
        objSys.QueryObjects(QueryArgs{QueryFields::ByCuid, 2, cuidText, 1, 0});
    if (found.empty() || !found.front()) return std::nullopt;
    return found.front()->GetId();
}

}  // namespace

void CDeploy::DeleteWithDescendants(OBJECT_ID id) {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    const std::set<OBJECT_ID> descendants = objSys.CollectDescendants(id);
    std::string errorinfo;
    if (!objSys.DeleteObjects(descendants, errorinfo)) {
        DEPLOY_ASSERT_MSG("m_pSubsystemManager->GetObjSys().DeleteObjects( descendants, errorinfo )",
                          "CDeploy::DeleteWithDescendants: Could not delete object %1 and its %2 descendants: %3", id,
                          descendants.empty() ? 0 : descendants.size() - 1, errorinfo);
    }
}

// ---- types and parents ----------------------------------------------------------------

namespace {

// The type a record settles to: SI_OBTYPE | type of SI_PROGID | type of SI_KIND.
// Throws ISubsystem::Error when a ProgID or kind is unknown or the given types disagree.
ObjectType SettleType(CDeploy& deploy, const CDeploy::DefObjPostProcessingInfo& record) {
    const ObjectType t1 = record.m_type;
    const ObjectType t2 = record.m_progId.empty() ? 0 : deploy.GetTypeByProgId(record.m_progId);
    const ObjectType t3 = record.m_kind.empty() ? 0 : deploy.GetTypeByKind(record.m_kind);
    const ObjectType settled = static_cast<ObjectType>(t1 | t2 | t3);

    const bool hasT1 = t1 != 0;
    const bool hasT2 = !record.m_progId.empty();
    const bool hasT3 = !record.m_kind.empty();
    const bool consistent = (!hasT1 || t1 == settled) && (!hasT2 || t2 == settled) && (!hasT3 || t3 == settled);
    if (consistent) return settled;

    std::string message = "Inconsistent types specified for default object:";
    if (hasT1) message += " SI_OBTYPE";
    if (hasT2) message += " SI_PROGID";
    if (hasT3) message += " SI_KIND";
    throw ISubsystem::Error(ErrorNumbers::BadDefaultObject, 3, message);
}

}  // namespace

// A default object that may stay, with the type and parent it settles to.
struct CDeploy::Settlement {
    const DefObjPostProcessingInfo* record = nullptr;
    ConstInfoObjectPtr object;
    ObjectType type = 0;
    SWCharString parentCuid;  // the parent, when given by CUID
};

void CDeploy::UpdateObjectTypesAndParent() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::UpdateObjectTypesAndParent");
    DEPLOY_TRACE(0, "CDeploy::UpdateObjectTypesAndParent: Processing %1 dfo objects", m_postProcessing.size());
    // First the objects that cannot stay are deleted, then the others are written:
    // the work recorded before the first write then names only objects that stay.
    std::vector<Settlement> staying;
    staying.reserve(m_postProcessing.size());
    bool deletedAny = false;
    for (const DefObjPostProcessingInfo& record : m_postProcessing) {
        try {
            if (std::optional<Settlement> settlement = VetDefaultObject(record)) staying.push_back(std::move(*settlement));
            else deletedAny = true;
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Caught exception while writing default object: %1",
                              SFormat("%1 (default object %2, CUID %3)", error.text(), record.m_objectId, record.m_cuid.ToString()));
        }
    }
    for (Settlement& settlement : staying) {
        try {
            // An object below one deleted above went with it.
            if (deletedAny && !(settlement.object = m_pSubsystemManager->GetObjSys().GetObject(settlement.record->m_objectId, 1, 1, 0, 0))) {
                DEPLOY_TRACE(0, "CDeploy::UpdateObjectTypesAndParent: Default object %1 was deleted with an object above it.",
                             settlement.record->m_objectId);
                m_startedWork.defaultObjects.erase(settlement.record->m_cuid);
                continue;
            }
            WriteSettledObject(settlement);
        } catch (const ISubsystem::Error& error) {
            m_unsettled.insert(settlement.record->m_objectId);
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Caught exception while writing default object: %1",
                              SFormat("%1 (default object %2, CUID %3)", error.text(), settlement.record->m_objectId,
                                      settlement.record->m_cuid.ToString()));
        }
    }
    // Root folders placed by CUID have their parents now, and deleted objects are
    // above none: the type graph's view of what lies above each root folder follows.
    if (!m_postProcessing.empty()) RecordRootFolderAncestors();
}

std::optional<CDeploy::Settlement> CDeploy::VetDefaultObject(const DefObjPostProcessingInfo& record) {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    auto gone = [&] {
        m_startedWork.defaultObjects.erase(record.m_cuid);
        return std::nullopt;
    };
    const ConstInfoObjectPtr ob = objSys.GetObject(record.m_objectId, 1, 1, 0, 0);
    if (!ob) {
        DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Default object ID %1 was not found during post processing.",
                          record.m_objectId);
        return gone();
    }
    const OBJECT_ID id = ob->GetId();
    DEPLOY_TRACE(0, "CDeploy::UpdateObjectTypesAndParent: Post-processing default object [%1] %2", id, ob->GetName());

    // Parent: by id, or by CUID (resolved when the object is written).
    Settlement settlement{&record, ob, 0, {}};
    if (ob->GetParent() != 0) {
        if (!objSys.GetObject(ob->GetParent(), 1, 1, 0, 0)) {
            DEPLOY_ASSERT_MSG("", "CDeploy: Parent object ID %1, needed by default object [%2] %3, could not be found", ob->GetParent(),
                              id, ob->GetName());
            DEPLOY_TRACE(0, "CDeploy::UpdateObjectTypesAndParent: Object %1 and descendants will be deleted because its parent doesn't exist",
                         id);
            DeleteWithDescendants(id);
            return gone();
        }
    } else if (!ob->GetPropString(PropIds::SI_PARENT_CUID, settlement.parentCuid) || settlement.parentCuid.empty()) {
        DEPLOY_ASSERT_MSG("", "CDeploy: Default object %1 had no parent or CUID.", id);
        DeleteWithDescendants(id);
        return gone();
    }

    // Type.
    try {
        settlement.type = SettleType(*this, record);
        if (!record.m_newObject && ob->GetType() != 0 && settlement.type != ob->GetType()) {
            throw ISubsystem::Error(ErrorNumbers::BadDefaultObject, 3,
                                    SFormat("the file gives type %1, the repository object is of type %2", settlement.type, ob->GetType()));
        }
    } catch (const ISubsystem::Error& error) {
        DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Exception caught while getting/checking object type, error msg:%1",
                          error.text());
        if (record.m_newObject || ob->GetType() == 0) {
            DEPLOY_TRACE(0, "CDeploy::UpdateObjectTypesAndParent: Default (dfo) object %1 will be deleted (plugin unavailable).", id);
            DeleteWithDescendants(id);
            return gone();
        }
        // A newer file cannot turn an existing object into another type: deleting
        // it would take everything below it along.
        DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Default object [%1] %2 (CUID %3) keeps its type %4; the type change of its file is refused.",
                          id, ob->GetName(), ob->GetCUID().ToString(), ob->GetType());
        settlement.type = ob->GetType();
    }
    return settlement;
}

void CDeploy::WriteSettledObject(const Settlement& settlement) {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    const CInfoObject& ob = *settlement.object;
    const OBJECT_ID id = ob.GetId();
    InfoObjectPtr wob;  // the writable copy, rolled back if an error leaves it behind
    try {
        objSys.GetWritableCopy(wob, settlement.object);
        if (!wob) {
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Failed to update object to write access. Default object [%1] %2 (CUID %3) is settled at the next start.",
                              id, ob.GetName(), ob.GetCUID().ToString());
            m_unsettled.insert(id);
            return;
        }
        wob->SetType(settlement.type);
        // The mark that says the object is not finished goes with this commit, once
        // the work still to do for it is recorded elsewhere.
        if (EnsurePendingWorkRecorded()) wob->Props().RemovePropW(PropIds::SI_DEPLOYMENT_PENDING);
        if (settlement.type == kUserType) m_newObjects.insert(id);

        DEPLOY_TRACE(0, "CDeploy::UpdateObjectTypesAndParent: Stripping off SI_KIND and SI_PROGID");
        wob->Props().RemovePropW(PropIds::SI_KIND);
        wob->Props().RemovePropW(PropIds::SI_PROGID);

        if (!settlement.parentCuid.empty()) {
            const std::optional<OBJECT_ID> parent = FindByCuid(objSys, settlement.parentCuid);
            if (!parent) {
                DEPLOY_ASSERT_MSG("", "CDeploy: Default object %1 specified parent with CUID %2, but no such object could be found", id,
                                  settlement.parentCuid);
                ConstInfoObjectPtr rolledBack;
                objSys.Rollback(rolledBack, wob);
                wob.reset();
                if (!rolledBack) {
                    DEPLOY_ASSERT_MSG("ob = m_pSubsystemManager->GetObjSys().Rollback(wob)",
                                      "CDeploy::UpdateObjectTypesAndParent: Could not roll back default object %1", id);
                }
                DeleteWithDescendants(id);
                m_startedWork.defaultObjects.erase(settlement.record->m_cuid);
                return;
            }
            wob->SetParent(*parent);
            if (!wob->Props().RemovePropW(PropIds::SI_PARENT_CUID)) {
                DEPLOY_ASSERT_MSG("wob->RemoveLocal(WP_SI_PARENT_CUID_N)", "CDeploy::UpdateObjectTypesAndParent: default object %1", id);
            }
        }

        ConstInfoObjectPtr committed;
        objSys.Commit(committed, wob);
        wob.reset();
        if (!committed) {
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateObjectTypesAndParent: Failed to commit modified object. Default object [%1] %2 (CUID %3) is settled at the next start.",
                              id, ob.GetName(), ob.GetCUID().ToString());
            m_unsettled.insert(id);
        }
    } catch (const ISubsystem::Error&) {
        if (wob) {
            // Do not leave a writable copy open behind a failed step.
            ConstInfoObjectPtr rolledBack;
            try {
                objSys.Rollback(rolledBack, wob);
            } catch (const ISubsystem::Error&) {
            }
        }
        throw;
    }
}

// ---- rights ---------------------------------------------------------------------------

void CDeploy::ApplyBuiltInRights(OBJECT_ID id, const ConstInfoObjectPtr& object, bool redo, WorkOutcome* outcome) {
    if (!object) {
        DEPLOY_ASSERT_MSG("", "CDeploy: Hardcoded default object id %1 apparently doesn't exist?", id);
        return;
    }
    DEPLOY_TRACE(0, "CDeploy: Processing hardcoded default object id: %1, name: %2, type: %3", object->GetId(),
                 object->GetName(), object->GetType());
    if ((object->GetFlags() & ObjectFlags::HasAcl) != 0 && !redo) {
        DEPLOY_TRACE(0, "CDeploy: No need to set rights on hardcoded default object %1 (ACL exists)", object->GetId());
        return;
    }
    PrincipalToRightsMap rights;
    DefaultRights(this, object->GetId(), rights, object->IsPluginObject());
    for (const auto& [principal, roleAndRights] : rights) {
        SetRoleAndRightsHelper(principal, roleAndRights, *object, outcome);
    }
}

void CDeploy::UpdateDefaultObjectRights() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::UpdateDefaultObjectRights");
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    // Rights an earlier start-up could not set because an object they name did not
    // exist are set now if it does; first, so that rights of a newer file of the
    // same object, set below, win over them.
    const bool recorded = EnsurePendingWorkRecorded();
    const std::set<SGUID> nowExisting = WaitedForThatExist();
    RedoWaitingWork(nowExisting);

    // The compiled-in rights carry no mark of their own: only the record of
    // unfinished work tells the next start-up that they are not all set. Without
    // it (the server object that holds it could not be created or written) they
    // are left whole to the next start-up, which sets them on every built-in
    // object that has no access list yet; what was due or waiting stays so.
    if (!recorded)
        DEPLOY_ASSERT_MSG("", "CDeploy::UpdateDefaultObjectRights: The rights of the built-in objects are left to the next start-up: "
                              "the record of unfinished work could not be written on object %1",
                          PendingWork::kHolder);
    for (const DefaultObjectRow& row : g_obs) {
        if (row.id == 0) continue;
        const auto waiting = m_waitingWork.builtIns.find(row.id);
        const bool waits = waiting != m_waitingWork.builtIns.end();
        if (!recorded) {
            if (m_dueWork.builtIns.count(row.id) || m_createdBuiltIns.count(row.id)) m_unfinished.AddBuiltIn(row.id, {});
            else if (waits) m_unfinished.AddBuiltIn(row.id, waiting->second);
            continue;
        }
        // An access list keeps the compiled-in rights from being set again, unless
        // the start-up that set them did not finish.
        const bool redo = m_dueWork.builtIns.count(row.id) != 0 || (waits && IsDue(waiting->second.waitingFor, waiting->second.waitingForKinds, nowExisting));
        WorkOutcome outcome;
        try {
            ApplyBuiltInRights(row.id, objSys.GetObject(row.id, 1, 1, 0, 0), redo, &outcome);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateDefaultObjectRights: Could not set rights on hardcoded default object %1: %2",
                              row.id, error.text());
            outcome.failed = true;
        }
        if (!outcome.Finished()) m_unfinished.AddBuiltIn(row.id, outcome.AsEntry(0));
        else if (waits && !redo) m_unfinished.AddBuiltIn(row.id, waiting->second);
    }

    for (const DefObjPostProcessingInfo& record : m_postProcessing) {
        WorkOutcome outcome;
        try {
            const ConstInfoObjectPtr ob = objSys.GetObject(record.m_objectId, 1, 1, 0, 0);
            if (!ob) {
                DEPLOY_TRACE(0, "CDeploy::UpdateDefaultObjectRights: Default object ID %1 was not found, cannot set rights.",
                             record.m_objectId);
                continue;
            }
            DEPLOY_TRACE(0, "CDeploy::UpdateDefaultObjectRights: Setting rights for default object [%1] %2", ob->GetId(),
                         ob->GetName());
            SetDefObjRoleAndRights(*ob, record, &outcome);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::UpdateDefaultObjectRights: Could not set rights on default object %1 (CUID %2): %3",
                              record.m_objectId, record.m_cuid.ToString(), error.text());
            outcome.failed = true;
        }
        NoteUnfinished(record.m_cuid, record.m_fromVersion, outcome);
    }
}

void CDeploy::AddDefaultGroupRoles(DefObjPostProcessingInfo& record) {
    if (!record.m_newObject && !record.m_replacesRights) return;
    AddDefaultGroupRole(record, kEveryoneGroupId, kEveryoneGroupCuid, kEveryoneDefaultRole);
    AddDefaultGroupRole(record, kAdministratorsGroupId, kAdministratorsGroupCuid, kAdministratorsDefaultRole);
}

void CDeploy::SetDefObjRoleAndRights(const CInfoObject& object, DefObjPostProcessingInfo record, WorkOutcome* outcome) {
    if (record.m_replacesRights) {
        // Nothing is set on an access list that could not be emptied: the
        // object stays due, and the next start-up gives its rights anew.
        try {
            m_pSubsystemManager->GetSecuritySys().ClearAccessList(object.GetId());
            DEPLOY_TRACE(0, "CDeploy::SetDefObjRoleAndRights: The file of default object [%1] %2 gives its rights anew; its access list was emptied",
                         object.GetId(), object.GetName());
        } catch (const ISubsystem::Error& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::SetDefObjRoleAndRights: Could not empty the access list of default object %1 (CUID %2): %3",
                              object.GetId(), object.GetCUID().ToString(), error.text());
            if (outcome) outcome->failed = true;
            return;
        }
    }
    AddDefaultGroupRoles(record);

    for (const auto& [principal, roleAndRights] : record.m_rightsById) {
        SetRoleAndRightsHelper(principal, roleAndRights, object, outcome);
    }

    if (record.m_rightsByCuid.empty()) return;
    std::set<SGUID> cuids;
    for (const auto& [cuidText, roleAndRights] : record.m_rightsByCuid) {
        SGUID cuid;
        if (SGUID::TryParse(cuidText, cuid)) cuids.insert(cuid);
    }
    const std::map<SGUID, OBJECT_ID> ids = cuids.empty() ? std::map<SGUID, OBJECT_ID>{}
                                                         : m_pSubsystemManager->GetObjSys().TranslateCUIDs(cuids);
    for (const auto& [cuidText, roleAndRights] : record.m_rightsByCuid) {
        SGUID cuid;
        const auto found = SGUID::TryParse(cuidText, cuid) ? ids.find(cuid) : ids.end();
        if (found == ids.end()) {
            DEPLOY_ASSERT_MSG("", "CDeploy::SetDefObjRoleAndRights: could not find ID corresponding to CUID%1", cuidText);
            // Set once an object has the CUID (a principal of a file added later).
            if (outcome && !cuid.IsNULL()) outcome->WaitFor(cuid);
            continue;
        }
        DEPLOY_TRACE(0, "CDeploy::SetDefObjRoleAndRights: found ID %1 coresponding to CUID %2", found->second, cuidText);
        SetRoleAndRightsHelper(found->second, roleAndRights, object, outcome);
    }
}
