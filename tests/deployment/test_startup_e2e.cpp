// The whole start-up, end to end, as a server runs it: Init, the plugins and
// default objects, the default rights, the relationships, Terminate. The plugin
// directory is tests/data/e2e (every start-up step, with deliberate faults) or
// the shipped example directory; the repository is checked afterwards, and again
// after a second start on the same repository.
#include "startup_test_support.h"

#include "foundation/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace startuptest;
using testsupport::HostOptions;
using testsupport::TestHost;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

// ---- what the repository holds before the first start -------------------------------------

// Role objects for the built-in role CUIDs (the reference host has none of its own).
constexpr const char* kRoleR5 = "AVog52Tl72ZGvIReeqKndUA";
constexpr const char* kRoleR2 = "Acagufm667pEuwpfj0zYpaQ";
// The ids that role assignments are checked against: a RoleTuple with kR5 grants the role object
// stored under kRoleR5, and likewise for kR2.
constexpr OBJECT_ID kR5 = 801;
constexpr OBJECT_ID kR2 = 802;
struct RoleObject {
    OBJECT_ID id;
    const char* cuid;
    const char* name;
};
// All four role objects are stored, but only kR5 and kR2 appear in the expectations below.
constexpr RoleObject kRoleObjects[] = {{kR5, kRoleR5, "Administrator role"},
                                       {kR2, kRoleR2, "Viewer role"},
                                       {803, "ARyVDaEmPM5BiH1em9k6utc", "Scheduler role"},
                                       {804, "AeiidL1fVJRMnQDqyKYJjC8", "Editor role"}};
// Parent and type of every role object PutRoleObjects stores.
constexpr OBJECT_ID kCustomRolesFolder = 56;
constexpr ObjectType kRoleType = 57;

// Sets each field directly, with the fixed CUID. It must run before the start-up: SetUp and both
// example directory tests call it before RunServerStartup.
void PutRoleObjects(TestHost& host) {
    for (const RoleObject& role : kRoleObjects) {
        CInfoObject object;
        object.SetId(role.id);
        object.SetType(kRoleType);
        object.SetParent(kCustomRolesFolder);
        object.SetName(SWCharString(role.name));
        object.SetCUID(SGUID(role.cuid));
        host.Put(object);
    }
}

// ---- the end-to-end directory (tests/data/e2e) --------------------------------------------

constexpr const char* kProjects = "AE2eProjectsFolder00001";
// CUIDs that the e2e descriptor files give their objects. Tests find objects by these because the
// repository hands out ids at deployment.
constexpr const char* kArchive = "AE2eArchiveFolder000001";
constexpr const char* kLegacy = "AE2eLegacyFolder0000001";
constexpr const char* kTester = "AE2eTesterUser000000001";
constexpr const char* kAuditor = "AE2eAuditorUser00000001";
constexpr const char* kTesters = "AE2eTestersGroup0000001";
constexpr const char* kProjectsOwner = "AE2eProjectsOwnerRel001";
constexpr const char* kKeywordIndex = "AE2eKeywordIndex0000001";
constexpr const char* kReportPlugin = "AE2ePluginReport0000001";
constexpr const char* kAuthTicketPlugin = "AE2ePluginAuthTicket001";

// The faulty default objects (fixed ids) and the sound folders below them.
constexpr OBJECT_ID kUnknownPlugin = 901;
// The ids the descriptor files fix for the three faulty objects and the folder below each.
constexpr OBJECT_ID kTypesDisagree = 902;
constexpr OBJECT_ID kParentMissing = 903;
constexpr OBJECT_ID kBelowUnknownPlugin = 911;
constexpr OBJECT_ID kBelowTypesDisagree = 912;
constexpr OBJECT_ID kBelowParentMissing = 913;
// They are written on every start, since the files describe them again; the second-start test
// expects exactly these in the write log.
const std::set<OBJECT_ID> kFaultyObjects = {kUnknownPlugin,      kTypesDisagree,      kParentMissing,
                                            kBelowUnknownPlugin, kBelowTypesDisagree, kBelowParentMissing};

// The existing object that folder_legacy_dfo.xml updates.
constexpr OBJECT_ID kLegacyId = 850;
// The name stored before the start, which the start must leave as it is.
constexpr const char* kLegacyName = "Legacy (previous release)";

// Built-in objects (ids and CUIDs of the compiled-in table).
constexpr OBJECT_ID kEveryone = 1;
// Group 2 appears, with group 1, in every access list checked below.
constexpr OBJECT_ID kAdministrators = 2;
constexpr OBJECT_ID kAdministrator = 12;
constexpr OBJECT_ID kGuest = 11;
constexpr OBJECT_ID kSystemConfiguration = 23;
constexpr OBJECT_ID kUsersFolder = 19;
constexpr OBJECT_ID kGroupsFolder = 20;
constexpr OBJECT_ID kRelationshipsFolder = 46;

// Type and scope numbers as the access list tuples hold them.
constexpr ObjectType kFolderType = 1;
constexpr ObjectType kUserType = 19;
constexpr ObjectType kGroupType = 20;
constexpr ObjectType kRelationshipType = 46;
constexpr ObjectType kAny = AnyObjectType;
constexpr uint32_t kThis = RightScopes::This;
constexpr uint32_t kBelow = RightScopes::Descendants;
// Bit 29 (1 << 29), as it appears ORed into flagged right ids.
constexpr uint32_t kFlag29 = 0x20000000;

// Packs the type the same way the rights come back: TypedRight(50, kFolderType) = 50 | (1 << 16) =
// 65586.
uint32_t TypedRight(uint32_t right, ObjectType type) { return right | (static_cast<uint32_t>(type) << 16); }

// A missing property records a failure and returns an empty string, so the test carries on.
std::string StringProp(const CWireObject& bag, PropId id) {
    SWCharString value;
    EXPECT_TRUE(bag.GetPropString(id, value)) << "no String property " << CWireObject::PropertyName(id).ToUtf8();
    return value.ToUtf8();
}

int32_t LongProp(const CWireObject& bag, PropId id) {
    // -1 remains if the property is missing, so any later comparison with a real count or id fails
    // too.
    int32_t value = -1;
    EXPECT_TRUE(bag.GetPropLong(id, value)) << "no Long property " << CWireObject::PropertyName(id).ToUtf8();
    return value;
}

// Assertion reports that match none of `expected` and `tolerated`. Each expected
// text must match exactly one report; a tolerated one at most one.
std::vector<std::string> ReportsOtherThan(const TestHost& host, const std::vector<std::string>& expected,
                                          const std::vector<std::string>& tolerated = {}) {
    // Expected and tolerated texts are matched the same way, as substrings of a report's message
    // or condition.
    std::vector<std::string> known = expected;
    known.insert(known.end(), tolerated.begin(), tolerated.end());
    std::vector<std::string> unexpected;
    for (const AssertRecord& report : host.Asserts()) {
        bool matched = false;
        for (const std::string& text : known)
            matched = matched || report.message.find(text) != std::string::npos || report.condition.find(text) != std::string::npos;
        // Each stray report is formatted as file, condition and message, so a failing IsEmpty
        // shows where it came from.
        if (!matched) unexpected.push_back(report.file + ": " + report.condition + " " + report.message);
    }
    // Besides returning the stray reports, this checks that each expected text matches exactly one
    // report and each tolerated one at most one.
    for (const std::string& text : expected) EXPECT_EQ(host.CountAsserts(text), 1u) << text;
    for (const std::string& text : tolerated) EXPECT_LE(host.CountAsserts(text), 1u) << text;
    return unexpected;
}

class StartupE2E : public ::testing::Test {
protected:
    // The options go to the TestHost; the cluster fixture passes two server names.
    explicit StartupE2E(HostOptions options = {}) : m_host(std::move(options)) {}

    void SetUp() override {
        // The copied directory, the role objects and the legacy folder are all in place before any
        // test calls Start.
        CopyIntoPluginDirectory(m_host, SourceDirectory() / "tests" / "data" / "e2e");
        PutRoleObjects(m_host);
        PutLegacyFolder();
    }

    // A folder of an earlier release, without a descriptor version.
    void PutLegacyFolder() {
        // Version 1, owner 10, a description and no SI_DESCRIPTOR_VERSION. The start must replace
        // the description and set the descriptor version, but keep the name.
        CInfoObject legacy;
        legacy.SetId(kLegacyId);
        legacy.SetType(kFolderType);
        legacy.SetParent(kSystemConfiguration);
        legacy.SetOwnerId(10);
        legacy.SetName(SWCharString(kLegacyName));
        legacy.SetCUID(SGUID(kLegacy));
        legacy.SetVersion(1);
        legacy.SetPropString(PropIds::SI_DESCRIPTION, "Written by the previous release");
        m_host.Put(legacy);
    }

    ConstInfoObjectPtr ByCuid(const char* cuid) {
        // A missing object records a failure and comes back null, and IdOf then returns 0, so the
        // test moves on to its next check.
        ConstInfoObjectPtr object = FindByCuid(m_host, cuid);
        EXPECT_TRUE(object) << "no object with CUID " << cuid;
        return object;
    }
    OBJECT_ID IdOf(const char* cuid) {
        ConstInfoObjectPtr object = ByCuid(cuid);
        return object ? object->GetId() : 0;
    }

    // Runs the start-up and remembers the type of the report plugin, which the
    // repository gives out at its first deployment.
    StartupObservations Start(const std::function<void(CDeploy&)>& whileRunning = {}) {
        // RunServerStartup calls this lambda while the deployment is live. m_reportType is read
        // before whileRunning runs, so callbacks may use it, and it is read again on every start.
        return RunServerStartup(m_host, [&](CDeploy& d) {
            m_reportType = d.GetTypeByProgId(u"KorvaVeltrane.Report");
            if (whileRunning) whileRunning(d);
        });
    }

    TestHost m_host;
    // 0 until the first Start; tests that need the type assert that it is not 0.
    ObjectType m_reportType = 0;
};

class ClusterStartupE2E : public StartupE2E {
protected:
    // Two named servers; the relationship test expects a different outcome here than on the
    // single-server host.
    ClusterStartupE2E() : StartupE2E(HostOptions{.clusterServers = {"alpha", "beta"}}) {}
};

}  // namespace

// ---- default objects ----------------------------------------------------------------------

TEST_F(StartupE2E, DefaultObjectsSettleTheirTypesAndParentsAndKeepNoTypeOrParentTexts) {
    // Each case checks name, type, parent, owner 10 and the default object mark, and that the
    // descriptor-only properties are gone after the start.
    Start();

    struct Case {
        const char* cuid;
        const char* name;
        ObjectType type;
        std::optional<OBJECT_ID> parent;  // none: the parent is Projects (named by CUID)
    };
    const std::vector<Case> cases = {
        {kProjects, "Projects", kFolderType, kSystemConfiguration},  // ProgID, parent by built-in CUID
        {kArchive, "Archive", kFolderType, std::nullopt},            // kind, parent by CUID of a default object
        {kLegacy, kLegacyName, kFolderType, kSystemConfiguration},   // existing object: keeps its name
        {kTester, "Tester", kUserType, kUsersFolder},                // SI_OBTYPE and ProgID
        {kAuditor, "Auditor", kUserType, kUsersFolder},              // kind only
        {kTesters, "Testers", kGroupType, kGroupsFolder},
    };
    // Projects' id is handed out at deployment, so it is read after Start for the Archive case.
    const OBJECT_ID projects = IdOf(kProjects);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConstInfoObjectPtr object = ByCuid(c.cuid);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetName().ToUtf8(), c.name);
        EXPECT_EQ(object->GetType(), c.type);
        EXPECT_EQ(object->GetParent(), c.parent.value_or(projects));
        EXPECT_EQ(object->GetOwnerId(), 10u);
        bool marked = false;
        EXPECT_TRUE(object->GetPropBoolean(PropIds::SI_DEFAULT_OBJECT_MARK, marked) && marked);
        // ProgID, kind, parent CUID, rights and relationships steer deployment only and must not
        // stay on the stored object.
        for (PropId gone : {PropIds::SI_PROGID, PropIds::SI_KIND, PropIds::SI_PARENT_CUID, PropIds::SI_ADM_PRINCIPAL_RIGHTS,
                            PropIds::SI_DEFAULT_RELATIONSHIPS})
            EXPECT_FALSE(object->Props().isExistingPropName(gone)) << CWireObject::PropertyName(gone).ToUtf8();
    }
}

TEST_F(StartupE2E, UsersAndGroupsGetTheDefaultAliasUnlessTheyBringTheirOwn) {
    Start();

    struct Case {
        const char* cuid;
        std::string aliasId;  // empty: "secVeltrane:#" and the object id
        std::string aliasName;
        bool disabled;
    };
    // Tester and Testers get the default alias id and are enabled; Auditor keeps the id and
    // disabled state its file gives it.
    const std::vector<Case> cases = {
        {kTester, "", "secVeltrane:Tester", false},
        {kTesters, "", "secVeltrane:Testers", false},
        {kAuditor, "secVeltrane:#auditor", "secVeltrane:Auditor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aliasName);
        ConstInfoObjectPtr object = ByCuid(c.cuid);
        ASSERT_TRUE(object);
        const CWireObject* aliases = object->Props().FindBag(PropIds::SI_ALIASES);
        ASSERT_NE(aliases, nullptr);
        // Exactly one alias per object.
        EXPECT_EQ(LongProp(*aliases, PropIds::SI_TOTAL), 1);
        const CWireObject* alias = aliases->FindBag(CWireObject::ElementId(1));
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(StringProp(*alias, PropIds::SI_ID),
                  c.aliasId.empty() ? "secVeltrane:#" + std::to_string(object->GetId()) : c.aliasId);
        EXPECT_EQ(StringProp(*alias, PropIds::SI_NAME), c.aliasName);
        // Preset to the opposite of the expected value, so the check passes only if the property
        // is actually read.
        bool disabled = !c.disabled;
        EXPECT_TRUE(alias->GetPropBoolean(PropIds::SI_DISABLED, disabled));
        EXPECT_EQ(disabled, c.disabled);
    }
}

TEST_F(StartupE2E, AnExistingObjectTakesOnlyThePropertiesItsFileVersionsIn) {
    Start();

    ConstInfoObjectPtr legacy = m_host.Get(kLegacyId);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->GetCUID(), SGUID(kLegacy));
    EXPECT_EQ(legacy->GetName().ToUtf8(), kLegacyName) << "the name is not versioned in";
    // The description takes the file's versioned text while the unversioned name stays, and the
    // descriptor version becomes 1.
    EXPECT_EQ(StringProp(legacy->Props(), PropIds::SI_DESCRIPTION), "Content of the previous release");
    EXPECT_EQ(LongProp(legacy->Props(), PropIds::SI_DESCRIPTOR_VERSION), 1);
}

TEST_F(StartupE2E, FaultyDefaultObjectsAreDeletedWithEverythingBelowThem) {
    Start();

    struct Case {
        OBJECT_ID id;
        OBJECT_ID below;
        const char* report;
        std::string trace;
    };
    // An unknown ProgID, SI_OBTYPE and SI_PROGID that disagree, and a parent 777 that does not
    // exist. Each object is deleted together with the folder below it, and each leaves its own
    // report and trace.
    const std::vector<Case> cases = {
        {kUnknownPlugin, kBelowUnknownPlugin,
         "Exception caught while getting/checking object type, error msg:Unknown plugin or invalid SI_PROGID (42027, 5122) "
         "[KorvaVeltrane.RetiredViewer]",
         "Default (dfo) object 901 will be deleted (plugin unavailable)."},
        {kTypesDisagree, kBelowTypesDisagree,
         "Exception caught while getting/checking object type, error msg:Inconsistent types specified for default object: "
         "SI_OBTYPE SI_PROGID",
         "Default (dfo) object 902 will be deleted (plugin unavailable)."},
        {kParentMissing, kBelowParentMissing,
         "CDeploy: Parent object ID 777, needed by default object [903] Orphan, could not be found",
         "Object 903 and descendants will be deleted because its parent doesn't exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_FALSE(m_host.Get(c.id));
        EXPECT_FALSE(m_host.Get(c.below)) << "the folder below it goes too";
        EXPECT_TRUE(m_host.HasAssert(c.report));
        EXPECT_TRUE(m_host.HasTrace(c.trace));
    }
    // Children named in the files only by CUID are gone along with their faulty parents.
    for (const char* cuid : {"AE2eFaultUnknownChild01", "AE2eFaultTypesChild0001", "AE2eFaultParentChild001"})
        EXPECT_FALSE(FindByCuid(m_host, cuid)) << cuid;
}

TEST_F(StartupE2E, ReportsNothingButTheDeliberateFaults) {
    Start();

    // Projects' id is part of the report about the Spaceship kind.
    const OBJECT_ID projects = IdOf(kProjects);
    // A folder below a faulty object whose record comes after its parent's was deleted
    // with the parent and is reported as missing; which ones do depends on the order
    // in which the files are read.
    std::vector<std::string> missingBelowFaults;
    // These are tolerated rather than expected: each may be reported once or not at all.
    for (OBJECT_ID below : {kBelowUnknownPlugin, kBelowTypesDisagree, kBelowParentMissing})
        missingBelowFaults.push_back("Default object ID " + std::to_string(below) + " was not found during post processing.");
    EXPECT_THAT(ReportsOtherThan(m_host,
                                 {"Unknown plugin or invalid SI_PROGID (42027, 5122) [KorvaVeltrane.RetiredViewer]",
                                  "Inconsistent types specified for default object: SI_OBTYPE SI_PROGID",
                                  "needed by default object [903] Orphan, could not be found",
                                  "CDeploy::GetRight: Unknown type Spaceship specified in default right on default object " +
                                      std::to_string(projects)},
                                 missingBelowFaults),
                IsEmpty());
    // A single-server start logs no event.
    EXPECT_THAT(m_host.Events(), IsEmpty());
}

// ---- rights and roles -------------------------------------------------------------------------

TEST_F(StartupE2E, BuiltInObjectsGetTheAccessListsOfTheTable) {
    Start();

    // Denials of rights 22 and 6 to groups 1 and 2, which the built-in objects checked here carry.
    const std::vector<AclTuple> commonDenials = {{kEveryone, 22, kThis, kAny, false}, {kAdministrators, 22, kThis, kAny, false},
                                                 {kEveryone, 6, kThis, kAny, false}, {kAdministrators, 6, kThis, kAny, false}};
    const auto withCommonDenials = [&](std::vector<AclTuple> entries) {
        entries.insert(entries.end(), commonDenials.begin(), commonDenials.end());
        return entries;
    };

    // The server object: group 1, group 2 (rights 44 to 57 without 55 and 56) and the guest.
    std::vector<AclTuple> server = {{kEveryone, 3, kThis, kAny, true}, {kGuest, 58, kThis, kAny, true},
                                    {kEveryone, 49, kThis, kAny, true}, {kEveryone, 48, kThis, kAny, true}};
    // Twelve rights of group 2 on the server object: 44 to 57 without 55 and 56.
    for (uint32_t right : {54u, 53u, 52u, 51u, 50u, 49u, 48u, 57u, 47u, 46u, 45u, 44u})
        server.emplace_back(kAdministrators, right, kThis, kAny, true);
    // UnorderedElementsAreArray needs the whole list, so both an extra and a missing entry fail.
    EXPECT_THAT(AclOf(m_host, 4), UnorderedElementsAreArray(withCommonDenials(server)));

    // Group 1: right 3 (flagged) on the users below it only.
    EXPECT_THAT(AclOf(m_host, kEveryone),
                UnorderedElementsAreArray(withCommonDenials({{kEveryone, kFlag29 | 3, kBelow, kUserType, true}})));

    // Object 49: what role 5 allows there (rights 3, 8 and 70 of the info-objects
    // folder type), right 8 left out and right 3 not denied, then the table's own row.
    EXPECT_THAT(AclOf(m_host, 49),
                UnorderedElementsAreArray(withCommonDenials({
                    {kEveryone, kFlag29 | 3, kBelow, kAny, true},
                    {kEveryone, 70, kThis, kAny, false},
                    {kEveryone, kFlag29 | 70, kBelow, kAny, true},
                    {kEveryone, 1, kThis, kAny, true},
                    {kEveryone, 1, kBelow, kAny, true},
                    {kEveryone, 8, kThis, kAny, false},
                    {kEveryone, 8, kBelow, kAny, false},
                    {kEveryone, kFlag29 | 8, kBelow, kAny, true},
                    {kEveryone, 63, kThis, kAny, true},
                    {kEveryone, 64, kThis, kAny, true},
                })));
}

TEST_F(StartupE2E, EveryBuiltInObjectGetsItsRolesAndTheCommonDenials) {
    Start();

    struct Case {
        OBJECT_ID id;
        std::vector<RoleTuple> roles;
        bool deniesRight6;
    };
    const std::vector<RoleTuple> none;
    const std::vector<RoleTuple> r5 = {{kAdministrators, kR5}};
    const std::vector<RoleTuple> r2 = {{kEveryone, kR2}};
    // The 29 built-in objects in table order; objects 23, 11, 12 and 2 keep right 6.
    const std::vector<Case> cases = {
        {4, r5, true},   {48, r5, true},   {45, none, true}, {47, r5, true},   {43, none, true},
        {44, none, true}, {46, none, true}, {56, none, true}, {18, r5, true},   {23, r5, false},
        {19, r5, true},  {20, r5, true},   {49, none, true}, {21, none, true}, {22, none, true},
        {24, none, true}, {25, none, true}, {26, none, true}, {27, r2, true},   {28, none, true},
        {29, r2, true},  {30, r2, true},   {41, none, true}, {42, none, true}, {10, none, true},
        {kGuest, none, false}, {kAdministrator, none, false}, {kEveryone, none, true}, {kAdministrators, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ConstInfoObjectPtr object = m_host.Get(c.id);
        ASSERT_TRUE(object);
        // Every built-in object carries the HasAcl flag after the start.
        EXPECT_NE(object->GetFlags() & ObjectFlags::HasAcl, 0u);
        EXPECT_THAT(RolesOf(m_host, c.id), UnorderedElementsAreArray(c.roles));
        const std::vector<AclTuple> acl = AclOf(m_host, c.id);
        for (OBJECT_ID group : {kEveryone, kAdministrators}) {
            EXPECT_THAT(acl, Contains(AclTuple{group, 22, kThis, kAny, false}));
            // The denial is counted rather than searched for, so a duplicate fails as well as an
            // absence.
            EXPECT_EQ(std::count(acl.begin(), acl.end(), AclTuple{group, 6, kThis, kAny, false}), c.deniesRight6 ? 1 : 0);
        }
    }
}

TEST_F(StartupE2E, NewDefaultObjectsGetTheDefaultGroupRolesAndExistingOnesDoNot) {
    Start();

    // Group 1 gets role 2 and group 2 gets role 5 on each new default object.
    const std::vector<RoleTuple> defaults = {{kEveryone, kR2}, {kAdministrators, kR5}};
    struct Case {
        const char* cuid;
        std::vector<RoleTuple> roles;
    };
    const std::vector<Case> cases = {
        {kArchive, defaults},
        {kTester, defaults},
        {kAuditor, defaults},
        {kTesters, defaults},
        // Names group 1 by id, so group 1 gets no default role; gives the Testers role 5.
        {kProjects, {{IdOf(kTesters), kR5}, {kAdministrators, kR5}}},
        {kLegacy, {}},  // existed before the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cuid);
        // The legacy folder, 850, was stored before the start and so gets no default roles.
        EXPECT_THAT(RolesOf(m_host, IdOf(c.cuid)), UnorderedElementsAreArray(c.roles));
    }
}

TEST_F(StartupE2E, RightsFromFilesAreAppliedWithKindsResolvedAfterThePluginsAreLoaded) {
    Start();
    ASSERT_NE(m_reportType, 0);

    // Ids handed out at deployment, read after Start.
    const OBJECT_ID projects = IdOf(kProjects);
    const OBJECT_ID testers = IdOf(kTesters);
    // Right 50 is typed with the folder type and applies only to the report type, which exists
    // only once the plugins are loaded. Right 51 is denied at both scopes.
    EXPECT_THAT(AclOf(m_host, projects),
                UnorderedElementsAre(AclTuple{testers, TypedRight(50, kFolderType), kBelow, m_reportType, true},
                                     AclTuple{testers, 51, kThis, kAny, false}, AclTuple{testers, 51, kBelow, kAny, false},
                                     AclTuple{kEveryone, 3, kThis, kAny, true}))
        << "right 52 names the unknown kind Spaceship and is dropped";
    // Limit 8 with value 25 for group 1, at both scopes.
    EXPECT_THAT(LimitsOf(m_host, projects),
                UnorderedElementsAre(LimitTuple{kEveryone, 8, kThis, kAny, 25}, LimitTuple{kEveryone, 8, kBelow, kAny, 25}));
    // The legacy folder's access list holds only group 1's right 3.
    EXPECT_THAT(AclOf(m_host, kLegacyId), UnorderedElementsAre(AclTuple{kEveryone, 3, kThis, kAny, true}));
}

// ---- relationships ------------------------------------------------------------------------------

TEST_F(StartupE2E, RelationshipsAreWrittenWithIdsOnceEveryObjectExists) {
    const StartupObservations seen = Start();
    // The observations show the relationships are loaded after the load step and not before it.
    EXPECT_FALSE(seen.relationshipsLoadedBeforeLoad);
    EXPECT_TRUE(seen.relationshipsLoadedAfterLoad);

    ConstInfoObjectPtr testers = ByCuid(kTesters);
    ASSERT_TRUE(testers);
    const CWireObject* members = testers->Props().FindBag(PropIds::SI_VLT_GROUP_MEMBERS);
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(LongProp(*members, PropIds::SI_TOTAL), 3) << "the CUID of nothing is dropped and the rest renumbered";
    // Element 1 resolves to the Tester's id, and element 2 is administrator 12, written as a plain
    // Long.
    EXPECT_EQ(LongProp(*members, CWireObject::ElementId(1)), static_cast<int32_t>(IdOf(kTester)));
    EXPECT_EQ(LongProp(*members, CWireObject::ElementId(2)), static_cast<int32_t>(kAdministrator));
    // Element 3 is a bag, so the target id, the name "reviewer" and the weight 3 stay together.
    const CWireObject* edge = members->FindBag(CWireObject::ElementId(3));
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(LongProp(*edge, PropIds::SI_ID), static_cast<int32_t>(IdOf(kAuditor)));
    EXPECT_EQ(StringProp(*edge, PropIds::SI_NAME), "reviewer");
    EXPECT_EQ(LongProp(*edge, CWireObject::LookupProperty("SI_EDGE_WEIGHT")), 3);
    EXPECT_FALSE(members->isExistingPropName(CWireObject::ElementId(4)));
    // The single unresolved CUID is traced once, with the owning object's id and name.
    EXPECT_EQ(m_host.CountTraces("Could not resolve CUID"), 1u);
    EXPECT_TRUE(m_host.HasTrace("Could not resolve CUID AE2eNowhere000000000001 for default object " +
                                std::to_string(testers->GetId()) + "=Testers - skipping."));

    ConstInfoObjectPtr owner = ByCuid(kProjectsOwner);
    ASSERT_TRUE(owner);
    // Type 46 under folder 46, pointing at object 23.
    EXPECT_EQ(owner->GetType(), kRelationshipType);
    EXPECT_EQ(owner->GetParent(), kRelationshipsFolder);
    EXPECT_EQ(LongProp(owner->Props(), PropIds::SI_RELATION_TARGET_ID), static_cast<int32_t>(kSystemConfiguration));

    const CWireObject* refresh = m_host.Get(kAdministrators)->Props().FindBag(PropIds::SI_RELATIONS_REFRESH);
    ASSERT_NE(refresh, nullptr) << "object 2 asks for the relationship caches to be refreshed";
    // The bag is present and empty.
    EXPECT_TRUE(refresh->empty());
}

TEST_F(ClusterStartupE2E, NoRelationshipObjectIsCommittedAndOneEventIsLogged) {
    std::string expectedText;
    // The expected text is built inside the start-up callback, from resource 61262 with the
    // relationship's name as its only argument.
    Start([&](CDeploy&) { expectedText = SResString(61262, {SWCharString("Projects owner")}).ToUtf8(); });

    // The relationship object is not stored, and object 2 gets no refresh bag.
    EXPECT_FALSE(FindByCuid(m_host, kProjectsOwner));
    EXPECT_EQ(m_host.Get(kAdministrators)->Props().FindBag(PropIds::SI_RELATIONS_REFRESH), nullptr);
    // Exactly one event: level 2, category 28, number 35730, carrying the resource text.
    ASSERT_EQ(m_host.Events().size(), 1u);
    const EventRecord& event = m_host.Events().front();
    EXPECT_EQ(event.level, 2);
    EXPECT_EQ(event.category, 28);
    EXPECT_EQ(event.number, 35730);
    EXPECT_EQ(event.text, expectedText);
    EXPECT_NE(event.text.find("Projects owner"), std::string::npos);

    // The relationship arrays of default objects are written all the same.
    const CWireObject* members = ByCuid(kTesters)->Props().FindBag(PropIds::SI_VLT_GROUP_MEMBERS);
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(LongProp(*members, PropIds::SI_TOTAL), 3);
}

// ---- plugins and index objects ------------------------------------------------------------------

TEST_F(StartupE2E, PluginsAreDeployedAndAnsweredForAfterStartUp) {
    std::map<std::string, std::set<OBJECT_ID>> rootFolders;
    ProgIdSet childTypesOfProjects;
    IDeploymentSubsystem::RightInfoSet reportLimits;
    // Each flag is preset to the opposite of what the callback must find, so each result proves
    // its call ran.
    bool reportSchedulable = true;
    bool reportHasPropertyRules = false;
    bool authTicketKnown = true;
    std::vector<InfoObjectPtr> indexObjects;
    // The queries run inside the callback, on the live deployment; only their results leave it.
    Start([&](CDeploy& d) {
        // rootFolders[progId] creates the entry, so a type without root folders still ends up with
        // an empty set.
        for (const char* progId : {"KorvaVeltrane.Folder", "KorvaVeltrane.User", "KorvaVeltrane.UserGroup",
                                   "KorvaVeltrane.Relationship", "KorvaVeltrane.Report"})
            d.GetTypeRootFolders(d.GetTypeByProgId(SWCharString(progId)), rootFolders[progId]);
        // Child types of the Projects object, queried as a folder.
        d.GetAllowedChildTypes(IdOf(kProjects), u"KorvaVeltrane.Folder", childTypesOfProjects);
        d.GetLimitsList(m_reportType, reportLimits);
        reportSchedulable = d.IsSchedulable(m_reportType);
        // Any non-empty rule set whose key starts with the report type counts.
        for (const auto& [key, rules] : d.PropertyLevelSecurity())
            reportHasPropertyRules = reportHasPropertyRules || (key.first == m_reportType && !rules.empty());
        try {
            // The ProgID of the plugin whose library is missing throws, and the catch clears
            // authTicketKnown.
            d.GetTypeByProgId(u"KorvaVeltrane.AuthTicket");
        } catch (const ISubsystem::Error&) {
            authTicketKnown = false;
        }
        d.GetIndexObjects(indexObjects);
    });

    using Folders = std::set<OBJECT_ID>;
    EXPECT_EQ(rootFolders["KorvaVeltrane.Folder"], Folders{kSystemConfiguration});
    EXPECT_EQ(rootFolders["KorvaVeltrane.User"], Folders{kUsersFolder});
    EXPECT_EQ(rootFolders["KorvaVeltrane.UserGroup"], Folders{kGroupsFolder});
    EXPECT_EQ(rootFolders["KorvaVeltrane.Relationship"], Folders{kRelationshipsFolder});
    // The report type needs no root folder.
    EXPECT_THAT(rootFolders["KorvaVeltrane.Report"], IsEmpty());
    EXPECT_THAT(childTypesOfProjects, Contains(SWCharStringCI(u"KorvaVeltrane.Report")));
    EXPECT_THAT(childTypesOfProjects, Contains(SWCharStringCI(u"KorvaVeltrane.Folder")));
    // Limit 3 with value 50, typed with the report type handed out at deployment.
    EXPECT_THAT(reportLimits, UnorderedElementsAre(IDeploymentSubsystem::RightInfo{static_cast<int32_t>(TypedRight(3, m_reportType)), 50}));
    EXPECT_FALSE(reportSchedulable);
    EXPECT_TRUE(reportHasPropertyRules);

    // The report plugin: a new type, its category folder, its schema and its icon.
    ConstInfoObjectPtr report = ByCuid(kReportPlugin);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->IsPluginObject());
    EXPECT_EQ(report->GetType(), m_reportType);
    // The plugin object lives under object 29.
    EXPECT_EQ(report->GetParent(), 29u);
    EXPECT_TRUE(report->Props().isExistingPropName(u"SI_PLUGIN_XSD_1_0_TEXT"));
    // The schema text and the icon are stored as properties of the plugin object.
    EXPECT_TRUE(report->Props().isExistingPropName(u"SI_PLUGIN_ICON_1_A"));

    // The authentication plugin whose library is missing is not deployed.
    EXPECT_FALSE(authTicketKnown);
    EXPECT_FALSE(FindByCuid(m_host, kAuthTicketPlugin));

    // The index object is handed out, never stored.
    ASSERT_EQ(indexObjects.size(), 1u);
    EXPECT_EQ(indexObjects.front()->GetCUID(), SGUID(kKeywordIndex));
    // Type 44, under object 44.
    EXPECT_EQ(indexObjects.front()->GetType(), 44);
    EXPECT_EQ(indexObjects.front()->GetParent(), 44u);
    EXPECT_FALSE(FindByCuid(m_host, kKeywordIndex));
}

// ---- the next start ----------------------------------------------------------------------------

// A start that writes default objects records the work it has still to do on the
// server object while it runs and clears the record when it ends: a new version
// of object 4, with the same content.
const std::string kPendingWorkHolderVersion = "4 version";

TEST_F(StartupE2E, SecondStartChangesNothingTheFirstWrote) {
    Start();
    // Between the starts an administrator changes two access lists (a built-in
    // object's and a default object's); the next start must keep both changes.
    ISecuritySubsystem& security = m_host.SecuritySys();
    SecurityContextPtr context = security.GetSecurityContext();
    // Grants right 6 on object 45, which the table denies to group 1, and right 51 to Testers on
    // Projects, which the file denies.
    security.SetRight(*context, 45, 6, kEveryone, kThis, kAny, true);
    security.SetRight(*context, IdOf(kProjects), 51, IdOf(kTesters), kThis, kAny, true);
    // Apply writes both changes before the snapshot is taken.
    security.Apply(*context);
    const RepositorySnapshot first = Snapshot(m_host);
    // The log is cleared so it holds only the second start's writes.
    m_host.Raw().Objects().ResetLog();

    const StartupObservations seen = Start();

    // Both administrator changes survive, and nothing else differs.
    EXPECT_THAT(Differences(first, Snapshot(m_host)), IsEmpty());
    EXPECT_FALSE(seen.relationshipsLoadedBeforeLoad);
    EXPECT_TRUE(seen.relationshipsLoadedAfterLoad);
    // Written on every start: the faulty default objects, which the files describe
    // again, are created and deleted again. Nothing else is committed.
    const host::WriteLog written = m_host.Raw().Objects().Log();
    // Exactly the six faulty objects are created and deleted again, and any update touches only
    // them.
    EXPECT_EQ(written.created, kFaultyObjects);
    EXPECT_EQ(written.deleted, kFaultyObjects);
    for (OBJECT_ID id : written.updated) EXPECT_TRUE(kFaultyObjects.count(id)) << "object " << id << " was rewritten";
    // No plugin object is written on the second start.
    EXPECT_THAT(written.pluginsCreated, IsEmpty());
    EXPECT_THAT(written.pluginsUpdated, IsEmpty());
}

TEST_F(StartupE2E, AChangedDescriptorChangesExactlyWhatItSays) {
    Start();
    const RepositorySnapshot first = Snapshot(m_host);

    // Flips the report plugin's schedulable property without raising any version in this file, yet
    // the property and the plugin's version change in the repository.
    EditPluginFile(m_host, "report_pin.xml", R"(<property name="SI_PLUGIN_SCHEDULABLE" type="Bool">false</property>)",
                   R"(<property name="SI_PLUGIN_SCHEDULABLE" type="Bool">true</property>)");
    // The archive file moves to version 2, matching the version 2 marks on the properties edited
    // below.
    EditPluginFile(m_host, "folder_archive_dfo.xml", R"(<plugin version="1">)", R"(<plugin version="2">)");
    // Version 2 of the archive: a new description, and its rights given anew (the whole bag is marked): a right for group 1.
    EditPluginFile(m_host, "folder_archive_dfo.xml",
                   R"(<property name="SI_DESCRIPTION" type="String" version="1">Finished projects</property>)",
                   R"(<property name="SI_DESCRIPTION" type="String" version="2">Closed projects</property>
    <propertybag name="SI_ADM_PRINCIPAL_RIGHTS" type="Array" version="2">
      <property name="SI_TOTAL" type="Long">1</property>
      <propertybag name="1" type="Bag">
        <property name="SI_PRINCIPAL_ID" type="Long">1</property>
        <propertybag name="SI_RIGHTS" type="Array">
          <property name="SI_TOTAL" type="Long">1</property>
          <propertybag name="1" type="Bag">
            <property name="SI_ID" type="Long">3</property>
            <property name="SI_RIGHT_TYPE" type="Long">0</property>
            <property name="SI_VALUE" type="Bool">true</property>
            <property name="SI_RIGHT_SCOPE" type="String">this</property>
            <property name="SI_RIGHT_APPLIES_TO_KIND" type="String">Any</property>
          </propertybag>
        </propertybag>
      </propertybag>
    </propertybag>)");
    // Preset to false, so only IsSchedulable during the second start can make it true.
    bool schedulable = false;
    Start([&](CDeploy& d) { schedulable = d.IsSchedulable(m_reportType); });

    const std::string report = std::to_string(IdOf(kReportPlugin));
    const std::string archive = std::to_string(IdOf(kArchive));
    // The archive's access list and roles change along with its description and descriptor
    // version, and object 4 gets a new version.
    EXPECT_THAT(Differences(first, Snapshot(m_host)),
                UnorderedElementsAre(report + " version", report + " property SI_PLUGIN_SCHEDULABLE", archive + " version",
                                     archive + " property SI_DESCRIPTION", archive + " property SI_DESCRIPTOR_VERSION",
                                     archive + " access list", archive + " roles", kPendingWorkHolderVersion));
    EXPECT_TRUE(schedulable);
    ConstInfoObjectPtr archiveObject = ByCuid(kArchive);
    ASSERT_TRUE(archiveObject);
    EXPECT_EQ(StringProp(archiveObject->Props(), PropIds::SI_DESCRIPTION), "Closed projects");
    EXPECT_EQ(LongProp(archiveObject->Props(), PropIds::SI_DESCRIPTOR_VERSION), 2);
    EXPECT_THAT(AclOf(m_host, archiveObject->GetId()), UnorderedElementsAre(AclTuple{kEveryone, 3, kThis, kAny, true}));
    // Only group 2's default role 5 remains, because the new rights bag names group 1, which then
    // gets no default role.
    EXPECT_THAT(RolesOf(m_host, archiveObject->GetId()), UnorderedElementsAre(RoleTuple{kAdministrators, kR5}))
        << "rights given anew are those of a clean start on the file: group 1, which it names, has no default role";
}

TEST_F(StartupE2E, NewerRelationshipsAreWrittenAgainAndObjectTwoAsksForAnotherRefresh) {
    Start();
    const RepositorySnapshot first = Snapshot(m_host);

    // Version 2 of the group: its member 12 becomes 11. Version 2 of the relationship object: a new name.
    EditPluginFile(m_host, "group_testers_dfo.xml", R"(<plugin version="1">)", R"(<plugin version="2">)");
    EditPluginFile(m_host, "group_testers_dfo.xml", R"(<propertybag name="SI_DEFAULT_RELATIONSHIPS" type="Bag">)",
                   R"(<propertybag name="SI_DEFAULT_RELATIONSHIPS" type="Bag" version="2">)");
    // File element 3 names 12 and becomes 11. In the written array it is element 2, as the first
    // start's renumbering showed.
    EditPluginFile(m_host, "group_testers_dfo.xml", R"(<property name="3" type="Long">12</property>)",
                   R"(<property name="3" type="Long">11</property>)");
    EditPluginFile(m_host, "relationship_projects_dfo.xml", R"(<plugin version="1">)", R"(<plugin version="2">)");
    EditPluginFile(m_host, "relationship_projects_dfo.xml", R"(<property name="SI_NAME" type="String">Projects owner</property>)",
                   R"(<property name="SI_NAME" type="String" version="2">Owners of the projects</property>)");
    Start();

    const std::string testers = std::to_string(IdOf(kTesters));
    const std::string owner = std::to_string(IdOf(kProjectsOwner));
    // Object 2 is written again with the same (empty) refresh request: a new version only.
    EXPECT_THAT(Differences(first, Snapshot(m_host)),
                UnorderedElementsAre(testers + " version", testers + " property SI_VLT_GROUP_MEMBERS",
                                     testers + " property SI_DESCRIPTOR_VERSION", owner + " version", owner + " name",
                                     owner + " property SI_DESCRIPTOR_VERSION", "2 version", kPendingWorkHolderVersion));
    // Still three members after the rewrite.
    const CWireObject* members = ByCuid(kTesters)->Props().FindBag(PropIds::SI_VLT_GROUP_MEMBERS);
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(LongProp(*members, PropIds::SI_TOTAL), 3);
    EXPECT_EQ(LongProp(*members, CWireObject::ElementId(1)), static_cast<int32_t>(IdOf(kTester)));
    // Element 2 is now guest 11.
    EXPECT_EQ(LongProp(*members, CWireObject::ElementId(2)), static_cast<int32_t>(kGuest));
    ASSERT_NE(members->FindBag(CWireObject::ElementId(3)), nullptr);
    EXPECT_EQ(LongProp(*members->FindBag(CWireObject::ElementId(3)), PropIds::SI_ID), static_cast<int32_t>(IdOf(kAuditor)));
    // The relationship's versioned name replaces the old one.
    EXPECT_EQ(ByCuid(kProjectsOwner)->GetName().ToUtf8(), "Owners of the projects");
}

// ---- the shipped example directory --------------------------------------------------------------

TEST(ExampleDirectoryStartup, ReportsNothing) {
    TestHost host;
    // The shipped example directory, with the same role objects as the e2e tests.
    CopyIntoPluginDirectory(host, SourceDirectory() / "framework" / "export" / "iface" / "XMLPinfiles");
    PutRoleObjects(host);

    RunServerStartup(host);

    // With no expected or tolerated texts, any assertion report at all fails the test.
    EXPECT_THAT(ReportsOtherThan(host, {}), IsEmpty());
    EXPECT_THAT(host.Events(), IsEmpty());
    // A folder from the example files, found by its CUID, which lands under object 23.
    ConstInfoObjectPtr samples = FindByCuid(host, "ABB3GD9QN8FFdDKM5lijnCy");
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->GetType(), kFolderType);
    EXPECT_EQ(samples->GetParent(), kSystemConfiguration);
}

TEST(ExampleDirectoryStartup, SecondStartChangesNothingTheFirstWrote) {
    TestHost host;
    CopyIntoPluginDirectory(host, SourceDirectory() / "framework" / "export" / "iface" / "XMLPinfiles");
    PutRoleObjects(host);
    RunServerStartup(host);
    const RepositorySnapshot first = Snapshot(host);
    host.Raw().Objects().ResetLog();

    // A second start on the same repository, with the write log cleared in between.
    RunServerStartup(host);

    EXPECT_THAT(Differences(first, Snapshot(host)), IsEmpty());
    const host::WriteLog written = host.Raw().Objects().Log();
    // Unlike the e2e directory, which rewrites its faulty objects on every start, nothing at all
    // is written here.
    EXPECT_THAT(written.created, IsEmpty());
    EXPECT_THAT(written.deleted, IsEmpty());
    EXPECT_THAT(written.updated, IsEmpty());
    EXPECT_THAT(written.pluginsCreated, IsEmpty());
    EXPECT_THAT(written.pluginsUpdated, IsEmpty());
}
