// Rights and roles queries: which rights, limits, system rights and role rights
// apply to an object, and writing one principal's roles and rights onto an object.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"
#include "pluginrights.h"

namespace {

constexpr ObjectType kServerObjectType = 13;
constexpr ObjectType kFolderType = 1;
// Role whose role rights HasCustomRights and GetApplicableRights add to the plain rights of a
// type.
constexpr int32_t kDefaultRoleId = 5;
// A type whose ProgID is among the child types brings along the ProgID of a
// companion type: user groups (20) bring users (19), type 17 brings type 16.
constexpr std::pair<ObjectType, ObjectType> kCompanionTypes[] = {{20, 19}, {17, 16}};

// Throws ObjectNotFound with the caller's text instead of returning null, so callers can
// dereference the result directly.
ConstInfoObjectPtr FetchObject(ISubsystemManager& manager, OBJECT_ID id, const char* missingText) {
    ConstInfoObjectPtr object = manager.GetObjSys().GetObject(id, 1, 1, 0, 0);
    if (!object) throw HostErrors::ObjectNotFound(id, missingText);
    return object;
}

}  // namespace

// Because of the test order, an object that is both a system and an application object gets the
// system folder ProgID. Every other object gets the info objects folder ProgID.
SWCharString CDeploy::SystemFolderProgId(const CInfoObject& object) {
    if (object.IsSystemObject()) return u"KorvaVeltrane.SystemObjectsFolder";
    if (object.IsApplicationObject()) return u"KorvaVeltrane.AppObjectsFolder";
    return u"KorvaVeltrane.InfoObjectsFolder";
}

// A ProgID counts as having custom rights when its type declares any rights, any rights for role
// kDefaultRoleId, or any limits. All three lists merge into one set, and a ProgID that does not
// resolve to a type gives false.
bool CDeploy::HasCustomRights(const SWCharString& progId) {
    ObjectType type = 0;
    try {
        type = GetTypeByProgId(progId);
    } catch (const ISubsystem::Error& error) {
        DEPLOY_TRACE(2, "CDeploy::HasCustomRights: %1", error.text());
        return false;
    }
    RightInfoSet rights;
    GetRightsList(type, rights);
    GetRoleRightsList(type, kDefaultRoleId, rights);
    GetLimitsList(type, rights);
    return !rights.empty();
}

// Role id N selects element "N" of the plugin's roles bag. Every failure only traces and leaves
// out as it was.
void CDeploy::GetRoleRightsList(ObjectType type, int32_t roleId, RightInfoSet& out) {
    PluginInfoPtr info;
    try {
        GetPluginInfo(-1, type, info, false);
    } catch (const ISubsystem::Error& error) {
        DEPLOY_TRACE(0, "CDeploy::GetRoleRightsList: No plugin information for obtype %1: %2", type, error.text());
        return;
    }
    if (!info || !info->m_rolesBag) {
        DEPLOY_TRACE(0, "CDeploy::GetRoleRightsList: No custom role infomation for obtype %1", type);
        return;
    }
    try {
        // Elements of an array are named "1", "2", ...: no role id below 1 can be listed.
        if (roleId < 1) throw CWireObject::PropError(0, "role id out of range");
        // A missing element, or a role without SI_ROLE_RIGHTS, throws PropError, which is caught
        // below.
        const CWireObject& role = info->m_rolesBag->GetPropBag(CWireObject::ElementId(static_cast<uint32_t>(roleId)));
        GetRightsFromBag(role.GetPropBag(PropIds::SI_ROLE_RIGHTS), type, IsTypeIndependentPlugin(*info), out);
    } catch (const CWireObject::PropError&) {
        DEPLOY_TRACE(0, "CDeploy::GetRoleRightsList: could not get set of rights for role id: %1 on object type: %2", roleId, type);
    }
}

// Throws when the object cannot be fetched, and adds nothing when its type has no plugin info.
// Otherwise it adds the object's system folder ProgID and its plugin ProgID, then, for non-leaf
// plugins, each allowed child type that HasCustomRights accepts.
void CDeploy::ProgIdsWithCustomRights(OBJECT_ID objectId, ProgIdSet& out) {
    ConstInfoObjectPtr object =
        FetchObject(*m_pSubsystemManager, objectId, "Cannot retrieve custom rights, object has been deleted");
    PluginInfoPtr info;
    GetPluginInfo(-1, object->GetType(), info, false);
    if (!info) return;

    out.insert(SWCharStringCI(SystemFolderProgId(*object)));
    out.insert(SWCharStringCI(info->m_progId));
    // For a leaf plugin, child types are not consulted.
    if (info->m_isLeaf) return;

    ProgIdSet children;
    GetAllowedChildTypes(objectId, info->m_progId, children);
    for (const SWCharStringCI& child : children)
        if (HasCustomRights(child.str())) out.insert(child);
}

void CDeploy::GetApplicableRights(OBJECT_ID objectId, ProgIdSet& progIds, std::map<ObjectType, RightInfoSet>& rights,
                                  std::map<ObjectType, RightInfoSet>& limits) {
    ConstInfoObjectPtr object = FetchObject(*m_pSubsystemManager, objectId, "Object not found; can't get applicable rights");
    // An object of kServerObjectType is looked up with the plugin info of kFolderType (13 becomes
    // 1); every other type is used as it is.
    const ObjectType type = object->GetType() == kServerObjectType ? kFolderType : object->GetType();
    PluginInfoPtr info;
    GetPluginInfo(-1, type, info, false);
    if (!info) return;

    // Only non-leaf objects get the rights, role rights and limits of their system folder type,
    // keyed under that folder type.
    if (!info->m_isLeaf) {
        const ObjectType folderType = GetTypeByProgId(SystemFolderProgId(*object));
        GetRightsList(folderType, rights[folderType]);
        GetRoleRightsList(folderType, kDefaultRoleId, rights[folderType]);
        GetLimitsList(folderType, limits[folderType]);
    }

    // The set starts with the object's own ProgID. For non-leaf plugins it then gains the allowed
    // child types, followed by their companions.
    ProgIdSet considered{SWCharStringCI(info->m_progId)};
    if (!info->m_isLeaf) {
        GetAllowedChildTypes(objectId, info->m_progId, considered);
        for (const auto& [present, companion] : kCompanionTypes) {
            auto presentProgId = m_pluginInfoMaps.m_ProgId_ObjectType.LookupB(present);
            auto companionProgId = m_pluginInfoMaps.m_ProgId_ObjectType.LookupB(companion);
            // For example, if type 20's ProgID is among the children and type 19 has a mapped
            // ProgID, type 19's ProgID is added too.
            if (presentProgId && companionProgId && considered.count(*presentProgId)) considered.insert(*companionProgId);
        }
    }

    for (const SWCharStringCI& progId : considered) {
        // An error from GetTypeByProgId leaves this method, while rights and limits keep the
        // entries already read.
        const ObjectType considerType = GetTypeByProgId(progId.str());
        GetLimitsList(considerType, limits[considerType]);
        GetRightsList(considerType, rights[considerType]);
        GetRoleRightsList(considerType, kDefaultRoleId, rights[considerType]);
    }
    // progIds receives every considered ProgID, but not the system folder ProgID read above.
    progIds.insert(considered.begin(), considered.end());
}

// Flattens the per-type maps into two sets, dropping the type keys and the ProgIDs.
void CDeploy::GetApplicableRightsLists(OBJECT_ID objectId, RightInfoSet& rights, RightInfoSet& limits) {
    ProgIdSet progIds;
    std::map<ObjectType, RightInfoSet> rightsByType;
    std::map<ObjectType, RightInfoSet> limitsByType;
    GetApplicableRights(objectId, progIds, rightsByType, limitsByType);
    for (const auto& [type, set] : rightsByType) rights.insert(set.begin(), set.end());
    for (const auto& [type, set] : limitsByType) limits.insert(set.begin(), set.end());
}

// System rights come from SI_SYSTEM_RIGHTS of the system folder plugin matching the object. They
// are read as type independent, so their ids are not combined with the folder type.
void CDeploy::GetSystemRights(OBJECT_ID objectId, RightInfoSet& out) {
    ConstInfoObjectPtr object = FetchObject(*m_pSubsystemManager, objectId, "CDeploy::GetSystemRights: Cannot find requested object");
    const ObjectType folderType = GetTypeByProgId(SystemFolderProgId(*object));
    PluginInfoPtr info;
    GetPluginInfo(-1, folderType, info, false);
    if (!info || !info->m_wholeBag) {
        DEPLOY_ASSERT_MSG("", "CDeploy::GetSystemRights: No system rights for object type %1 (object %2)", folderType, objectId);
        return;
    }
    try {
        GetRightsFromBag(info->m_wholeBag->GetPropBag(PropIds::SI_SYSTEM_RIGHTS), folderType, true, out);
    } catch (const CWireObject::PropError& error) {
        DEPLOY_TRACE(0, "GetSystemRights: Error reading property bag id=%1, name=%2", error.id(), CWireObject::PropertyName(error.id()));
    }
}

// Unlike GetApplicableRights, a failure while collecting ProgIDs is swallowed, so out may stay
// empty or cover only the ProgIDs inserted before the throw. Each ProgID that resolves adds role
// roleId's rights, and one that does not is skipped.
void CDeploy::GetRoleSDKStyle(OBJECT_ID objectId, int32_t roleId, RightInfoSet& out) {
    ProgIdSet progIds;
    try {
        ProgIdsWithCustomRights(objectId, progIds);
    } catch (...) {
        DEPLOY_TRACE(0, "CDeploy::GetRoleSDKStyle: ProgIdsWithCustomRights threw an exception...");
    }
    for (const SWCharStringCI& progId : progIds) {
        DEPLOY_TRACE(0, "CDeploy::GetRoleSDKStyle: Need to consider rights for progid: %1", progId.str());
        ObjectType type = 0;
        try {
            type = GetTypeByProgId(progId.str());
        } catch (const ISubsystem::Error& error) {
            DEPLOY_TRACE(0, "CDeploy::GetRoleSDKStyle: GetObjectTypeByProgId() failed for %1. Reason: %2", progId.str(), error.text());
            continue;
        }
        GetRoleRightsList(type, roleId, out);
    }
}

void CDeploy::GetRightsForRoles(std::map<OBJECT_ID, RightInfoSet>& out) {
    std::map<SWCharString, OBJECT_ID> roleIdByCuid;
    // Role objects are queried once and indexed by CUID text, so that the role entries of each
    // plugin can be matched to object ids. Null results are skipped, and for a duplicate CUID,
    // emplace keeps the first id.
    for (const ConstInfoObjectPtr& role : m_pSubsystemManager->GetObjSys().QueryObjects(QueryArgs{QueryFields::ByType, 2, int64_t{57}, 0, 0}))
        if (role) roleIdByCuid.emplace(role->GetCUID().ToString(), role->GetId());

    for (ObjectType type : m_pSubsystemManager->GetTypeSys().GetObjectTypes()) {
        PluginInfoPtr info;
        try {
            GetPluginInfo(-1, type, info, false);
        } catch (const ISubsystem::Error& error) {
            DEPLOY_TRACE(0, "CDeploy::GetRightsForRoles: No plugin information for object type %1: %2", type, error.text());
            continue;
        }
        // Types without plugin info or without a roles bag contribute nothing.
        if (!info || !info->m_rolesBag) continue;
        const CWireObject& roles = *info->m_rolesBag;
        try {
            int32_t total = 0;
            // A roles bag without SI_TOTAL counts as a read error for that plugin.
            if (!roles.GetArrayTotal(total)) throw CWireObject::PropError(PropIds::SI_TOTAL, "SI_PLUGIN_ROLES has no SI_TOTAL");
            for (int32_t i = 1; i <= total; ++i) {
                const CWireObject& element = roles.GetPropBag(CWireObject::ElementId(static_cast<uint32_t>(i)));
                SWCharString cuid;
                // A role whose CUID cannot be read, or is not among the role objects, is reported
                // and skipped, and the remaining roles are still read.
                if (!GetRoleCuidFromBag(element, PropIds::SI_CUID, PropIds::SI_VALUE, cuid)) {
                    DEPLOY_ASSERT_MSG("", "CDeploy::GetRightsForRoles: Cannot get role cuid for role %1 in plugin %2", i, info->m_progId);
                    continue;
                }
                auto role = roleIdByCuid.find(cuid);
                if (role == roleIdByCuid.end()) {
                    DEPLOY_ASSERT_MSG("", "CDeploy::GetRightsForRoles: Role (CUID=%1) specified in SI_PLUGIN_ROLES bag of plugin %2 not found",
                                      cuid, info->m_progId);
                    continue;
                }
                // Rights that several plugins give the same role accumulate in one set under that
                // role's object id.
                GetRightsFromBag(element.GetPropBag(PropIds::SI_ROLE_RIGHTS), type, IsTypeIndependentPlugin(*info), out[role->second]);
            }
        } catch (const CWireObject::PropError&) {
            // A PropError ends this plugin's roles, but the loop goes on with the next type, and
            // rights merged earlier stay in out.
            DEPLOY_TRACE(0, "CRoleMgr::updateRoleRightsFromPlugins: Error reading property from plugin %1", info->m_progId);
        }
    }
}

// ---- writing rights and roles ------------------------------------------------------------------

void CDeploy::SetRoleAndRightsHelper(OBJECT_ID principal, const RolePlusRights& rights, const CInfoObject& object,
                                     WorkOutcome* outcome) {
    // Role CUIDs are parsed first. Unparsable text is traced and dropped, and duplicates collapse
    // in the set.
    std::set<SGUID> roleCuids;
    for (const SWCharString& text : rights.m_roles) {
        SGUID cuid;
        if (SGUID::TryParse(text, cuid)) roleCuids.insert(cuid);
        else DEPLOY_TRACE(2, "CDeploy::SetRoleAndRightsHelper: Invalid role CUID %1 for principal %2 on object %3", text, principal,
                          object.GetId());
    }
    // Translation is skipped when no CUID parsed.
    const std::map<SGUID, OBJECT_ID> roleIds =
        roleCuids.empty() ? std::map<SGUID, OBJECT_ID>{} : m_pSubsystemManager->GetObjSys().TranslateCUIDs(roleCuids);
    // A CUID with no translated id is not set now. With an outcome, the CUID is recorded so the
    // work can wait for that role.
    for (const SGUID& cuid : roleCuids) {
        if (roleIds.count(cuid)) continue;
        DEPLOY_TRACE(2, "CDeploy::SetRoleAndRightsHelper: Role %1 not found for principal %2 on object %3", cuid.ToString(),
                     principal, object.GetId());
        if (outcome) outcome->WaitFor(cuid);  // a role of a default-object file not yet written
    }

    ISecuritySubsystem& security = m_pSubsystemManager->GetSecuritySys();
    // Each found role is set separately. A failure marks the outcome failed, but the remaining
    // roles and the rights below are still written.
    for (const auto& [cuid, roleId] : roleIds) {
        try {
            security.SetRole(principal, object.GetId(), roleId);
            DEPLOY_TRACE(4, "CDeploy::SetRoleAndRightsHelper: Set the role for principal %1 to %2 on object %3.", principal, roleId,
                         object.GetId());
        } catch (const ISubsystem::Error& error) {
            // A role the repository refused is a write that did not happen: a
            // report, not a trace that a summary would not show.
            DEPLOY_ASSERT_MSG("", "CDeploy::SetRoleAndRightsHelper: Caught exception in SetRole: %1", error.text());
            if (outcome) outcome->failed = true;
        } catch (const std::exception& error) {
            DEPLOY_ASSERT_MSG("", "CDeploy::SetRoleAndRightsHelper: Caught exception in SetRole: %1", error.what());
            if (outcome) outcome->failed = true;
        }
    }

    // Rights and long rights are written even when some roles failed.
    SetRights(object.GetId(), principal, rights.m_rights, outcome);
    SetLongRights(object.GetId(), principal, rights.m_longRights, outcome);
    DEPLOY_TRACE(4, "CDeploy::SetRoleAndRightsHelper: Set rights for principal %1 on object %2", principal, object.GetId());
}

namespace {

// The applies-to type of a right whose applies-to kind was kept as text: "Any" is
// every type, any other kind the type of its plugin. False (after a report) when the
// kind is unknown.
template <typename Spec>
bool ResolveAppliesTo(CDeploy& deploy, OBJECT_ID object, Spec& right, WorkOutcome* outcome) {
    // An empty kind keeps m_appliesTo as given in the spec.
    if (right.m_appliesToKind.empty()) return true;
    // The comparison ignores case, so "any" also maps to AnyObjectType.
    if (right.m_appliesToKind.EqualsNoCase(u"Any")) {
        right.m_appliesTo = AnyObjectType;
        return true;
    }
    try {
        right.m_appliesTo = deploy.GetTypeByKind(right.m_appliesToKind);
        return true;
    } catch (const ISubsystem::Error&) {
        DEPLOY_ASSERT_MSG("", "CDeploy::GetRight: Unknown type %1 specified in default right on default object %2",
                          right.m_appliesToKind, object);
        if (outcome) outcome->WaitForKind(right.m_appliesToKind.ToUtf8());  // set once a plugin of the kind is there
        return false;
    }
}

}  // namespace

// Each spec is copied, so resolving its applies-to leaves the caller's vector untouched. All
// rights go into one security context, which is applied once at the end.
void CDeploy::SetRights(OBJECT_ID object, OBJECT_ID principal, const std::vector<RightSpec>& rights, WorkOutcome* outcome) {
    ISecuritySubsystem& security = m_pSubsystemManager->GetSecuritySys();
    SecurityContextPtr context = security.GetSecurityContext();
    for (RightSpec right : rights) {
        if (!ResolveAppliesTo(*this, object, right, outcome)) continue;
        uint32_t id = right.m_rightId;
        // When the right names a kind, its id is combined with that kind's type. An unknown kind
        // skips only this right and, with an outcome, waits for that kind.
        if (!right.m_kind.empty()) {
            try {
                id = static_cast<uint32_t>(WithObjectType(static_cast<int32_t>(id), GetTypeByKind(right.m_kind)));
            } catch (const ISubsystem::Error&) {
                DEPLOY_ASSERT_MSG("", "CDeploy::SetRights() kind %1 not valid", right.m_kind);
                if (outcome) outcome->WaitForKind(right.m_kind.ToUtf8());
                continue;
            }
        }
        security.SetRight(*context, object, id, principal, right.m_scope, right.m_appliesTo, right.m_value);
    }
    // Apply runs even when every right was skipped.
    security.Apply(*context);
}

// Follows SetRights, except that there is no kind-to-id step: only the applies-to is resolved
// before each long right is set.
void CDeploy::SetLongRights(OBJECT_ID object, OBJECT_ID principal, const std::vector<LongRightSpec>& rights,
                             WorkOutcome* outcome) {
    ISecuritySubsystem& security = m_pSubsystemManager->GetSecuritySys();
    SecurityContextPtr context = security.GetSecurityContext();
    for (LongRightSpec right : rights) {
        if (!ResolveAppliesTo(*this, object, right, outcome)) continue;
        security.SetLongRight(*context, object, right, principal);
    }
    security.Apply(*context);
}
