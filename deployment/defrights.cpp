// The compiled-in rights of the built-in objects: for each fixed object id, which
// principal gets which role and which rights. Every object that is not a plugin
// object also gets the common denials of rights 22 and 6 (with a few exceptions).
#include "defrights.h"

#include "deploy.h"
#include "foundation/assertion.h"

#include <initializer_list>
#include <vector>

namespace {

// The two roles the table hands out (legacy roles 5 and 2).
constexpr const char* kRoleR5 = "AVog52Tl72ZGvIReeqKndUA";
constexpr const char* kRoleR2 = "Acagufm667pEuwpfj0zYpaQ";

constexpr OBJECT_ID kEveryoneGroup = 1;
constexpr OBJECT_ID kAdministratorsGroup = 2;
constexpr OBJECT_ID kGuestUser = 11;

constexpr uint32_t kThis = RightScopes::This;
constexpr uint32_t kDescendants = RightScopes::Descendants;
constexpr ObjectType kUserType = 19;

// Right 0x20000000 is a flag bit of the right id (see the right collections).
constexpr uint32_t kRightFlag29 = 0x20000000;

// The right that every non-plugin built-in object denies to groups 1 and 2, and
// the one it denies unless the object is listed in kNoDenialOfRight6.
constexpr uint32_t kCommonDeniedRight = 22;
constexpr uint32_t kDeniedRightWithExceptions = 6;
constexpr OBJECT_ID kNoDenialOfRight6[] = {12, 11, 2, 23, 33};

// Object 49 takes its rights from role 5, without right 8.
constexpr OBJECT_ID kRoleDerivedObject = 49;
constexpr int32_t kRoleDerivedFrom = 5;
constexpr uint32_t kRoleDerivedSkippedRight = 8;

// One entry of a row: a role or a right for one principal.
struct Entry {
    OBJECT_ID principal = 0;
    const char* role = nullptr;  // set: the entry grants this role, the right fields are unused
    uint32_t right = 0;
    uint32_t scope = kThis;
    bool value = true;
    ObjectType appliesTo = AnyObjectType;
};

constexpr Entry Role(OBJECT_ID principal, const char* role) { return Entry{principal, role}; }
constexpr Entry Grant(OBJECT_ID principal, uint32_t right, uint32_t scope, ObjectType appliesTo = AnyObjectType) {
    return Entry{principal, nullptr, right, scope, true, appliesTo};
}
constexpr Entry Deny(OBJECT_ID principal, uint32_t right, uint32_t scope) {
    return Entry{principal, nullptr, right, scope, false, AnyObjectType};
}

// One row: the object ids it covers and its entries, in the order they are added.
struct Row {
    std::vector<OBJECT_ID> ids;
    std::vector<Entry> entries;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {{1}, {Grant(1, 0x20000003, kDescendants, kUserType)}},
        {{4},
         {Grant(1, 3, kThis), Role(2, kRoleR5), Grant(2, 54, kThis), Grant(2, 53, kThis), Grant(2, 52, kThis),
          Grant(2, 51, kThis), Grant(2, 50, kThis), Grant(2, 49, kThis), Grant(2, 48, kThis), Grant(2, 57, kThis),
          Grant(2, 47, kThis), Grant(2, 46, kThis), Grant(2, 45, kThis), Grant(2, 44, kThis),
          Grant(kGuestUser, 58, kThis), Grant(1, 49, kThis), Grant(1, 48, kThis)}},
        {{10}, {Deny(1, 3, kThis)}},
        {{18, 47},
         {Role(2, kRoleR5), Grant(1, 63, kThis), Grant(1, 64, kThis), Grant(2, 63, kThis), Grant(2, 64, kThis)}},
        {{19},
         {Grant(1, 0x20000003, kThis), Grant(1, 0x2000003E, kThis), Grant(1, 0x20000027, kThis),
          Grant(1, 0x20000006, kThis), Grant(1, 0x20000003, kDescendants), Grant(1, 0x2000003E, kDescendants),
          Grant(1, 0x20000027, kDescendants), Grant(1, 0x20000006, kDescendants), Role(2, kRoleR5)}},
        {{20, 48}, {Role(2, kRoleR5)}},
        {{23},
         {Role(2, kRoleR5), Grant(1, 63, kThis), Grant(1, 64, kThis), Grant(2, 63, kThis), Grant(2, 64, kThis),
          Grant(1, 63, kDescendants), Grant(1, 64, kDescendants), Grant(2, 63, kDescendants),
          Grant(2, 64, kDescendants)}},
        {{27, 29, 30}, {Role(1, kRoleR2)}},
        {{28}, {Grant(1, 3, kDescendants), Grant(1, 3, kThis)}},
        {{44, 46, 56}, {Grant(1, 3, kThis), Grant(1, 3, kDescendants)}},
        // Object 49: the role-derived entries come first (AddRoleDerivedRights), then these.
        {{kRoleDerivedObject},
         {Grant(1, 1, kThis), Grant(1, 1, kDescendants), Deny(1, 8, kThis), Deny(1, 8, kDescendants),
          Grant(1, 0x20000008, kDescendants), Grant(1, 63, kThis), Grant(1, 64, kThis)}},
    };
    return rows;
}

void AddRight(PrincipalToRightsMap& map, OBJECT_ID principal, uint32_t right, uint32_t scope, bool value,
              ObjectType appliesTo = AnyObjectType) {
    RightSpec spec;
    spec.m_rightId = right;
    spec.m_appliesTo = appliesTo;
    spec.m_scope = scope;
    spec.m_value = value;
    map[principal].m_rights.push_back(spec);
}

void AddEntry(PrincipalToRightsMap& map, const Entry& entry) {
    if (entry.role != nullptr) {
        map[entry.principal].m_roles.insert(SWCharString(entry.role));
        return;
    }
    AddRight(map, entry.principal, entry.right, entry.scope, entry.value, entry.appliesTo);
}

const Row* FindRow(OBJECT_ID id) {
    for (const Row& row : Rows()) {
        for (OBJECT_ID rowId : row.ids) {
            if (rowId == id) return &row;
        }
    }
    return nullptr;
}

// Group 1 is denied on object 49 what role 5 allows there (except right 3), and
// granted the same rights, flagged, on everything below it.
void AddRoleDerivedRights(CDeploy* deploy, PrincipalToRightsMap& map) {
    if (deploy == nullptr) return;
    IDeploymentSubsystem::RightInfoSet roleRights;
    deploy->GetRoleSDKStyle(kRoleDerivedObject, kRoleDerivedFrom, roleRights);
    for (const IDeploymentSubsystem::RightInfo& info : roleRights) {
        const uint32_t right = static_cast<uint32_t>(info.m_rightId);
        if (right == kRoleDerivedSkippedRight) continue;
        if (right != 3) AddRight(map, kEveryoneGroup, right, kThis, false);
        AddRight(map, kEveryoneGroup, right | kRightFlag29, kDescendants, true);
    }
}

bool DeniesRight6(OBJECT_ID id) {
    for (OBJECT_ID exception : kNoDenialOfRight6) {
        if (exception == id) return false;
    }
    return true;
}

void AddCommonDenials(OBJECT_ID id, PrincipalToRightsMap& map) {
    for (OBJECT_ID principal : {kEveryoneGroup, kAdministratorsGroup}) {
        AddRight(map, principal, kCommonDeniedRight, kThis, false);
    }
    if (!DeniesRight6(id)) return;
    for (OBJECT_ID principal : {kEveryoneGroup, kAdministratorsGroup}) {
        AddRight(map, principal, kDeniedRightWithExceptions, kThis, false);
    }
}

}  // namespace

bool HasDefaultRights(OBJECT_ID id, bool isPluginObject) { return !isPluginObject || id == kRoleDerivedObject || FindRow(id) != nullptr; }

void DefaultRights(CDeploy* deploy, OBJECT_ID id, PrincipalToRightsMap& map, bool isPluginObject) {
    if (deploy == nullptr) {
        DEPLOY_ASSERT_MSG("pDeploySS", "DefaultRights: no deployment subsystem while building the rights of object %1", id);
    }
    // Without the subsystem the role-derived part of object 49 cannot be computed;
    // the rest of its row and the common entries are still added.
    if (id == kRoleDerivedObject) AddRoleDerivedRights(deploy, map);
    if (const Row* row = FindRow(id)) {
        for (const Entry& entry : row->entries) AddEntry(map, entry);
    }
    if (!isPluginObject) AddCommonDenials(id, map);
}
