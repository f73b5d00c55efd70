// The compiled-in rights of the built-in objects: the table itself (DefaultRights)
// and the step that writes it onto an object (ApplyBuiltInRights,
// UpdateDefaultObjectRights).
#include "defobjects.h"
#include "defrights.h"
#include "deploy.h"
#include "testhost.h"
#include "testobjects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

using testsupport::AclEntry;
using testsupport::RoleEntry;
using testsupport::TestHost;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// kRoleR5 and kRoleR2 are compared with the role strings stored in a principal's role set. The
// fixture further down registers role objects 3005 and 3002 under these same strings, so applied
// roles can be checked by object id.
constexpr const char* kRoleR5 = "AVog52Tl72ZGvIReeqKndUA";
constexpr const char* kRoleR2 = "Acagufm667pEuwpfj0zYpaQ";
// Fifth field of every Right written without one, so such entries match only rights whose
// appliesTo is AnyObjectType.
constexpr ObjectType kAny = AnyObjectType;

// One right as the table enters it, flattened for comparison.
struct Right {
    OBJECT_ID principal;
    uint32_t right;
    uint32_t scope;
    bool value;
    ObjectType appliesTo = kAny;
    // The defaulted equality compares all five fields, so ElementsAreArray and std::find need
    // scope, value and appliesTo to match exactly, not just principal and right.
    bool operator==(const Right&) const = default;
};

// gtest prints a Right with this when a comparison fails. The right is written in hex, and
// std::dec is restored at once so scope and appliesTo print in decimal.
std::ostream& operator<<(std::ostream& out, const Right& r) {
    return out << "{principal " << r.principal << ", right 0x" << std::hex << r.right << std::dec << ", scope " << r.scope
               << ", " << (r.value ? "grant" : "deny") << ", appliesTo " << r.appliesTo << "}";
}

// The rights of one principal in the order they were entered.
std::vector<Right> RightsOf(const PrincipalToRightsMap& map, OBJECT_ID principal) {
    // An absent principal gives an empty vector, so "no rights" holds both for a missing map entry
    // and for an empty rights list.
    std::vector<Right> out;
    const auto it = map.find(principal);
    if (it == map.end()) return out;
    for (const RightSpec& spec : it->second.m_rights) {
        // A non-empty kind records a failure but the spec is still collected, so the order
        // comparison that follows stays meaningful.
        EXPECT_TRUE(spec.m_kind.empty()) << "built-in rights carry no kind";
        out.push_back({principal, spec.m_rightId, spec.m_scope, spec.m_value, spec.m_appliesTo});
    }
    return out;
}

std::set<SWCharString> RolesOf(const PrincipalToRightsMap& map, OBJECT_ID principal) {
    const auto it = map.find(principal);
    // Returns a copy of the role set, or an empty set when the principal has no entry.
    return it == map.end() ? std::set<SWCharString>{} : it->second.m_roles;
}

// Only a scope-1 denial with appliesTo AnyObjectType counts. For example, {2, 22, 1, false}
// matches, but a scope-2 denial of the same right would not.
bool Denies(const PrincipalToRightsMap& map, OBJECT_ID principal, uint32_t right) {
    const std::vector<Right> rights = RightsOf(map, principal);
    return std::find(rights.begin(), rights.end(), Right{principal, right, 1, false}) != rights.end();
}

// A deployment subsystem whose role 5 grants a fixed set of rights, so that the
// role-derived entries of object 49 can be checked without any plugin.
class RoleRightsDeploy : public CDeploy {
public:
    // Records each (object, roleId) query, then inserts every configured right with a second field
    // of 0. With roleRights left empty, a role lookup adds nothing to the table.
    void GetRoleSDKStyle(OBJECT_ID object, int32_t roleId, RightInfoSet& out) override {
        asked.emplace_back(object, roleId);
        for (int32_t right : roleRights) out.insert(RightInfo{right, 0});
    }
    std::vector<int32_t> roleRights;
    // Lets a test check which role was asked for, and for which object, and how many times.
    std::vector<std::pair<OBJECT_ID, int32_t>> asked;
};

// Access-list and role entries of the host, compared field by field.
MATCHER_P5(IsAclEntry, principal, right, scope, appliesTo, value, "") {
    // The casts let callers pass plain integer literals for every field.
    return arg.principal == static_cast<OBJECT_ID>(principal) && arg.right == static_cast<uint32_t>(right) &&
           arg.scope == static_cast<uint32_t>(scope) && arg.appliesTo == static_cast<ObjectType>(appliesTo) &&
           arg.value == value;
}

// Keeps only (principal, role object) pairs, in the host's order, so role lists compare as simple
// pairs.
std::vector<std::pair<OBJECT_ID, OBJECT_ID>> RolePairs(const std::vector<RoleEntry>& roles) {
    std::vector<std::pair<OBJECT_ID, OBJECT_ID>> out;
    for (const RoleEntry& role : roles) out.emplace_back(role.principal, role.role);
    return out;
}

using RolePairList = std::vector<std::pair<OBJECT_ID, OBJECT_ID>>;

// Each call uses a fresh RoleRightsDeploy with no role rights, so object 49's role-derived part
// stays empty. The default isPlugin of false means the common denials are added.
PrincipalToRightsMap TableFor(OBJECT_ID id, bool isPlugin = false) {
    RoleRightsDeploy deploy;
    PrincipalToRightsMap map;
    DefaultRights(&deploy, id, map, isPlugin);
    return map;
}

}  // namespace

// ---- the table ---------------------------------------------------------------------------

TEST(DefaultRightsTable, ServerObjectGivesGroupTwoRoleFiveAndTheAdministrationRights) {
    const PrincipalToRightsMap map = TableFor(4);

    std::vector<Right> group2;
    // This order is the table's entry order, not a sorted one: 57 comes between 48 and 47, and
    // ElementsAreArray checks order.
    for (uint32_t right : {54u, 53u, 52u, 51u, 50u, 49u, 48u, 57u, 47u, 46u, 45u, 44u}) group2.push_back({2, right, 1, true});
    // The common denials follow the row's own rights, first right 22 and then right 6.
    group2.push_back({2, 22, 1, false});
    group2.push_back({2, 6, 1, false});

    EXPECT_THAT(RightsOf(map, 1), ElementsAreArray(std::vector<Right>{
                                      {1, 3, 1, true}, {1, 49, 1, true}, {1, 48, 1, true}, {1, 22, 1, false}, {1, 6, 1, false}}));
    EXPECT_THAT(RightsOf(map, 2), ElementsAreArray(group2));
    EXPECT_THAT(RightsOf(map, 11), ElementsAreArray(std::vector<Right>{{11, 58, 1, true}}));
    EXPECT_EQ(RolesOf(map, 2), std::set<SWCharString>{SWCharString(kRoleR5)});
    EXPECT_THAT(RolesOf(map, 1), IsEmpty());
    // Exactly three principals, 1, 2 and 11, appear for object 4.
    EXPECT_EQ(map.size(), 3u);
}

TEST(DefaultRightsTable, RowsEnterTheirRightsInTableOrder) {
    struct Case {
        OBJECT_ID id;
        OBJECT_ID principal;
        std::vector<Right> rowRights;  // the row's own rights, before the common denials
        std::set<SWCharString> roles;
    };
    const std::set<SWCharString> none;
    const std::set<SWCharString> r5{SWCharString(kRoleR5)};
    const std::set<SWCharString> r2{SWCharString(kRoleR2)};
    // Each case lists one principal's rights in the order the row enters them, followed by its
    // role set. Object 19 has two cases, one for each principal.
    const std::vector<Case> cases = {
        {1, 1, {{1, 0x20000003, 2, true, 19}}, none},
        {10, 1, {{1, 3, 1, false}}, none},
        {18, 1, {{1, 63, 1, true}, {1, 64, 1, true}}, none},
        {47, 2, {{2, 63, 1, true}, {2, 64, 1, true}}, r5},
        {19, 1,
         {{1, 0x20000003, 1, true}, {1, 0x2000003E, 1, true}, {1, 0x20000027, 1, true}, {1, 0x20000006, 1, true},
          {1, 0x20000003, 2, true}, {1, 0x2000003E, 2, true}, {1, 0x20000027, 2, true}, {1, 0x20000006, 2, true}},
         none},
        {19, 2, {}, r5},
        {20, 2, {}, r5},
        {48, 2, {}, r5},
        {23, 1, {{1, 63, 1, true}, {1, 64, 1, true}, {1, 63, 2, true}, {1, 64, 2, true}}, none},
        {23, 2, {{2, 63, 1, true}, {2, 64, 1, true}, {2, 63, 2, true}, {2, 64, 2, true}}, r5},
        {27, 1, {}, r2},
        {29, 1, {}, r2},
        {30, 1, {}, r2},
        {28, 1, {{1, 3, 2, true}, {1, 3, 1, true}}, none},
        {44, 1, {{1, 3, 1, true}, {1, 3, 2, true}}, none},
        {46, 1, {{1, 3, 1, true}, {1, 3, 2, true}}, none},
        {56, 1, {{1, 3, 1, true}, {1, 3, 2, true}}, none},
        {40, 1, {}, none},     // an id without a row
        {1000, 2, {}, none},   // an id outside the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "object " << c.id << ", principal " << c.principal);
        // With isPlugin true the common denials are left out, so rowRights must be the principal's
        // whole list.
        const PrincipalToRightsMap map = TableFor(c.id, /*isPlugin=*/true);  // plugin: no common denials
        EXPECT_THAT(RightsOf(map, c.principal), ElementsAreArray(c.rowRights));
        EXPECT_EQ(RolesOf(map, c.principal), c.roles);
    }
}

// Object 1 as a plugin has a single principal, and its one grant has scope 2 and appliesTo 19.
TEST(DefaultRightsTable, ObjectOneGrantsItsRightOnlyForUsersBelowIt) {
    const PrincipalToRightsMap map = TableFor(1, /*isPlugin=*/true);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_THAT(RightsOf(map, 1), ElementsAreArray(std::vector<Right>{{1, 0x20000003, 2, true, 19}}));
}

TEST(DefaultRightsTable, CommonDenialsOfRights22And6WithTheirExceptions) {
    struct Case {
        OBJECT_ID id;
        bool plugin;
        bool denies22;
        bool denies6;
    };
    // When not a plugin, objects 2, 11, 12, 23 and 33 deny right 22 only, and the other ids deny
    // both rights. Any plugin object denies neither. Each case is checked for principals 1 and 2.
    const std::vector<Case> cases = {
        {2, false, true, false},  {11, false, true, false}, {12, false, true, false}, {23, false, true, false},
        {33, false, true, false}, {4, false, true, true},   {10, false, true, true},  {40, false, true, true},
        {1000, false, true, true}, {4, true, false, false}, {2, true, false, false},  {1000, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "object " << c.id << (c.plugin ? " (plugin)" : ""));
        const PrincipalToRightsMap map = TableFor(c.id, c.plugin);
        for (OBJECT_ID principal : {1u, 2u}) {
            EXPECT_EQ(Denies(map, principal, 22), c.denies22) << "principal " << principal;
            EXPECT_EQ(Denies(map, principal, 6), c.denies6) << "principal " << principal;
        }
    }
}

TEST(DefaultRightsTable, AnIdWithoutARowGetsOnlyTheCommonDenials) {
    // Id 40 has no row, so the map holds only principals 1 and 2, each with the two denials in
    // order and no roles.
    const PrincipalToRightsMap map = TableFor(40);
    ASSERT_EQ(map.size(), 2u);
    for (OBJECT_ID principal : {1u, 2u}) {
        EXPECT_THAT(RightsOf(map, principal),
                    ElementsAreArray(std::vector<Right>{{principal, 22, 1, false}, {principal, 6, 1, false}}));
        EXPECT_THAT(RolesOf(map, principal), IsEmpty());
    }
}

TEST(DefaultRightsTable, ObjectFortyNineDerivesRightsFromRoleFive) {
    RoleRightsDeploy deploy;
    // Trace: the subsystem is asked once, for role 5 of object 49. Right 3 yields only 0x20000003
    // (0x20000000 + 3) at scope 2. Right 8 yields nothing from the role part. Right 40 yields a
    // scope-1 denial plus 0x20000028 (0x20000000 + 40) at scope 2.
    deploy.roleRights = {3, 8, 40};
    PrincipalToRightsMap map;
    DefaultRights(&deploy, 49, map, false);

    EXPECT_THAT(deploy.asked, ElementsAreArray(std::vector<std::pair<OBJECT_ID, int32_t>>{{49, 5}}));
    EXPECT_THAT(RightsOf(map, 1), ElementsAreArray(std::vector<Right>{
                                      // right 3: no denial on the object itself; right 8 is skipped
                                      {1, 0x20000003, 2, true},
                                      {1, 40, 1, false},
                                      {1, 0x20000028, 2, true},
                                      // the fixed part of the row
                                      {1, 1, 1, true},
                                      {1, 1, 2, true},
                                      {1, 8, 1, false},
                                      {1, 8, 2, false},
                                      {1, 0x20000008, 2, true},
                                      {1, 63, 1, true},
                                      {1, 64, 1, true},
                                      // the common denials
                                      {1, 22, 1, false},
                                      {1, 6, 1, false},
                                  }));
}

TEST(DefaultRightsTable, MissingSubsystemIsReportedAndTheRestOfTheRowStillFilled) {
    // TestHost must exist before the call so that the assert raised for the null subsystem is
    // captured.
    TestHost host;
    PrincipalToRightsMap map;
    // With no subsystem the role part is reported and skipped, yet the row's fixed entries and the
    // common denials are still added.
    DefaultRights(nullptr, 49, map, false);
    EXPECT_TRUE(host.HasAssert("pDeploySS"));
    EXPECT_THAT(RightsOf(map, 1), Contains(Right{1, 0x20000008, 2, true}));
    EXPECT_TRUE(Denies(map, 2, 22));
}

// ---- applying the table --------------------------------------------------------------------

namespace {

// These ids are given to the role objects in SetUp, so applied roles are expected to point at
// them.
constexpr OBJECT_ID kRoleR5Id = 3005;
constexpr OBJECT_ID kRoleR2Id = 3002;

using testsupport::MakeObject;

class BuiltInRightsTest : public ::testing::Test {
protected:
    // Init must succeed against the host's manager before anything else. Both role objects, of
    // type 57, are stored before any test applies rights, so the role strings can be resolved.
    void SetUp() override {
        m_deploy = new CDeploy();
        ASSERT_TRUE(m_deploy->Init(&m_host.Manager()));
        m_host.Put(MakeObject(kRoleR5Id, "Role five", 57, 0, kRoleR5));
        m_host.Put(MakeObject(kRoleR2Id, "Role two", 57, 0, kRoleR2));
    }
    void TearDown() override {
        if (m_deploy) m_deploy->Terminate();
    }

    TestHost m_host;
    CDeploy* m_deploy = nullptr;
};

}  // namespace

TEST_F(BuiltInRightsTest, ServerObjectAccessListFromTheTable) {
    // A type-13 object with no flags, so the table is written onto it in full.
    m_host.Put(MakeObject(4, "server", 13, 0));
    m_deploy->ApplyBuiltInRights(4, m_host.Get(4));

    const std::vector<AclEntry> acl = m_host.Acl(4);
    // Contains checks each granted right regardless of order. Right 55, which the table does not
    // list, must be absent.
    for (uint32_t right : {44u, 45u, 46u, 47u, 48u, 49u, 50u, 51u, 52u, 53u, 54u, 57u}) {
        EXPECT_THAT(acl, Contains(IsAclEntry(2, right, 1, kAny, true))) << "right " << right;
    }
    EXPECT_THAT(acl, Not(Contains(IsAclEntry(2, 55, 1, kAny, true))));
    EXPECT_THAT(acl, Contains(IsAclEntry(11, 58, 1, kAny, true)));
    EXPECT_THAT(acl, Contains(IsAclEntry(1, 3, 1, kAny, true)));
    EXPECT_THAT(acl, Contains(IsAclEntry(1, 6, 1, kAny, false)));
    EXPECT_THAT(acl, Contains(IsAclEntry(2, 22, 1, kAny, false)));
    // The table's role string for principal 2 ends up as a role entry pointing at object 3005.
    EXPECT_EQ(RolePairs(m_host.Roles(4)), (RolePairList{{2, kRoleR5Id}}));
    EXPECT_TRUE(m_host.HasTrace("CDeploy: Processing hardcoded default object id: 4, name: server, type: 13"));
}

TEST_F(BuiltInRightsTest, ObjectWithAnAccessListIsLeftAlone) {
    CInfoObject server = MakeObject(4, "server", 13, 0);
    // With the HasAcl flag set, the object is skipped: nothing is written and only the trace
    // records the decision.
    server.SetFlags(ObjectFlags::HasAcl);
    m_host.Put(server);

    m_deploy->ApplyBuiltInRights(4, m_host.Get(4));

    EXPECT_THAT(m_host.Acl(4), IsEmpty());
    EXPECT_THAT(m_host.Roles(4), IsEmpty());
    EXPECT_TRUE(m_host.HasTrace("CDeploy: No need to set rights on hardcoded default object 4 (ACL exists)"));
}

TEST_F(BuiltInRightsTest, PluginObjectGetsOnlyItsRow) {
    CInfoObject plugin = MakeObject(10, "plugin user", 19, 19);
    // With the PluginObject flag the common denials are left out. ElementsAre proves the single
    // row entry is the whole access list.
    plugin.SetFlags(ObjectFlags::PluginObject);
    m_host.Put(plugin);

    m_deploy->ApplyBuiltInRights(10, m_host.Get(10));

    EXPECT_THAT(m_host.Acl(10), ElementsAre(IsAclEntry(1, 3, 1, kAny, false)));
}

TEST_F(BuiltInRightsTest, MissingObjectIsReported) {
    // A null object is reported through an assert naming the id, with nothing written.
    m_deploy->ApplyBuiltInRights(44, nullptr);
    EXPECT_TRUE(m_host.HasAssert("CDeploy: Hardcoded default object id 44 apparently doesn't exist?"));
}

TEST_F(BuiltInRightsTest, UpdateDefaultObjectRightsCoversTheBuiltInObjectsOnce) {
    std::set<OBJECT_ID> newObjects;
    // The built-in objects must exist before the update walks them. BuildDefaultObjs is expected
    // to create all g_obsCount of them.
    ASSERT_EQ(BuildDefaultObjs(m_host.Manager(), newObjects), g_obsCount);

    m_deploy->UpdateDefaultObjectRights();

    auto deniesRight6 = [&](OBJECT_ID id) {
        const std::vector<AclEntry> acl = m_host.Acl(id);
        return std::any_of(acl.begin(), acl.end(), [](const AclEntry& e) { return e.right == 6 && !e.value; });
    };
    // These objects match the right-6 exceptions from the table tests, and the second loop checks
    // a sample of objects that do get the denial.
    for (OBJECT_ID id : {2u, 11u, 12u, 23u}) EXPECT_FALSE(deniesRight6(id)) << "object " << id;
    for (OBJECT_ID id : {1u, 4u, 10u, 19u, 48u}) EXPECT_TRUE(deniesRight6(id)) << "object " << id;

    // The appliesTo value 19 from object 1's row is carried through into the access-list entry.
    EXPECT_THAT(m_host.Acl(1), Contains(IsAclEntry(1, 0x20000003, 2, 19, true)));
    EXPECT_EQ(RolePairs(m_host.Roles(27)), (RolePairList{{1, kRoleR2Id}}));
    EXPECT_EQ(RolePairs(m_host.Roles(20)), (RolePairList{{2, kRoleR5Id}}));

    // The rights just written leave an access list on every object: a second run
    // of the step finds them all and writes nothing.
    auto snapshot = [&] {
        std::vector<std::tuple<OBJECT_ID, OBJECT_ID, uint32_t, uint32_t, ObjectType, bool>> all;
        for (const DefaultObjectRow& row : g_obs) {
            for (const AclEntry& e : m_host.Acl(row.id)) all.emplace_back(row.id, e.principal, e.right, e.scope, e.appliesTo, e.value);
            for (const RoleEntry& r : m_host.Roles(row.id)) all.emplace_back(row.id, r.principal, r.role, 0xFFFFFFFFu, 0, true);  // roles, marked by the scope
        }
        // Sorting makes the comparison ignore the order in which entries were written.
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto before = snapshot();
    // Clearing the reports first makes the count below cover only the second run, so every
    // built-in object must log "(ACL exists)" exactly once.
    m_host.ClearReports();
    m_deploy->UpdateDefaultObjectRights();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(m_host.CountTraces("(ACL exists)"), static_cast<size_t>(g_obsCount));
}
