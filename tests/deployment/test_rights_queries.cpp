// Rights and roles queries: rights, limits, system rights and role rights that apply
// to an object, the rights of every role, and writing a principal's roles and rights.
#include "query_test_support.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using querytest::BindToRootFolder;
using querytest::DeployTest;
using querytest::Object;
using querytest::Pairs;
using querytest::PluginObject;
using querytest::Right;
using querytest::Role;
using querytest::SetRights;
using querytest::SetRoles;
using querytest::SetStringArray;
using querytest::Texts;
using RightPairs = std::vector<std::pair<int32_t, int32_t>>;
using RightInfoSet = IDeploymentSubsystem::RightInfoSet;
using Strings = std::vector<std::string>;

// Packs the object type into the upper 16 bits of a right id, the way typed rights come back:
// Typed(31, kReport) = 31 | (201 << 16) = 13172767.
constexpr int32_t Typed(int32_t id, ObjectType type) { return id | (type << 16); }

constexpr ObjectType kFolder = 1, kUser = 19, kUserGroup = 20, kInfoFolder = 60, kSystemFolder = 61, kReport = 201, kLeaf = 202;
constexpr OBJECT_ID kReportsRoot = 500, kLeafObject = 501, kSystemObject = 502;

// Role 5 of a plugin is the fifth element of its roles array.
std::vector<Role> RoleFive(std::vector<Right> rights) {
    // Every call makes fresh CUIDs, so roles of different plugins never name the same role.
    // Elements 1 to 4 grant nothing, so only role 5 of a plugin carries rights.
    std::vector<Role> roles;
    for (int n = 1; n <= 4; ++n) roles.push_back({SGUID::Create().ToUtf8(), 0, {}});
    roles.push_back({SGUID::Create().ToUtf8(), 0, std::move(rights)});
    return roles;
}

// A folder type with rights, role rights and limits, whose children are reports (bound
// to root folder 500) and user groups; the info-objects folder type with rights, limits
// and system rights; a leaf type; users and user groups.
class RightsQueries : public DeployTest {
protected:
    // The objects are put first, then the plugins, and FinishStartUp comes last, so it sees all
    // seven plugin types added here.
    RightsQueries() {
        host.Put(Object(kReportsRoot, kFolder, 4, "Reports"));
        host.Put(Object(kLeafObject, kLeaf, kReportsRoot, "Leaf object"));
        // It is of type kFolder but flagged as a system object, so GetSystemRights turns to the
        // system objects folder type for it.
        CInfoObject system = Object(kSystemObject, kFolder, kReportsRoot, "System object");
        system.IsSystemObject(true);
        host.Put(system);

        CInfoObject folder = PluginObject(300, kFolder, "KorvaVeltrane.Folder", "Folder");
        SetRights(folder, PropIds::SI_RIGHTS, {{10}});
        SetRoles(folder, RoleFive({{11}}));
        SetRights(folder, PropIds::SI_LIMITS, {{12, 7}});
        // The folder type lists reports and user groups as its children. The user type is reached
        // only through user groups.
        SetStringArray(folder, PropIds::SI_PLUGIN_CHILD_TYPES, {"Test.Report", "KorvaVeltrane.UserGroup"});
        AddPlugin(folder);

        CInfoObject info = PluginObject(301, kInfoFolder, "KorvaVeltrane.InfoObjectsFolder", "InfoObjectsFolder");
        SetRights(info, PropIds::SI_RIGHTS, {{20}});
        SetRights(info, PropIds::SI_LIMITS, {{21, 3}});
        SetRights(info, PropIds::SI_SYSTEM_RIGHTS, {{22}});
        AddPlugin(info);
        AddPlugin(PluginObject(302, kSystemFolder, "KorvaVeltrane.SystemObjectsFolder", "SystemObjectsFolder"));

        CInfoObject report = PluginObject(303, kReport, "Test.Report", "ReportKind");
        BindToRootFolder(report, kReportsRoot);
        SetRights(report, PropIds::SI_RIGHTS, {{30}});
        SetRoles(report, RoleFive({{31}}));
        AddPlugin(report);

        CInfoObject leaf = PluginObject(304, kLeaf, "Test.Leaf", "LeafKind");
        // The leaf is given a child type anyway, so the leaf test can show that a leaf plugin's
        // child types are ignored.
        leaf.SetPropBoolean(PropIds::SI_PLUGIN_IS_LEAF, true);
        SetRights(leaf, PropIds::SI_RIGHTS, {{40}});
        SetStringArray(leaf, PropIds::SI_PLUGIN_CHILD_TYPES, {"Test.Report"});
        AddPlugin(leaf);

        AddPlugin(PluginObject(305, kUserGroup, "KorvaVeltrane.UserGroup", "UserGroup"));
        CInfoObject user = PluginObject(306, kUser, "KorvaVeltrane.User", "User");
        SetRights(user, PropIds::SI_RIGHTS, {{50}});
        AddPlugin(user);

        FinishStartUp();
    }

    // Both sets are turned into (id, value) pairs, so one EXPECT_EQ compares a whole answer.
    std::pair<RightPairs, RightPairs> Applicable(OBJECT_ID object) {
        RightInfoSet rights, limits;
        deploy->GetApplicableRightsLists(object, rights, limits);
        return {Pairs(rights), Pairs(limits)};
    }
};

TEST_F(RightsQueries, ApplicableRightsGatherFolderTypeOwnTypeAndChildTypes) {
    // The ids are in ascending order, which, with the type in the upper bits, groups them by type
    // 1, 19, 60 and 201. They are the folder type's right 10 and role 5 right 11, the user's 50
    // (reached through user groups), the info-objects folder type's 20, and the report's 30 and
    // role right 31.
    const RightPairs folderRights = {{Typed(10, kFolder), 0}, {Typed(11, kFolder), 0}, {Typed(50, kUser), 0},
                                     {Typed(20, kInfoFolder), 0}, {Typed(30, kReport), 0}, {Typed(31, kReport), 0}};
    // Limits come only from the folder and info-objects folder types; the report and user types
    // declare none.
    const RightPairs folderLimits = {{Typed(12, kFolder), 7}, {Typed(21, kInfoFolder), 3}};
    EXPECT_EQ(Applicable(kReportsRoot), std::make_pair(folderRights, folderLimits));
    // The server object (type 13) is treated as a folder.
    EXPECT_EQ(Applicable(4), std::make_pair(folderRights, folderLimits));

    ProgIdSet progIds;
    std::map<ObjectType, RightInfoSet> rights, limits;
    // progIds holds the plugins whose rights were gathered. The info-objects folder type is absent
    // even though its right 20 is in the lists above.
    deploy->GetApplicableRights(kReportsRoot, progIds, rights, limits);
    // User groups bring users along.
    EXPECT_EQ(Texts(progIds), (Strings{"KorvaVeltrane.Folder", "KorvaVeltrane.User", "KorvaVeltrane.UserGroup", "Test.Report"}));
}

TEST_F(RightsQueries, LeafPluginsIgnoreFolderRightsAndChildTypes) {
    // Only the leaf type's own right 40 comes back. There are no folder or info-objects folder
    // rights, and nothing from its child type Test.Report.
    EXPECT_EQ(Applicable(kLeafObject), std::make_pair(RightPairs{{Typed(40, kLeaf), 0}}, RightPairs{}));

    ProgIdSet leaf;
    deploy->ProgIdsWithCustomRights(kLeafObject, leaf);
    // The info-objects folder type is listed even for a leaf object.
    EXPECT_EQ(Texts(leaf), (Strings{"KorvaVeltrane.InfoObjectsFolder", "Test.Leaf"}));

    ProgIdSet folder;
    // The user type, which GetApplicableRights brings in for this same folder, is missing from
    // this list.
    deploy->ProgIdsWithCustomRights(kReportsRoot, folder);
    // User groups declare no rights and are left out.
    EXPECT_EQ(Texts(folder), (Strings{"KorvaVeltrane.Folder", "KorvaVeltrane.InfoObjectsFolder", "Test.Report"}));
}

TEST_F(RightsQueries, RoleRightsComeFromTheRolesElementOfTheRoleId) {
    RightInfoSet reportRole5, unlisted, noRoles;
    // Role ids are 1-based positions in the roles array. Role 5 reads element 5, and role 7, past
    // the five elements, finds nothing.
    deploy->GetRoleRightsList(kReport, 5, reportRole5);
    deploy->GetRoleRightsList(kReport, 7, unlisted);
    deploy->GetRoleRightsList(kInfoFolder, 5, noRoles);

    EXPECT_EQ(Pairs(reportRole5), (RightPairs{{Typed(31, kReport), 0}}));
    EXPECT_TRUE(unlisted.empty());
    // Each failing lookup leaves one trace. The info-objects folder type has no roles bag at all
    // and answers empty with its own trace.
    EXPECT_EQ(host.CountTraces("CDeploy::GetRoleRightsList: could not get set of rights for role id: 7 on object type: 201"), 1u);
    EXPECT_TRUE(noRoles.empty());
    EXPECT_TRUE(host.HasTrace("CDeploy::GetRoleRightsList: No custom role infomation for obtype 60"));

    RightInfoSet sdkStyle;
    // Role 5 is read from each plugin that ProgIdsWithCustomRights lists for object 500: folder,
    // info-objects folder and report. The info-objects folder type has no roles, so only 11 and 31
    // come back.
    deploy->GetRoleSDKStyle(kReportsRoot, 5, sdkStyle);
    EXPECT_EQ(Pairs(sdkStyle), (RightPairs{{Typed(11, kFolder), 0}, {Typed(31, kReport), 0}}));
    EXPECT_TRUE(host.HasTrace("CDeploy::GetRoleSDKStyle: Need to consider rights for progid: Test.Report"));
}

TEST_F(RightsQueries, SystemRightsComeFromTheFolderTypeWithoutTypeBits) {
    RightInfoSet rights;
    deploy->GetSystemRights(kReportsRoot, rights);
    // Right 22 is declared by the info-objects folder type and comes back bare, with no type bits,
    // for an object of type kFolder.
    EXPECT_EQ(Pairs(rights), (RightPairs{{22, 0}}));

    RightInfoSet none;
    // The trace names the missing bag by its numeric property id, and the query answers empty
    // instead of throwing.
    deploy->GetSystemRights(kSystemObject, none);  // the system objects folder type declares none
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(host.HasTrace("GetSystemRights: Error reading property bag id=3420"));
}

TEST_F(RightsQueries, QueriesOnAMissingObjectThrowTheirOwnText) {
    ProgIdSet progIds;
    std::map<ObjectType, RightInfoSet> byType;
    RightInfoSet rights, limits;
    // Each query paired with the text its error must carry. All of them share number 42025 and
    // take the object id as their only argument.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { deploy->ProgIdsWithCustomRights(9999, progIds); }, "Cannot retrieve custom rights, object has been deleted"},
        {[&] { deploy->GetApplicableRights(9999, progIds, byType, byType); }, "Object not found; can't get applicable rights"},
        {[&] { deploy->GetApplicableRightsLists(9999, rights, limits); }, "Object not found; can't get applicable rights"},
        {[&] { deploy->GetSystemRights(9999, rights); }, "CDeploy::GetSystemRights: Cannot find requested object"},
    };
    for (const auto& [query, text] : cases) {
        // ASSERT_TRUE ends the test at the first query that does not throw, before its absent
        // error is dereferenced.
        auto error = plugintest::ErrorOf(query);
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->number(), 42025) << text;
        EXPECT_EQ(error->message(), text);
        EXPECT_EQ(error->args(), Strings{"9999"}) << text;
    }
    // A missing object is no reason for GetRoleSDKStyle to fail: it answers nothing.
    RightInfoSet sdkStyle;
    // The trace shows that GetRoleSDKStyle calls ProgIdsWithCustomRights and catches its error.
    deploy->GetRoleSDKStyle(9999, 5, sdkStyle);
    EXPECT_TRUE(sdkStyle.empty());
    EXPECT_TRUE(host.HasTrace("CDeploy::GetRoleSDKStyle: ProgIdsWithCustomRights threw an exception..."));
}

// ---- rights of every role -----------------------------------------------------------------

class RoleRights : public DeployTest {
protected:
    // roleA and roleB are default member initialisers, which run before the constructor body, so
    // they are ready to be stored here.
    RoleRights() {
        host.Put(roleA);
        host.Put(roleB);
    }
    // Type 57 objects under object 4. Their ids, 700 and 701, are what GetRightsForRoles keys on
    // and SetRoleAndRightsHelper records.
    CInfoObject roleA = Object(700, 57, 4, "Role A");
    CInfoObject roleB = Object(701, 57, 4, "Role B");
};

TEST_F(RoleRights, EveryPluginRoleIsCollectedUnderItsRoleObject) {
    const std::string unknownRole = SGUID::Create().ToUtf8();
    CInfoObject report = PluginObject(303, kReport, "Test.Report", "ReportKind");
    // A role element is {CUID, legacy number, rights}, and only a CUID that names a stored object
    // counts.
    SetRoles(report, {{roleA.GetCUID().ToUtf8(), 0, {{31}}},
                      {unknownRole, 0, {{32}}},
                      {"", 999, {{36}}},  // a legacy number that names no role
                      {roleB.GetCUID().ToUtf8(), 0, {{33}, {34, 2}}}});
    AddPlugin(report);
    // A second plugin with rights for roleA, so rights from several plugins merge under one role
    // object.
    CInfoObject other = PluginObject(304, kLeaf, "Test.Other", "OtherKind");
    SetRoles(other, {{roleA.GetCUID().ToUtf8(), 0, {{35}}}});
    AddPlugin(other);
    CInfoObject broken = PluginObject(305, 203, "Test.Broken", "BrokenKind");
    // An empty roles bag. Reading it fails and is traced, and the other plugins' roles are still
    // collected.
    broken.Props().SetPropBag(PropIds::SI_PLUGIN_ROLES);  // no SI_TOTAL
    AddPlugin(broken);
    FinishStartUp();

    std::map<OBJECT_ID, RightInfoSet> out;
    deploy->GetRightsForRoles(out);

    // Only the two stored roles appear; the unknown CUID and the legacy number add no entry.
    ASSERT_EQ(out.size(), 2u);
    // Each right carries the type of the plugin that declared it: under role 700 that is 31 of
    // kReport and 35 of kLeaf.
    EXPECT_EQ(Pairs(out[700]), (RightPairs{{Typed(31, kReport), 0}, {Typed(35, kLeaf), 0}}));
    EXPECT_EQ(Pairs(out[701]), (RightPairs{{Typed(33, kReport), 0}, {Typed(34, kReport), 2}}));
    EXPECT_TRUE(host.HasAssert("CDeploy::GetRightsForRoles: Role (CUID=" + unknownRole +
                               ") specified in SI_PLUGIN_ROLES bag of plugin Test.Report not found"));
    // Role 3 is the position, counted from 1, of the element with the empty CUID.
    EXPECT_TRUE(host.HasAssert("CDeploy::GetRightsForRoles: Cannot get role cuid for role 3 in plugin Test.Report"));
    EXPECT_TRUE(host.HasTrace("CRoleMgr::updateRoleRightsFromPlugins: Error reading property from plugin Test.Broken"));
}

// ---- writing roles and rights ---------------------------------------------------------------

using AclTuple = std::tuple<OBJECT_ID, uint32_t, uint32_t, ObjectType, bool>;

TEST_F(RoleRights, HelperSetsRolesRightsAndLimitsResolvingKinds) {
    host.Put(Object(kReportsRoot, kFolder, 4, "Reports"));
    AddPlugin(PluginObject(303, kReport, "Test.Report", "ReportKind"));

    // The entries read as {id, second field, scope, value, kind, applies-to kind}. A kind types
    // the right id and is matched regardless of case, as "reportkind" shows. An applies-to kind
    // sets the applies-to type, and "any" gives AnyObjectType despite the 5 in the second field.
    // An unknown kind in either place drops the entry with an assertion.
    RolePlusRights grant;
    grant.m_rights = {
        {3, AnyObjectType, RightScopes::This, true, {}, {}},
        {4, AnyObjectType, RightScopes::Descendants, false, u"reportkind", {}},
        {5, AnyObjectType, RightScopes::This, true, u"NoSuchKind", {}},
        {6, AnyObjectType, RightScopes::This, false, {}, u"ReportKind"},
        {7, 5, RightScopes::This, false, {}, u"any"},
        {8, AnyObjectType, RightScopes::This, true, {}, u"Bogus"},
    };
    // Long rights follow the same rule: 9 is written with value 100, and 10, which names Bogus, is
    // dropped.
    grant.m_longRights = {{9, AnyObjectType, RightScopes::This, 100, {}}, {10, AnyObjectType, RightScopes::This, 1, u"Bogus"}};
    // Only roleA names a stored object, so only role 700 is written for principal 11.
    grant.m_roles = {roleA.GetCUID().ToString(), SGUID::Create().ToString()};

    deploy->SetRoleAndRightsHelper(11, grant, *host.Get(kReportsRoot));

    std::vector<AclTuple> acl;
    for (const auto& e : host.Acl(kReportsRoot)) acl.emplace_back(e.principal, e.right, e.scope, e.appliesTo, e.value);
    // Sorting makes the comparison independent of write order. Tuples sort by principal and then
    // right, so typed right 4, whose id is 4 | (201 << 16), comes last. Scope This is 1 and
    // Descendants is 2.
    std::sort(acl.begin(), acl.end());
    EXPECT_EQ(acl, (std::vector<AclTuple>{{11, 3, 1, AnyObjectType, true},
                                          {11, 6, 1, kReport, false},
                                          {11, 7, 1, AnyObjectType, false},
                                          {11, static_cast<uint32_t>(Typed(4, kReport)), 2, AnyObjectType, false}}));
    const auto longRights = host.LongRights(kReportsRoot);
    ASSERT_EQ(longRights.size(), 1u);
    EXPECT_EQ(longRights[0].right, 9u);
    EXPECT_EQ(longRights[0].value, 100);
    const auto roles = host.Roles(kReportsRoot);
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0].principal, 11u);
    EXPECT_EQ(roles[0].role, 700u);

    EXPECT_TRUE(host.HasAssert("CDeploy::SetRights() kind NoSuchKind not valid"));
    // Bogus is reported twice: once from m_rights and once from m_longRights, both naming object
    // 500.
    EXPECT_EQ(host.CountAsserts("CDeploy::GetRight: Unknown type Bogus specified in default right on default object 500"), 2u);
}

TEST_F(RoleRights, ARoleTheRepositoryRefusesIsReportedAsAnAssertion) {
    RolePlusRights grant;
    grant.m_roles = {roleA.GetCUID().ToString()};

    // The object was never stored, so SetRole fails in the repository. The helper catches that and
    // asserts instead of throwing.
    deploy->SetRoleAndRightsHelper(11, grant, Object(9999, kFolder, 4, "Never stored"));

    EXPECT_TRUE(host.HasAssert("CDeploy::SetRoleAndRightsHelper: Caught exception in SetRole: Cannot set rights on object 9999"));
}

}  // namespace
