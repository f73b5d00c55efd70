// Rights and roles of default objects: the principal walk with its versioning
// rules, GetRight's scopes and applies-to kinds, GetRole and the legacy role table.
#include "deploy.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using testsupport::TestHost;

namespace {

// ---- bags ------------------------------------------------------------------------------

struct Right {
    // The defaults make Right{} a complete bool right: id 5, type 0 and value true, with neither
    // scope nor applies-to kind. A case clears or changes one field to build an incomplete or
    // different bag.
    std::optional<int32_t> id = 5;
    std::optional<int32_t> type = 0;
    std::optional<bool> boolValue = true;
    // The bool and long values share SI_VALUE. Tests that set longValue also reset boolValue, so
    // the bag carries only one kind of value.
    std::optional<int32_t> longValue = std::nullopt;
    const char* kind = nullptr;
    const char* scope = nullptr;
    const char* appliesTo = nullptr;
};

// Writes only the fields that are present, so an empty optional or a null text stands for a
// missing property in the bag GetRight reads.
CWireObject RightBag(const Right& r) {
    CWireObject bag;
    if (r.id) bag.SetPropLong(PropIds::SI_ID, *r.id);
    if (r.type) bag.SetPropLong(PropIds::SI_RIGHT_TYPE, *r.type);
    if (r.boolValue) bag.SetPropBoolean(PropIds::SI_VALUE, *r.boolValue);
    if (r.longValue) bag.SetPropLong(PropIds::SI_VALUE, *r.longValue);
    if (r.kind) bag.SetPropString(PropIds::SI_KIND, SWCharString(r.kind));
    if (r.scope) bag.SetPropString(PropIds::SI_RIGHT_SCOPE, SWCharString(r.scope));
    if (r.appliesTo) bag.SetPropString(PropIds::SI_RIGHT_APPLIES_TO_KIND, SWCharString(r.appliesTo));
    return bag;
}

// An array bag (SI_TOTAL plus elements "1".."N").
CWireObject Array(const std::vector<std::optional<CWireObject>>& elements) {
    CWireObject bag;
    // SI_TOTAL counts every slot, including missing ones. A std::nullopt slot leaves its element
    // bag absent while the total still covers it, which is how FaultyItemsCostOnlyThemselves
    // builds "right bag 1 missing".
    bag.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(elements.size()));
    for (size_t n = 0; n < elements.size(); ++n)
        if (elements[n]) bag.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n + 1))) = *elements[n];
    return bag;
}

struct Principal {
    std::optional<int32_t> id = std::nullopt;
    const char* cuid = nullptr;
    std::optional<CWireObject> role = std::nullopt;
    std::optional<CWireObject> rights = std::nullopt;
};

// A principal is named by SI_PRINCIPAL_ID, SI_PRINCIPAL_CUID or both. The role and rights bags are
// optional, and the walk reports each absence.
CWireObject PrincipalBag(const Principal& p) {
    CWireObject bag;
    if (p.id) bag.SetPropLong(PropIds::SI_PRINCIPAL_ID, *p.id);
    if (p.cuid) bag.SetPropString(PropIds::SI_PRINCIPAL_CUID, SWCharString(p.cuid));
    if (p.role) bag.SetPropBag(PropIds::SI_ROLE) = *p.role;
    if (p.rights) bag.SetPropBag(PropIds::SI_RIGHTS) = *p.rights;
    return bag;
}

// A role named by CUID. RoleByNumber below names a role by its legacy number in SI_VALUE instead.
CWireObject RoleByCuid(const char* cuid) {
    CWireObject role;
    role.SetPropString(PropIds::SI_CUID, SWCharString(cuid));
    return role;
}

CWireObject RoleByNumber(int32_t number) {
    CWireObject role;
    role.SetPropLong(PropIds::SI_VALUE, number);
    return role;
}

// The name "Obj" appears in every expected report and trace text ("on default object Obj"), so
// changing it breaks those comparisons.
CInfoObject ObjectWith(const std::vector<std::optional<CWireObject>>& principals) {
    CInfoObject object;
    object.SetId(3001);
    object.SetName(u"Obj");
    object.Props().SetPropBag(PropIds::SI_ADM_PRINCIPAL_RIGHTS) = Array(principals);
    return object;
}

// Builds the RightSpec expected for right 5. The fields are in the order id, applies-to type,
// scope, value, kind, applies-to kind. In these cases a bag with no scope yields scope 1 and scope
// 2, "this" yields 1 and "descendants" yields 2.
RightSpec Spec(uint32_t scope, ObjectType appliesTo = AnyObjectType, const char* appliesToKind = "", bool value = true,
               const char* kind = "") {
    return RightSpec{5, appliesTo, scope, value, SWCharString(kind), SWCharString(appliesToKind)};
}

class DefaultObjectRightsTest : public ::testing::Test {
protected:
    // Each test gets its own CDeploy bound to the host's manager, so asserts and traces land in
    // this host. The destructor terminates it.
    DefaultObjectRightsTest() : deploy(new CDeploy()) { deploy->Init(&host.Manager()); }
    ~DefaultObjectRightsTest() override { deploy->Terminate(); }

    // existing and file are the repository and file versions of the object. versions maps property
    // paths to the version that marked them. ExistingObjectCollectsOnlyWhatIsVersionedIn passes 1
    // and 2 and shows that only paths marked at version 2 are collected.
    void Collect(const CInfoObject& object, bool isNew, int32_t existing = 0, int32_t file = 0,
                 const std::map<SMapString, int32_t>& versions = {}) {
        deploy->CollectPrincipalRights(object, isNew, existing, file, versions, record);
    }

    TestHost host;
    CDeploy* deploy;
    CDeploy::DefObjPostProcessingInfo record;
};

// ---- GetRight ----------------------------------------------------------------------------

struct ScopeCase {
    const char* label;
    Right right;
    std::vector<RightSpec> expected;
    const char* assertText;  // null: no assertion
};

class GetRightScopeTest : public DefaultObjectRightsTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(GetRightScopeTest, RecordsTheRightForItsScopesAndTypes) {
    const ScopeCase& c = GetParam();
    // The principal CUID is empty and the id is 7, so the right is filed under m_rightsById[7].
    // The 1 is the right bag's number, which appears in reports as "right bag 1".
    deploy->GetRight(RightBag(c.right), {}, 7, u"Obj", 1, record);
    // count() is checked before operator[], so a case that records nothing reads as an empty list
    // instead of creating an entry.
    const std::vector<RightSpec> recorded = record.m_rightsById.count(7) ? record.m_rightsById[7].m_rights : std::vector<RightSpec>{};
    EXPECT_EQ(recorded, c.expected);
    // A case without an expected assertion must raise none at all, so a stray report also fails
    // the case.
    if (c.assertText) {
        EXPECT_TRUE(host.HasAssert(c.assertText)) << c.assertText;
    } else {
        EXPECT_TRUE(host.Asserts().empty());
    }
}

std::vector<ScopeCase> ScopeCases() {
    const char* mustIncludeBoth = "Must include both SI_RIGHT_SCOPE and SI_RIGHT_APPLIES_TO_KIND";
    Right onlyScope;
    onlyScope.scope = "this";
    Right onlyKind;
    onlyKind.appliesTo = "Any";
    Right upperThis;
    upperThis.scope = "THIS";
    upperThis.appliesTo = "Any";
    Right descendants;
    descendants.scope = "Descendants";
    descendants.appliesTo = "ANY";
    Right children;
    children.scope = "children";
    children.appliesTo = "Any";
    Right ofKind;
    ofKind.scope = "this";
    ofKind.appliesTo = "KorvaVeltrane.Report";
    Right emptyKind;
    emptyKind.scope = "this";
    emptyKind.appliesTo = "";
    Right denied;
    denied.boolValue = false;
    denied.kind = "Report";
    // Scope and kind names are matched without regard to case. A bag with only one of the two
    // falls back to the default of both scopes plus the report. An unknown scope or an empty kind
    // records nothing. A kind other than "Any" is kept as text with type 0.
    return {
        {"DefaultGivesThisAndDescendantsForEveryType", Right{}, {Spec(1), Spec(2)}, nullptr},
        {"DeniedRightKeepsItsCollectionKind", denied, {Spec(1, AnyObjectType, "", false, "Report"), Spec(2, AnyObjectType, "", false, "Report")}, nullptr},
        {"OnlyScopeTakesTheDefault", onlyScope, {Spec(1), Spec(2)}, mustIncludeBoth},
        {"OnlyKindTakesTheDefault", onlyKind, {Spec(1), Spec(2)}, mustIncludeBoth},
        {"ScopeThisInCapitals", upperThis, {Spec(1)}, nullptr},
        {"ScopeDescendants", descendants, {Spec(2)}, nullptr},
        {"UnknownScopeDropsTheRight", children, {}, "unknown right scope children specified for right in object Obj"},
        // Plugins are not known yet: the kind is kept as text for post-processing.
        {"OtherKindIsKeptUnresolved", ofKind, {Spec(1, 0, "KorvaVeltrane.Report")}, nullptr},
        {"EmptyKindIsUnknown", emptyKind, {}, "Unknown type  specified in default right on default object Obj"},
    };
}

// Names each instance by its label, so a failing case is reported under that label and not an
// index.
INSTANTIATE_TEST_SUITE_P(Scopes, GetRightScopeTest, ::testing::ValuesIn(ScopeCases()),
                         [](const ::testing::TestParamInfo<ScopeCase>& info) { return std::string(info.param.label); });

TEST_F(DefaultObjectRightsTest, ScopeAndKindOfAnotherTypeTakeTheDefaultWithTheFixedReport) {
    CWireObject bag = RightBag(Right{});
    // Writing SI_RIGHT_SCOPE as a long instead of text still gives the default two scopes. The
    // report is the fixed assertion text, not the "Must include both" message.
    bag.SetPropLong(PropIds::SI_RIGHT_SCOPE, 1);
    bag.SetPropString(PropIds::SI_RIGHT_APPLIES_TO_KIND, u"Any");
    deploy->GetRight(bag, {}, 7, u"Obj", 1, record);
    EXPECT_EQ(record.m_rightsById[7].m_rights, (std::vector<RightSpec>{Spec(1), Spec(2)}));
    EXPECT_TRUE(host.HasAssert(
        "(!rightBag.isExistingPropName(WP_SI_RIGHT_SCOPE_N) || !rightBag.isExistingPropName(WP_SI_RIGHT_APPLIES_TO_KIND_N))"));
}

TEST_F(DefaultObjectRightsTest, DefaultRightIsTracedOnceForEachScope) {
    deploy->GetRight(RightBag(Right{}), {}, 7, u"Obj", 1, record);
    // Each scope is traced with its own line. The two expected texts differ in spacing after the
    // scope, and each must match exactly once.
    EXPECT_EQ(host.CountTraces("CDeploy::GetRight: set right 5 with value true and scope 1 specific to kind none for principal ID 7 on default object Obj"), 1u);
    EXPECT_EQ(host.CountTraces("CDeploy::GetRight: set right 5 with value true and scope 2  specific to kind none for principal ID 7 on default object Obj"), 1u);
}

TEST_F(DefaultObjectRightsTest, LongRightOfAPrincipalGivenByCuidGoesToTheCuidMap) {
    Right limit;
    limit.type = 1;
    limit.boolValue.reset();
    limit.longValue = 250;
    limit.scope = "descendants";
    limit.appliesTo = "KorvaVeltrane.Report";
    // The principal id is 0 and a CUID is given, so the long right goes to m_rightsByCuid. Type 1
    // puts it in m_longRights, which is why m_rights stays empty.
    deploy->GetRight(RightBag(limit), u"AS3BN0tYDc5DtiS5dx5ehNg", 0, u"Obj", 1, record);
    // Designated initializers drop the bool value and set -1. With no scope or kind, this second
    // bag yields the default pair (AnyObjectType, scopes 1 and 2), as the last two expected
    // entries show.
    deploy->GetRight(RightBag(Right{.type = 1, .boolValue = {}, .longValue = -1}), u"AS3BN0tYDc5DtiS5dx5ehNg", 0, u"Obj", 2, record);

    EXPECT_TRUE(record.m_rightsById.empty());
    const RolePlusRights& entry = record.m_rightsByCuid[u"AS3BN0tYDc5DtiS5dx5ehNg"];
    EXPECT_TRUE(entry.m_rights.empty());
    const std::vector<LongRightSpec> expected = {
        {5, 0, 2, 250, u"KorvaVeltrane.Report"},
        {5, AnyObjectType, 1, -1, u""},
        {5, AnyObjectType, 2, -1, u""},
    };
    EXPECT_EQ(entry.m_longRights, expected);
    EXPECT_TRUE(host.HasTrace("CDeploy::GetRight: set right 5 with value 250 and scope 2 for principal CUID AS3BN0tYDc5DtiS5dx5ehNg on default object Obj"));
}

TEST_F(DefaultObjectRightsTest, IncompleteRightBagsAreReportedAndRecordNothing) {
    struct Case {
        Right right;
        const char* report;
    };
    const Case cases[] = {
        {Right{.id = {}}, "right id (SI_ID) is missing or invalid in right bag 1 for principal 7 on default object Obj"},
        {Right{.type = {}}, "right type (SI_RIGHT_TYPE) is missing in right bag 1 for principal 7 on default object Obj"},
        {Right{.boolValue = {}}, "bool right value (SI_VALUE) is missing in right bag 1 for principal 7 on default object Obj"},
        {Right{.type = 1, .boolValue = {}}, "long right value (SI_VALUE) is missing in right bag 1 for principal 7 on default object Obj"},
        {Right{.type = 2}, "unknown right type 2"},
    };
    // Reports are cleared per case, so each text is sought only among the reports of its own bag.
    // The shared record must stay empty after all five bags.
    for (const Case& c : cases) {
        host.ClearReports();
        deploy->GetRight(RightBag(c.right), {}, 7, u"Obj", 1, record);
        EXPECT_TRUE(host.HasAssert(c.report)) << c.report;
    }
    EXPECT_TRUE(record.m_rightsById.empty());
}

// ---- GetRole and the legacy role table ---------------------------------------------------------

TEST_F(DefaultObjectRightsTest, RoleComesFromItsCuidOrTheLegacyTable) {
    struct Case {
        std::optional<CWireObject> role;
        std::optional<SWCharString> expected;  // none: no role recorded
    };
    // A bag carrying both a CUID and legacy number 2 must still record the CUID.
    CWireObject both = RoleByCuid("AQcustomrole00000000001");
    both.SetPropLong(PropIds::SI_VALUE, 2);
    const Case cases[] = {
        {RoleByCuid("AQcustomrole00000000001"), SWCharString(u"AQcustomrole00000000001")},
        {both, SWCharString(u"AQcustomrole00000000001")},
        {RoleByNumber(1), SWCharString()},
        {RoleByNumber(2), SWCharString(u"Acagufm667pEuwpfj0zYpaQ")},
        {RoleByNumber(3), SWCharString(u"ARyVDaEmPM5BiH1em9k6utc")},
        {RoleByNumber(4), SWCharString(u"AeiidL1fVJRMnQDqyKYJjC8")},
        {RoleByNumber(5), SWCharString(u"AVog52Tl72ZGvIReeqKndUA")},
        {RoleByNumber(6), std::nullopt},
        {CWireObject(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The principal is incremented before use, so the cases run as principals 101 to 110. The
    // tenth case has no role bag at all, hence "principalBag 110" in the expected trace.
    int32_t principal = 100;
    for (const Case& c : cases) {
        ++principal;
        deploy->GetRole(PrincipalBag({.id = principal, .role = c.role}), {}, static_cast<OBJECT_ID>(principal), u"Obj", record);
        const auto found = record.m_rightsById.find(static_cast<OBJECT_ID>(principal));
        if (c.expected) {
            ASSERT_NE(found, record.m_rightsById.end()) << "principal " << principal;
            EXPECT_EQ(found->second.m_roles, std::set<SWCharString>{*c.expected}) << "principal " << principal;
        } else {
            EXPECT_EQ(found, record.m_rightsById.end()) << "principal " << principal;
        }
    }
    // Two asserts: legacy number 6 and the empty role bag. Number 1 maps to an empty CUID that is
    // still recorded, and an absent role bag gives only a trace.
    EXPECT_EQ(host.CountAsserts("invalid SI_VALUE or no SI_CUID specified for principalBag"), 2u);
    EXPECT_TRUE(host.HasTrace("no role specified for principalBag 110 for default object Obj. Continuing..."));
}

// The static helper writes out only when it returns true, so out is checked only for found cases.
// Legacy 1 is found with an empty CUID, while 9 and a bag with neither property are not found and
// are reported.
TEST_F(DefaultObjectRightsTest, RoleCuidFromBagPrefersTheCuidAndMapsLegacyNumbers) {
    struct Case {
        std::optional<const char*> cuid;
        std::optional<int32_t> legacy;
        bool found;
        const char* expected;
        const char* report;
    };
    const Case cases[] = {
        {"AQcustomrole00000000001", std::nullopt, true, "AQcustomrole00000000001", nullptr},
        {"AQcustomrole00000000001", 3, true, "AQcustomrole00000000001", "Role specifies both CUID and legacy ID"},
        {std::nullopt, 3, true, "ARyVDaEmPM5BiH1em9k6utc", nullptr},
        {std::nullopt, 1, true, "", nullptr},
        {std::nullopt, 9, false, "", "Unknown legacy role id 9"},
        {std::nullopt, std::nullopt, false, "", "CRoleMgr::updateRoleRightsFromPlugins: No role specified"},
    };
    const PropId cuidProp = PropIds::SI_CUID, legacyProp = PropIds::SI_VALUE;
    for (const Case& c : cases) {
        host.ClearReports();
        CWireObject bag;
        if (c.cuid) bag.SetPropString(cuidProp, SWCharString(*c.cuid));
        if (c.legacy) bag.SetPropLong(legacyProp, *c.legacy);
        SWCharString out;
        EXPECT_EQ(CDeploy::GetRoleCuidFromBag(bag, cuidProp, legacyProp, out), c.found);
        if (c.found) {
            EXPECT_EQ(out.ToUtf8(), c.expected);
        }
        if (c.report) {
            EXPECT_TRUE(host.HasAssert(c.report)) << c.report;
        } else {
            EXPECT_TRUE(host.Asserts().empty());
        }
    }
}

// ---- the principal walk ------------------------------------------------------------------------

// Principal 1 by id with a role and two rights, principal 2 by CUID with a
// legacy role and one right, principal 3 by id and CUID (taken by id).
CInfoObject ThreePrincipals() {
    // Right 6 with value false as the second right of principal 1, after the default right 5. It
    // checks that rights keep bag order and that a false value is carried through.
    Right second;
    second.id = 6;
    second.boolValue = false;
    return ObjectWith({
        PrincipalBag({.id = 1, .role = RoleByCuid("AQcustomrole00000000001"), .rights = Array({RightBag(Right{}), RightBag(second)})}),
        PrincipalBag({.cuid = "AS3BN0tYDc5DtiS5dx5ehNg", .role = RoleByNumber(4), .rights = Array({RightBag(Right{})})}),
        PrincipalBag({.id = 3, .cuid = "AQignoredcuid0000000001", .role = RoleByNumber(2)}),
    });
}

// New object: principals 1 and 3 are filed by id, and principal 3's CUID is ignored because it
// also has an id. Principal 2 is filed by CUID. Two rights times two scopes give principal 1 four
// specs. Principal 3 has no rights bag, hence the trace.
TEST_F(DefaultObjectRightsTest, NewObjectCollectsEveryPrincipalRoleAndRight) {
    Collect(ThreePrincipals(), true);

    ASSERT_EQ(record.m_rightsById.size(), 2u);
    const RolePlusRights& one = record.m_rightsById[1];
    EXPECT_EQ(one.m_roles, std::set<SWCharString>{u"AQcustomrole00000000001"});
    ASSERT_EQ(one.m_rights.size(), 4u);  // two default rights, two scopes each, in order
    EXPECT_EQ(one.m_rights[0].m_rightId, 5u);
    EXPECT_EQ(one.m_rights[1].m_rightId, 5u);
    EXPECT_EQ(one.m_rights[2], (RightSpec{6, AnyObjectType, 1, false, {}, {}}));
    EXPECT_EQ(one.m_rights[3], (RightSpec{6, AnyObjectType, 2, false, {}, {}}));
    EXPECT_EQ(record.m_rightsById[3].m_roles, std::set<SWCharString>{u"Acagufm667pEuwpfj0zYpaQ"});

    ASSERT_EQ(record.m_rightsByCuid.size(), 1u);
    const RolePlusRights& byCuid = record.m_rightsByCuid[u"AS3BN0tYDc5DtiS5dx5ehNg"];
    EXPECT_EQ(byCuid.m_roles, std::set<SWCharString>{u"AeiidL1fVJRMnQDqyKYJjC8"});
    EXPECT_EQ(byCuid.m_rights.size(), 2u);
    EXPECT_TRUE(host.HasTrace("no rights specified for principal 3 for default object Obj. Continuing..."));
}

// A marked path counts only when its version is above the repository version (1) and not above the
// file version (2). Marking a whole bag, SI_TOTAL or a principal widens the update. A sub-property
// of a role or right, or only the principal id, updates the enclosing bag and reports it.
TEST_F(DefaultObjectRightsTest, ExistingObjectCollectsOnlyWhatIsVersionedIn) {
    struct Case {
        const char* label;
        std::map<SMapString, int32_t> versions;
        size_t principal1Rights;
        size_t principal1Roles;
        size_t principal2Rights;  // principal 2 is the one given by CUID
        size_t principal2Roles;
        const char* report;
    };
    const Case cases[] = {
        {"NothingVersioned", {}, 0, 0, 0, 0, nullptr},
        {"OneRightOfPrincipal2", {{u"SI_ADM_PRINCIPAL_RIGHTS.2.SI_RIGHTS.1", 2}}, 0, 0, 2, 0, nullptr},
        {"RightAboveFileVersion", {{u"SI_ADM_PRINCIPAL_RIGHTS.2.SI_RIGHTS.1", 3}}, 0, 0, 0, 0, nullptr},
        {"RightNotNewerThanRepository", {{u"SI_ADM_PRINCIPAL_RIGHTS.2.SI_RIGHTS.1", 1}}, 0, 0, 0, 0, nullptr},
        {"PathsCompareWithoutCase", {{u"si_adm_principal_rights.2.si_rights.1", 2}}, 0, 0, 2, 0, nullptr},
        {"WholeBag", {{u"SI_ADM_PRINCIPAL_RIGHTS", 2}}, 4, 1, 2, 1, nullptr},
        {"Total", {{u"SI_ADM_PRINCIPAL_RIGHTS.SI_TOTAL", 2}}, 4, 1, 2, 1, nullptr},
        {"WholePrincipal1", {{u"SI_ADM_PRINCIPAL_RIGHTS.1", 2}}, 4, 1, 0, 0, nullptr},
        {"RoleOfPrincipal1", {{u"SI_ADM_PRINCIPAL_RIGHTS.1.SI_ROLE", 2}}, 0, 1, 0, 0, nullptr},
        {"RoleCuidOfPrincipal1", {{u"SI_ADM_PRINCIPAL_RIGHTS.1.SI_ROLE.SI_CUID", 2}}, 0, 1, 0, 0,
         "Updating all of SI_ADM_PRINCIPAL_RIGHTS.1.SI_ROLE, even though only a sub-property was marked as versioned"},
        {"RightsOfPrincipal1", {{u"SI_ADM_PRINCIPAL_RIGHTS.1.SI_RIGHTS", 2}}, 4, 0, 0, 0, nullptr},
        {"ValueOfOneRight", {{u"SI_ADM_PRINCIPAL_RIGHTS.1.SI_RIGHTS.2.SI_VALUE", 2}}, 2, 0, 0, 0,
         "Updating all of SI_ADM_PRINCIPAL_RIGHTS.1.SI_RIGHTS.2, even though only a sub-property was marked as versioned"},
        {"PrincipalIdOnly", {{u"SI_ADM_PRINCIPAL_RIGHTS.1.SI_PRINCIPAL_ID", 2}}, 4, 1, 0, 0,
         "even though only the principal ID/CUID was marked as versioned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host.ClearReports();
        // Reset per case so counts from earlier cases do not add up. SCOPED_TRACE ties each
        // failure to its label.
        record = {};
        // An existing object (isNew false) with repository version 1 and file version 2. Against
        // these, 2 falls inside the window, while 1 and 3 fall outside it.
        Collect(ThreePrincipals(), false, 1, 2, c.versions);
        const auto one = record.m_rightsById.find(1);
        EXPECT_EQ(one == record.m_rightsById.end() ? 0 : one->second.m_rights.size(), c.principal1Rights);
        EXPECT_EQ(one == record.m_rightsById.end() ? 0 : one->second.m_roles.size(), c.principal1Roles);
        const auto two = record.m_rightsByCuid.find(u"AS3BN0tYDc5DtiS5dx5ehNg");
        EXPECT_EQ(two == record.m_rightsByCuid.end() ? 0 : two->second.m_rights.size(), c.principal2Rights);
        EXPECT_EQ(two == record.m_rightsByCuid.end() ? 0 : two->second.m_roles.size(), c.principal2Roles);
        if (c.report) {
            EXPECT_TRUE(host.HasAssert(c.report)) << c.report;
        }
    }
}

TEST_F(DefaultObjectRightsTest, FaultyItemsCostOnlyThemselves) {
    Right good;
    good.id = 8;
    // Four principals, three of them faulty in a different way. The check is that each fault is
    // reported and skipped while the rest of the walk goes on.
    CInfoObject object = ObjectWith({
        PrincipalBag({.id = 1, .rights = Array({std::nullopt, RightBag(good)})}),  // right bag 1 missing
        std::nullopt,                                                              // principal bag 2 missing
        PrincipalBag({.role = RoleByNumber(2)}),                                   // neither id nor CUID
        PrincipalBag({.id = 4, .role = RoleByNumber(5)}),
    });

    Collect(object, true);

    EXPECT_TRUE(host.HasAssert("right bag 1 missing for principal 1 on default object Obj"));
    EXPECT_TRUE(host.HasAssert("principal rights bag 2 is missing for default object Obj"));
    EXPECT_TRUE(host.HasAssert("both SI_PRINCIPAL_ID and SI_PRINCIPAL_CUID are missing for principal number 3 on default object Obj"));
    // Only principals 1 and 4 are filed. Principal 1 keeps right 8 in both scopes (two specs)
    // despite its missing first right bag. Principal 3, with neither id nor CUID, is dropped after
    // the report.
    ASSERT_EQ(record.m_rightsById.size(), 2u);
    EXPECT_EQ(record.m_rightsById[1].m_rights.size(), 2u);
    EXPECT_EQ(record.m_rightsById[1].m_rights[0].m_rightId, 8u);
    EXPECT_EQ(record.m_rightsById[4].m_roles, std::set<SWCharString>{u"AVog52Tl72ZGvIReeqKndUA"});
}

// No SI_ADM_PRINCIPAL_RIGHTS bag at all. The walk only traces, using the object's own name "Bare"
// in the text, and leaves both maps empty.
TEST_F(DefaultObjectRightsTest, ObjectWithoutPrincipalRightsCollectsNothing) {
    CInfoObject object;
    object.SetName(u"Bare");
    Collect(object, true);
    EXPECT_TRUE(record.m_rightsById.empty());
    EXPECT_TRUE(record.m_rightsByCuid.empty());
    EXPECT_TRUE(host.HasTrace("CDeploy::CreateDefaultObjects: No roles or rights specified for default object Bare"));
}

}  // namespace
