// Post-processing of default objects: settling types and parents, deleting the
// objects that cannot stay, and the roles and rights of default objects.
#include "deploy.h"
#include "testhost.h"
#include "testobjects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using testsupport::AclEntry;
using testsupport::RoleEntry;
using testsupport::TestHost;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

// Each CUID below is given to an object in SetUp, except kNowhereCuid. Resolving kNowhereCuid
// therefore fails, and the tests expect its text inside report messages.
constexpr const char* kFolderCuid = "AQbcdefghijklmnopqrstuv";
constexpr const char* kNowhereCuid = "ARbcdefghijklmnopqrstuv";  // names no object
constexpr const char* kUserCuid = "ASbcdefghijklmnopqrstuv";
constexpr const char* kGroupOneCuid = "AWiHvq39Xe9FtwJZUWJ31h0";
constexpr const char* kGroupTwoCuid = "AS3BN0tYDc5DtiS5dx5ehNg";
constexpr const char* kRoleR2 = "Acagufm667pEuwpfj0zYpaQ";
constexpr const char* kRoleR5 = "AVog52Tl72ZGvIReeqKndUA";

// kReportType and kOtherType are the types of the two plugins registered in SetUp, so their
// ProgIDs and kinds resolve to these numbers.
constexpr OBJECT_ID kFolder = 100;
constexpr OBJECT_ID kUser = 110;
constexpr OBJECT_ID kRoleR2Id = 3002;
constexpr OBJECT_ID kRoleR5Id = 3005;
constexpr ObjectType kReportType = 501;
constexpr ObjectType kOtherType = 502;

using testsupport::MakeObject;

// Builds an object that carries the PluginObject flag and SI_PLUGIN_KIND. SetUp both stores it in
// the host and registers it with CDeploy, so its ProgID and kind can be turned into its type.
CInfoObject MakePlugin(OBJECT_ID id, const char* progId, const char* kind, ObjectType type) {
    CInfoObject plugin = MakeObject(id, progId, type, 26);
    plugin.SetFlags(ObjectFlags::PluginObject);
    plugin.SetPropString(PropIds::SI_PLUGIN_KIND, kind);
    return plugin;
}

using RolePairList = std::vector<std::pair<OBJECT_ID, OBJECT_ID>>;

// Reduces role entries to (principal, role) pairs so that assignments can be compared without
// regard to order through UnorderedElementsAreArray.
RolePairList RolePairs(const std::vector<RoleEntry>& roles) {
    RolePairList out;
    for (const RoleEntry& role : roles) out.emplace_back(role.principal, role.role);
    return out;
}

// Matches an ACL entry on all four fields. The casts let callers pass plain integer literals for
// principal, right and appliesTo.
MATCHER_P4(IsAclEntry, principal, right, appliesTo, value, "") {
    return arg.principal == static_cast<OBJECT_ID>(principal) && arg.right == static_cast<uint32_t>(right) &&
           arg.appliesTo == static_cast<ObjectType>(appliesTo) && arg.value == value;
}

// An empty appliesToKind gives a right that the tests expect in the ACL with AnyObjectType, as
// rights 3, 7 and 32 show.
RightSpec Right(uint32_t id, bool value, const char* appliesToKind = "") {
    RightSpec spec;
    spec.m_rightId = id;
    spec.m_value = value;
    spec.m_appliesToKind = appliesToKind;
    return spec;
}

// Each test gets a fresh CDeploy bound to the host's manager. The repository holds a folder,
// principals 1 and 2, a user below the folder, two role objects and two registered plugins. Tests
// queue post-processing records and then run a single post-processing step.
class PostProcessTest : public ::testing::Test {
protected:
    // Init must succeed before objects or plugins are added, and ASSERT_TRUE ends the test here if
    // it does not. Principals 1 and 2 and roles 3002 and 3005 are what the default group roles of
    // new objects resolve to.
    void SetUp() override {
        m_deploy = new CDeploy();
        ASSERT_TRUE(m_deploy->Init(&m_host.Manager()));
        m_host.Put(MakeObject(kFolder, "Folder", 1, 0, kFolderCuid));
        m_host.Put(MakeObject(1, "Everyone", 20, 0, kGroupOneCuid));
        m_host.Put(MakeObject(2, "Administrators", 20, 0, kGroupTwoCuid));
        m_host.Put(MakeObject(kUser, "A user", 19, kFolder, kUserCuid));
        m_host.Put(MakeObject(kRoleR2Id, "Role two", 57, 0, kRoleR2));
        m_host.Put(MakeObject(kRoleR5Id, "Role five", 57, 0, kRoleR5));
        // Each plugin is both stored in the host and handed to AddPlugin as a shared const copy,
        // so CDeploy and the repository hold the same data.
        for (const CInfoObject& plugin :
             {MakePlugin(2001, "Test.Report", "Report", kReportType), MakePlugin(2002, "Test.Other", "Other", kOtherType)}) {
            m_host.Put(plugin);
            m_deploy->AddPlugin(std::make_shared<const CInfoObject>(plugin));
        }
    }
    // The null check covers a SetUp that stopped before the CDeploy existed.
    void TearDown() override {
        if (m_deploy) m_deploy->Terminate();
    }

    // A default object as CreateDefaultObjects leaves it, with one child below it.
    void AddDefaultObject(OBJECT_ID id, OBJECT_ID parent, const char* parentCuid = nullptr, const char* progId = nullptr,
                          const char* kind = nullptr) {
        // The object starts with type 0. A null argument leaves that property absent, so tests can
        // check how a missing SI_PARENT_CUID, SI_PROGID or SI_KIND is handled.
        CInfoObject ob = MakeObject(id, "Default object", 0, parent);
        if (parentCuid) ob.SetPropString(PropIds::SI_PARENT_CUID, parentCuid);
        if (progId) ob.SetPropString(PropIds::SI_PROGID, progId);
        if (kind) ob.SetPropString(PropIds::SI_KIND, kind);
        m_host.Put(ob);
        // The child lets Deleted check that a deletion removes the whole subtree and not just the
        // object.
        m_host.Put(MakeObject(ChildOf(id), "Child", 1, id));
    }
    // Child ids sit 5000 above their parent, for example 201 becomes 5201. Default object ids in
    // these tests stay below 5000, so a child id never equals another test object's id.
    static OBJECT_ID ChildOf(OBJECT_ID id) { return id + 5000; }

    // Queues one post-processing record. The defaults describe an existing object with no type,
    // ProgID, kind or rights. The two rights maps are moved into the record.
    void Queue(OBJECT_ID id, ObjectType type = 0, const char* progId = "", const char* kind = "", bool isNew = false,
               PrincipalToRightsMap byId = {}, PrincipalToRightsMapByCUID byCuid = {}) {
        CDeploy::DefObjPostProcessingInfo record;
        record.m_objectId = id;
        record.m_type = type;
        record.m_progId = progId;
        record.m_kind = kind;
        record.m_newObject = isNew;
        record.m_rightsById = std::move(byId);
        record.m_rightsByCuid = std::move(byCuid);
        m_deploy->QueuePostProcessing(std::move(record));
    }

    // True only when both the object and its child are gone, so a deletion that left the child
    // behind counts as not deleted.
    bool Deleted(OBJECT_ID id) { return !m_host.Get(id) && !m_host.Get(ChildOf(id)); }

    TestHost m_host;
    CDeploy* m_deploy = nullptr;
};

}  // namespace

// ---- types -------------------------------------------------------------------------------

TEST_F(PostProcessTest, TypeSettlesFromObtypeProgIdAndKindOrTheObjectIsDeleted) {
    // A settled value of 0, as in case 201, expects the object to keep type 0 when nothing
    // supplies a type.
    struct Case {
        OBJECT_ID id;
        ObjectType type;
        const char* progId;
        const char* kind;
        std::optional<ObjectType> settled;  // none: deleted with its child
        const char* report;                 // expected assertion, if any
    };
    // ProgID and kind match without regard to case (203, 204). SI_OBTYPE, ProgID and kind must all
    // agree (209), or the object is deleted with an assertion naming the pair that disagrees (206,
    // 207). An unknown ProgID is reported as a caught exception (208).
    const std::vector<Case> cases = {
        {201, 0, "", "", 0, nullptr},
        {202, kReportType, "Test.Report", "", kReportType, nullptr},
        {203, 0, "test.REPORT", "", kReportType, nullptr},
        {204, 0, "", "report", kReportType, nullptr},
        {205, 19, "", "", 19, nullptr},
        {206, kReportType, "Test.Other", "", std::nullopt, "Inconsistent types specified for default object: SI_OBTYPE SI_PROGID"},
        {207, 0, "Test.Report", "Other", std::nullopt, "Inconsistent types specified for default object: SI_PROGID SI_KIND"},
        {208, 0, "Unknown.Plugin", "", std::nullopt, "Exception caught while getting/checking object type"},
        {209, kReportType, "Test.Report", "Report", kReportType, nullptr},
        // 1 | 501 is 501: the ProgID agrees with the settled type, the given SI_OBTYPE does not
        {210, 1, "Test.Report", "", std::nullopt, "Inconsistent types specified for default object: SI_OBTYPE SI_PROGID"},
    };
    for (const Case& c : cases) {
        // An empty string in the table leaves the property off the stored object, while the record
        // still receives the empty string.
        AddDefaultObject(c.id, kFolder, nullptr, *c.progId ? c.progId : nullptr, *c.kind ? c.kind : nullptr);
        Queue(c.id, c.type, c.progId, c.kind);
    }

    // One call works through every queued record.
    m_deploy->UpdateObjectTypesAndParent();

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "default object " << c.id);
        if (c.report) {
            EXPECT_TRUE(m_host.HasAssert(c.report));
        }
        // Whatever reason its assertion gives, every object that cannot keep a type gets the same
        // "plugin unavailable" deletion trace.
        if (!c.settled) {
            EXPECT_TRUE(Deleted(c.id));
            EXPECT_TRUE(m_host.HasTrace("Default (dfo) object " + std::to_string(c.id) + " will be deleted (plugin unavailable)."));
            continue;
        }
        const ConstInfoObjectPtr ob = m_host.Get(c.id);
        ASSERT_TRUE(ob);
        EXPECT_EQ(ob->GetType(), *c.settled);
        EXPECT_EQ(ob->GetParent(), kFolder);
        // Once the type has settled, SI_PROGID and SI_KIND are removed, and the object keeps its
        // parent and its child.
        EXPECT_FALSE(ob->Props().isExistingPropName(PropIds::SI_PROGID));
        EXPECT_FALSE(ob->Props().isExistingPropName(PropIds::SI_KIND));
        EXPECT_TRUE(m_host.Get(ChildOf(c.id)));
    }
    EXPECT_EQ(m_deploy->NewObjects().count(205), 1u) << "a default object that settles to type 19 is a new user";
    EXPECT_EQ(m_deploy->NewObjects().count(202), 0u);
}

// ---- parents -----------------------------------------------------------------------------

TEST_F(PostProcessTest, ParentIsSettledByIdOrCuidOrTheObjectIsDeleted) {
    struct Case {
        OBJECT_ID id;
        OBJECT_ID parent;
        const char* parentCuid;
        bool kept;
        const char* report;
    };
    // Case 301 keeps its parent id, and 302 gets its parent by resolving SI_PARENT_CUID. The other
    // five cases are all deleted: a CUID naming no object, a parent id with no object, no parent
    // at all, an empty CUID and a malformed CUID. An empty SI_PARENT_CUID is reported the same way
    // as a missing one (305, 306).
    const std::vector<Case> cases = {
        {301, kFolder, nullptr, true, nullptr},
        {302, 0, kFolderCuid, true, nullptr},
        {303, 0, kNowhereCuid, false, "CDeploy: Default object 303 specified parent with CUID ARbcdefghijklmnopqrstuv, but no such object could be found"},
        {304, 999, nullptr, false, "CDeploy: Parent object ID 999, needed by default object [304] Default object, could not be found"},
        {305, 0, nullptr, false, "CDeploy: Default object 305 had no parent or CUID."},
        {306, 0, "", false, "CDeploy: Default object 306 had no parent or CUID."},
        {307, 0, "not a CUID", false, "CDeploy: Default object 307 specified parent with CUID not a CUID"},
    };
    for (const Case& c : cases) {
        // Queue passes only the id, so the parent and the CUID come from the stored object alone.
        AddDefaultObject(c.id, c.parent, c.parentCuid);
        Queue(c.id);
    }

    m_deploy->UpdateObjectTypesAndParent();

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "default object " << c.id);
        if (c.report) {
            EXPECT_TRUE(m_host.HasAssert(c.report));
        }
        if (!c.kept) {
            EXPECT_TRUE(Deleted(c.id));
            continue;
        }
        const ConstInfoObjectPtr ob = m_host.Get(c.id);
        ASSERT_TRUE(ob);
        // Both kept objects end below kFolder; for 302 this means its CUID was resolved to id 100.
        // SI_PARENT_CUID is removed either way.
        EXPECT_EQ(ob->GetParent(), kFolder);
        EXPECT_FALSE(ob->Props().isExistingPropName(PropIds::SI_PARENT_CUID));
    }
    // Besides its assertion, the missing parent id of 304 produces a trace worded as a deletion of
    // the object and its descendants.
    EXPECT_TRUE(m_host.HasTrace("Object 304 and descendants will be deleted because its parent doesn't exist"));
    EXPECT_EQ(m_host.CountAsserts("DeleteObjects"), 0u) << "each deletion takes the object with everything below it";
}

TEST_F(PostProcessTest, MissingObjectIsReportedAndTheNextRecordIsStillProcessed) {
    AddDefaultObject(402, kFolder, nullptr, "Test.Report");
    // Record 401 has no object behind it and is queued first. This shows that the failure is
    // reported and 402 still settles to kReportType from its ProgID.
    Queue(401);
    Queue(402, 0, "Test.Report");

    m_deploy->UpdateObjectTypesAndParent();

    EXPECT_TRUE(m_host.HasAssert("Default object ID 401 was not found during post processing."));
    ASSERT_TRUE(m_host.Get(402));
    EXPECT_EQ(m_host.Get(402)->GetType(), kReportType);
}

// ---- roles and rights ---------------------------------------------------------------------

TEST_F(PostProcessTest, NewObjectsGetTheDefaultGroupRolesUnlessTheirFileNamesTheGroup) {
    // groupOneById gives principal 1 the explicit right 3. groupTwoByCuid gives principal 2, named
    // by its CUID, the role R2.
    PrincipalToRightsMap groupOneById;
    groupOneById[1].m_rights.push_back(Right(3, true));
    PrincipalToRightsMapByCUID groupTwoByCuid;
    groupTwoByCuid[kGroupTwoCuid].m_roles.insert(SWCharString(kRoleR2));

    struct Case {
        OBJECT_ID id;
        bool isNew;
        PrincipalToRightsMap byId;
        PrincipalToRightsMapByCUID byCuid;
        RolePairList roles;
    };
    // A new object without rights gets R2 for principal 1 and R5 for principal 2, and an existing
    // object gets no roles. Naming principal 1 in the rights drops only its default role (503).
    // Naming principal 2 by CUID replaces its default R5 with the given R2 (504).
    const std::vector<Case> cases = {
        {501, true, {}, {}, {{1, kRoleR2Id}, {2, kRoleR5Id}}},
        {502, false, {}, {}, {}},
        {503, true, groupOneById, {}, {{2, kRoleR5Id}}},
        {504, true, {}, groupTwoByCuid, {{1, kRoleR2Id}, {2, kRoleR2Id}}},
    };
    for (const Case& c : cases) {
        AddDefaultObject(c.id, kFolder);
        Queue(c.id, 0, "", "", c.isNew, c.byId, c.byCuid);
    }

    // Only the rights step runs here; these records need no type or parent step first.
    m_deploy->UpdateDefaultObjectRights();

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "default object " << c.id);
        EXPECT_THAT(RolePairs(m_host.Roles(c.id)), UnorderedElementsAreArray(c.roles));
    }
    // Principal 1's explicit right still reaches the ACL of 503, applying to any type because
    // Right was given no kind.
    EXPECT_THAT(m_host.Acl(503), Contains(IsAclEntry(1, 3, AnyObjectType, true)));
}

TEST_F(PostProcessTest, PrincipalsGivenByCuidAreResolvedAndUnknownOnesReported) {
    PrincipalToRightsMapByCUID byCuid;
    // The user's CUID resolves to id 110, so right 7 is set. kNowhereCuid resolves to nothing, so
    // right 8 is dropped without stopping the rest.
    byCuid[kUserCuid].m_rights.push_back(Right(7, false));
    byCuid[kNowhereCuid].m_rights.push_back(Right(8, true));
    AddDefaultObject(601, kFolder);
    Queue(601, 0, "", "", false, {}, byCuid);
    Queue(602);  // its object does not exist

    m_deploy->UpdateDefaultObjectRights();

    EXPECT_THAT(m_host.Acl(601), Contains(IsAclEntry(kUser, 7, AnyObjectType, false)));
    const std::vector<AclEntry> acl = m_host.Acl(601);
    EXPECT_FALSE(std::any_of(acl.begin(), acl.end(), [](const AclEntry& e) { return e.right == 8; }));
    EXPECT_TRUE(m_host.HasTrace("CDeploy::SetDefObjRoleAndRights: found ID 110 coresponding to CUID ASbcdefghijklmnopqrstuv"));
    EXPECT_TRUE(m_host.HasAssert("CDeploy::SetDefObjRoleAndRights: could not find ID corresponding to CUIDARbcdefghijklmnopqrstuv"));
    // Here a missing object is only traced, whereas UpdateObjectTypesAndParent raises an assertion
    // for the same situation.
    EXPECT_TRUE(m_host.HasTrace("CDeploy::UpdateDefaultObjectRights: Default object ID 602 was not found, cannot set rights."));
}

TEST_F(PostProcessTest, AppliesToKindIsResolvedWhenRightsAreSetAndAnUnknownKindDropsOnlyThatRight) {
    PrincipalToRightsMap byId;
    // Right 30 names the report kind in lower case and resolves to kReportType. Right 31 names no
    // known kind and is dropped with an assertion. Right 32 has no kind and applies to
    // AnyObjectType.
    byId[1].m_rights = {Right(30, true, "report"), Right(31, true, "NoSuchKind"), Right(32, false)};
    AddDefaultObject(701, kFolder);
    Queue(701, 0, "", "", false, byId);

    m_deploy->UpdateDefaultObjectRights();

    const std::vector<AclEntry> acl = m_host.Acl(701);
    EXPECT_THAT(acl, Contains(IsAclEntry(1, 30, kReportType, true)));
    EXPECT_THAT(acl, Contains(IsAclEntry(1, 32, AnyObjectType, false)));
    EXPECT_FALSE(std::any_of(acl.begin(), acl.end(), [](const AclEntry& e) { return e.right == 31; }));
    EXPECT_TRUE(m_host.HasAssert("CDeploy::GetRight: Unknown type NoSuchKind specified in default right on default object"));
}

// ---- from default-object files to the repository ---------------------------------------------

namespace {

// Values are inserted without escaping, so they must contain no XML markup.
std::string XmlProp(const std::string& name, const std::string& type, const std::string& value) {
    return "<property name=\"" + name + "\" type=\"" + type + "\">" + value + "</property>\n";
}

// Nested bags are how the files express arrays: an SI_TOTAL property followed by elements named 1,
// 2 and so on, as in SI_ADM_PRINCIPAL_RIGHTS below.
std::string XmlBag(const std::string& name, const std::string& body) {
    return "<propertybag name=\"" + name + "\" type=\"Bag\">\n" + body + "</propertybag>\n";
}

// Wraps the object's properties in the plugin and Object envelope that the file test's
// CreateDefaultObjects call picks up.
std::string DfoFile(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"1\">\n"
           "<propertybag name=\"Object\" type=\"Infoobject\">\n" +
           body + "</propertybag>\n</plugin>\n";
}

}  // namespace

// A group from a file whose parent, members and principal are all given by CUID:
// after the post-processing steps and the relationship step it hangs below its
// folder, lists its resolvable member by id and carries the rights of its file
// plus the default group roles of a new object.
TEST_F(PostProcessTest, DefaultObjectFromFileEndsWithParentRightsAndMembersResolved) {
    // The file objects carry their own CUIDs, so their ids are known only after creation and are
    // looked up through TranslateCUIDs.
    constexpr const char* kFileFolderCuid = "AQdfofolder000000000001";
    constexpr const char* kFileGroupCuid = "AQdfogroup0000000000001";
    constexpr const char* kAdministratorCuid = "AfRWaT5_131NlLLf5bRMLKY";
    // The administrator gives the group one member CUID that resolves, to id 12.
    m_host.Put(MakeObject(12, "Administrator", 19, kFolder, kAdministratorCuid));

    // The folder's parent is given by id, while the group's parent is the folder's CUID. Placing
    // the group therefore depends on the folder created from the other file.
    m_host.WriteFile("folder_dfo.xml", DfoFile(XmlProp("SI_CUID", "String", kFileFolderCuid) + XmlProp("SI_NAME", "String", "File folder") +
                                               XmlProp("SI_OBTYPE", "Long", "1") +
                                               XmlProp("SI_PARENTID", "Long", std::to_string(kFolder))));
    // One right with id 3 and value true that applies to any kind. The principal holding it is the
    // user, named by CUID.
    const std::string right = XmlProp("SI_ID", "Long", "3") + XmlProp("SI_RIGHT_TYPE", "Long", "0") + XmlProp("SI_VALUE", "Bool", "true") +
                              XmlProp("SI_RIGHT_SCOPE", "String", "this") + XmlProp("SI_RIGHT_APPLIES_TO_KIND", "String", "Any");
    m_host.WriteFile(
        "group_dfo.xml",
        DfoFile(XmlProp("SI_CUID", "String", kFileGroupCuid) + XmlProp("SI_NAME", "String", "File group") +
                XmlProp("SI_OBTYPE", "Long", "20") + XmlProp("SI_PARENT_CUID", "String", kFileFolderCuid) +
                XmlBag("SI_ADM_PRINCIPAL_RIGHTS",
                       XmlProp("SI_TOTAL", "Long", "1") +
                           XmlBag("1", XmlProp("SI_PRINCIPAL_CUID", "String", kUserCuid) +
                                           XmlBag("SI_RIGHTS", XmlProp("SI_TOTAL", "Long", "1") + XmlBag("1", right)))) +
                XmlBag("SI_DEFAULT_RELATIONSHIPS",
                       XmlBag("SI_VLT_GROUP_MEMBERS", XmlProp("SI_TOTAL", "Long", "2") + XmlProp("1", "String", kAdministratorCuid) +
                                                          XmlProp("2", "String", kNowhereCuid)))));

    // The steps run in this order: create, settle types and parents, set rights and roles, then
    // load relationships with member CUIDs turned into ids.
    m_deploy->CreateDefaultObjects();
    m_deploy->UpdateObjectTypesAndParent();
    m_deploy->UpdateDefaultObjectRights();
    m_deploy->LoadRelationships();

    const std::map<SGUID, OBJECT_ID> ids =
        m_host.ObjSys().TranslateCUIDs({SGUID(kFileFolderCuid), SGUID(kFileGroupCuid)});
    ASSERT_EQ(ids.size(), 2u);
    const OBJECT_ID folder = ids.at(SGUID(kFileFolderCuid));
    const OBJECT_ID group = ids.at(SGUID(kFileGroupCuid));
    const ConstInfoObjectPtr ob = m_host.Get(group);
    ASSERT_TRUE(ob);
    EXPECT_EQ(ob->GetParent(), folder);
    EXPECT_EQ(ob->GetType(), 20);
    for (PropId stripped : {PropIds::SI_PROGID, PropIds::SI_KIND, PropIds::SI_PARENT_CUID}) {
        EXPECT_FALSE(ob->Props().isExistingPropName(stripped)) << "property " << stripped;
    }

    // The member list keeps the array layout of SI_TOTAL followed by numbered elements. Of the two
    // CUIDs, only the administrator's survives, as id 12.
    const CWireObject* members = ob->Props().FindBag(PropIds::SI_VLT_GROUP_MEMBERS);
    ASSERT_NE(members, nullptr);
    int32_t total = 0, first = 0;
    EXPECT_TRUE(members->GetArrayTotal(total));
    EXPECT_EQ(total, 1);
    EXPECT_TRUE(members->GetPropLong(CWireObject::ElementId(1), first));
    EXPECT_EQ(first, 12);

    EXPECT_THAT(m_host.Acl(group), Contains(IsAclEntry(kUser, 3, AnyObjectType, true)));
    // The group is a new object, so it also receives the default group roles, as object 501 did in
    // the roles test.
    EXPECT_THAT(RolePairs(m_host.Roles(group)), UnorderedElementsAreArray(RolePairList{{1, kRoleR2Id}, {2, kRoleR5Id}}));
    EXPECT_TRUE(m_deploy->AreRelationshipsLoaded());
}
