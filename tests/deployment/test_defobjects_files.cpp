// Default objects from files: creation, version rules, property-by-property
// updates, names, identity, aliases, relationship objects, held-back bags, and
// the failures that cost only the one object.
#include "defobjects.h"
#include "deploy.h"
#include "foundation/resources.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

using testsupport::TestHost;

namespace {

// ---- descriptor text ------------------------------------------------------------------

std::string Prop(const std::string& name, const std::string& type, const std::string& value, int version = 0) {
    // Version 0 writes no version attribute, which the update rules treat differently from any
    // number; e.g. Prop("X", "String", "1", 4) gives <property name="X" type="String"
    // version="4">1</property> plus a newline.
    std::string versionAttr = version != 0 ? " version=\"" + std::to_string(version) + "\"" : "";
    return "<property name=\"" + name + "\" type=\"" + type + "\"" + versionAttr + ">" + value + "</property>\n";
}

// Same layout for a bag of type Bag, with the body on its own lines between the tags.
std::string Bag(const std::string& name, const std::string& body, int version = 0) {
    std::string versionAttr = version != 0 ? " version=\"" + std::to_string(version) + "\"" : "";
    return "<propertybag name=\"" + name + "\" type=\"Bag\"" + versionAttr + ">\n" + body + "</propertybag>\n";
}

// One default-object file: the plugin element with the file version around an
// Infoobject wrapper that holds the body.
std::string Dfo(int version, const std::string& body, int wrapperVersion = 0) {
    // The plugin version is always written, even when 0; the Infoobject wrapper gets a version
    // only when wrapperVersion is non-zero, which is how a whole-object version is given.
    std::string wrapperAttr = wrapperVersion != 0 ? " version=\"" + std::to_string(wrapperVersion) + "\"" : "";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"" + std::to_string(version) + "\">\n" +
           "<propertybag name=\"Object\" type=\"Infoobject\"" + wrapperAttr + ">\n" + body + "</propertybag>\n</plugin>\n";
}

// A 23-character CUID of the test's own.
std::string Cuid(int n) {
    // Pads the number with zeros to 18 digits after the five-character prefix: Cuid(7) is AQdfo,
    // seventeen zeros and 7, 23 characters in all.
    std::string digits = std::to_string(n);
    return "AQdfo" + std::string(18 - digits.size(), '0') + digits;
}

// The usual head of a folder-like default object under folder 48.
std::string Head(int cuid, const std::string& name, int type = 1, int parent = 48) {
    // The defaults make a type 1 object under built-in folder 48; users pass 19, 19 and groups 20,
    // 20.
    return Prop("SI_CUID", "String", Cuid(cuid)) + Prop("SI_NAME", "String", name) + Prop("SI_OBTYPE", "Long", std::to_string(type)) +
           Prop("SI_PARENTID", "Long", std::to_string(parent));
}

std::string Utf8(const SWCharString& s) { return s.ToUtf8(); }

// What one run of CreateDefaultObjects left on the subsystem.
struct RunResult {
    // Post-processing records, bags queued for later, and relationship objects held back instead
    // of committed, all copied out of the deploy object before Terminate.
    std::vector<CDeploy::DefObjPostProcessingInfo> records;
    std::list<CDeploy::DeferredBag> deferredBags;
    std::list<InfoObjectPtr> heldBack;
};

class DefaultObjectFilesTest : public ::testing::Test {
protected:
    // One deployment step on the shared host: a new CDeploy bound to the host's manager reads the
    // files written so far and creates or updates objects. Several calls in one test model
    // successive starts on the same repository.
    RunResult Run() {
        auto* deploy = new CDeploy();
        EXPECT_TRUE(deploy->Init(&host.Manager()));
        deploy->CreateDefaultObjects();
        // The lists are copied here because they are read from the deploy object, which Terminate
        // ends.
        RunResult result{deploy->PostProcessingList(), deploy->DeferredBags(), deploy->DeferredRelationshipObjects()};
        deploy->Terminate();
        // Runs after Terminate, so the next Run sees every object as finished.
        DropUnfinishedMarks();
        return result;
    }

    // The rest of a start-up that finishes drops the marks that say a default
    // object is not finished; these tests look at one step of starts that finish.
    void DropUnfinishedMarks() {
        // Walks every stored id; an object still marked SI_DEPLOYMENT_PENDING gets a writable copy
        // with the mark removed and is committed. Unmarked objects are skipped, so their versions
        // do not change.
        for (OBJECT_ID id : host.Raw().Store().AllIds()) {
            const ConstInfoObjectPtr object = host.Get(id);
            if (!object || !object->Props().isExistingPropName(PropIds::SI_DEPLOYMENT_PENDING)) continue;
            InfoObjectPtr copy;
            host.ObjSys().GetWritableCopy(copy, object);
            copy->Props().RemovePropW(PropIds::SI_DEPLOYMENT_PENDING);
            ConstInfoObjectPtr stored;
            host.ObjSys().Commit(stored, copy);
        }
    }

    // Creates the 29 built-in objects for tests that need ids such as 12 or object 1 to exist
    // beforehand.
    void BuildBuiltIns() {
        std::set<OBJECT_ID> newObjects;
        BuildDefaultObjs(host.Manager(), newObjects);
    }

    // Looks the test CUID up through TranslateCUIDs; null when it maps to no id.
    ConstInfoObjectPtr ByCuid(int n) {
        const SGUID cuid(Cuid(n).c_str());
        const auto ids = host.ObjSys().TranslateCUIDs({cuid});
        const auto found = ids.find(cuid);
        return found == ids.end() ? nullptr : host.Get(found->second);
    }

    // A missing property gives the text <missing>, so the comparison itself shows the absence
    // without a separate failure.
    static std::string StringProp(const CWireObject& bag, PropId id) {
        SWCharString value;
        return bag.GetPropString(id, value) ? value.ToUtf8() : "<missing>";
    }
    static std::string StringProp(const CWireObject& bag, const char* name) {
        return StringProp(bag, CWireObject::LookupProperty(name));
    }
    static int32_t Version(const CInfoObject& object) {
        // Stays -1 when SI_DESCRIPTOR_VERSION is absent.
        int32_t version = -1;
        object.GetPropLong(PropIds::SI_DESCRIPTOR_VERSION, version);
        return version;
    }

    TestHost host;
};

// ---- creation ---------------------------------------------------------------------------

TEST_F(DefaultObjectFilesTest, NewObjectIsCreatedWhateverItsVersion) {
    // Three files at versions 0, 1 and 7, using CUIDs 1, 2 and 8 (version + 1).
    for (int version : {0, 1, 7}) host.WriteFile("v" + std::to_string(version) + "_dfo.xml",
                                                 Dfo(version, Head(version + 1, "Folder v" + std::to_string(version))));

    const RunResult result = Run();

    // Each new object yields exactly one post-processing record.
    ASSERT_EQ(result.records.size(), 3u);
    for (int version : {0, 1, 7}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const ConstInfoObjectPtr object = ByCuid(version + 1);
        ASSERT_TRUE(object);
        EXPECT_EQ(Utf8(object->GetName()), "Folder v" + std::to_string(version));
        EXPECT_NE(object->GetId(), 0u);
        EXPECT_EQ(object->GetOwnerId(), 10u);
        EXPECT_EQ(object->GetParent(), 48u);
        EXPECT_FALSE(object->GetGUID().IsNULL());
        const WireProp* mark = object->Props().GetPropWireProp(PropIds::SI_DEFAULT_OBJECT_MARK);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->flags, 0x80000u);
        EXPECT_TRUE(std::get<bool>(mark->value));
        // The stored descriptor version is checked only for files that carry a non-zero version.
        if (version > 0) {
            EXPECT_EQ(Version(*object), version);
        }

        // The object's record must be marked new and carry type 1, the SI_OBTYPE from its head.
        bool recorded = false;
        for (const auto& record : result.records)
            if (record.m_objectId == object->GetId()) {
                recorded = true;
                EXPECT_TRUE(record.m_newObject);
                EXPECT_EQ(record.m_type, 1);
            }
        EXPECT_TRUE(recorded);
    }
}

TEST_F(DefaultObjectFilesTest, FixedIdIsKeptAndTypeIsRecordedFromProgIdOrKind) {
    // The file names its own id 5000 and gives its type only as SI_PROGID and SI_KIND, with no
    // SI_OBTYPE.
    host.WriteFile("fixed_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "5000") + Prop("SI_CUID", "String", Cuid(1)) +
                                               Prop("SI_NAME", "String", "Fixed") + Prop("SI_PROGID", "String", "KorvaVeltrane.Folder") +
                                               Prop("SI_KIND", "String", "Folder") + Prop("SI_PARENTID", "Long", "48")));

    const RunResult result = Run();

    const ConstInfoObjectPtr object = host.Get(5000);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetCUID().ToUtf8(), Cuid(1));
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].m_objectId, 5000u);
    // m_type stays 0 when the type comes from the program id and kind, which are recorded as text
    // instead.
    EXPECT_EQ(result.records[0].m_type, 0);
    EXPECT_EQ(Utf8(result.records[0].m_progId), "KorvaVeltrane.Folder");
    EXPECT_EQ(Utf8(result.records[0].m_kind), "Folder");
}

TEST_F(DefaultObjectFilesTest, FixedIdHeldByAnotherObjectIsRefusedNotOverwritten) {
    BuildBuiltIns();
    // Id 12 is the built-in Administrator; the file asks for that id with a CUID of its own.
    host.WriteFile("thief_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "12") + Head(1, "Thief", 19, 19)));

    const RunResult result = Run();

    // The request is reported and refused: object 12 keeps its name and CUID and no record is
    // made.
    EXPECT_TRUE(host.HasAssert("asks for id 12"));
    EXPECT_EQ(Utf8(host.Get(12)->GetName()), "Administrator");
    EXPECT_EQ(host.Get(12)->GetCUID().ToUtf8(), "AfRWaT5_131NlLLf5bRMLKY");
    EXPECT_TRUE(result.records.empty());
}

// ---- versions -----------------------------------------------------------------------------

TEST_F(DefaultObjectFilesTest, EqualVersionChangesNothingAndLogsNothing) {
    // The description is versioned at 2, equal to the file version, so the second run finds
    // nothing newer.
    host.WriteFile("same_dfo.xml", Dfo(2, Head(1, "Same") + Prop("SI_DESCRIPTION", "String", "d", 2)));
    Run();
    const ConstInfoObjectPtr before = ByCuid(1);
    ASSERT_TRUE(before);
    host.ClearReports();

    const RunResult second = Run();

    const ConstInfoObjectPtr after = ByCuid(1);
    // Nothing is written: same version and wire text, no records, assertions, events, warnings or
    // creation traces.
    EXPECT_EQ(after->GetVersion(), before->GetVersion());
    EXPECT_EQ(after->ToWireObject().MakeURLA(), before->ToWireObject().MakeURLA());
    EXPECT_TRUE(second.records.empty());
    EXPECT_TRUE(host.Asserts().empty());
    EXPECT_TRUE(host.Events().empty());
    EXPECT_FALSE(host.HasTrace("Warning"));
    EXPECT_FALSE(host.HasTrace("Creating default object"));
}

TEST_F(DefaultObjectFilesTest, LowerVersionLogsTheWarningAndChangesNothing) {
    host.WriteFile("obj_dfo.xml", Dfo(3, Head(1, "Kept") + Prop("SI_DESCRIPTION", "String", "three")));
    Run();
    const ConstInfoObjectPtr before = ByCuid(1);
    // The stored object is at version 3; the file drops to 2 and renames it.
    host.WriteFile("obj_dfo.xml", Dfo(2, Head(1, "Renamed") + Prop("SI_DESCRIPTION", "String", "two", 2)));
    host.ClearReports();

    const RunResult second = Run();

    // The warning names the object by the file's name, Renamed, while the stored object keeps
    // Kept.
    const std::string warning = "CDeploy::CreateDefaultObjects - Warning: File version 2 is less than existing version 3 for "
                                "default object Renamed; file version will be ignored.";
    bool warned = false;
    for (const TraceRecord& trace : host.Traces())
        if (trace.message == warning) warned = trace.level == 2;
    EXPECT_TRUE(warned);
    const ConstInfoObjectPtr after = ByCuid(1);
    EXPECT_EQ(after->GetVersion(), before->GetVersion());
    EXPECT_EQ(Utf8(after->GetName()), "Kept");
    EXPECT_TRUE(second.records.empty());
}

TEST_F(DefaultObjectFilesTest, UpdateCopiesExactlyTheVersionedInPropertiesAndStoresTheFileVersion) {
    // Version 1 file with three plain X properties and a bag of two elements.
    host.WriteFile("obj_dfo.xml",
                   Dfo(1, Head(1, "Original") + Prop("SI_DESCRIPTION", "String", "d1") + Prop("X_ONE", "String", "1") +
                              Prop("X_TWO", "String", "1") + Prop("X_THREE", "String", "1") +
                              Bag("X_BAG", Prop("SI_TOTAL", "Long", "1") + Prop("1", "String", "a") + Prop("2", "String", "kept"))));
    Run();
    const OBJECT_ID id = ByCuid(1)->GetId();
    // File version 3 over stored version 1: a property is copied only when its version is above 1
    // and not above 3. So SI_NAME at 2, SI_DESCRIPTION at 3 and X_NEW at 2 are copied; X_ONE at 1
    // and unversioned X_TWO are skipped silently; X_THREE at 4 is skipped with an assertion; the
    // wrapper version 2 is refused as a wholesale change.
    host.WriteFile("obj_dfo.xml",
                   Dfo(3,
                       Prop("SI_CUID", "String", Cuid(1)) + Prop("SI_NAME", "String", "Renamed", 2) +
                           Prop("SI_OBTYPE", "Long", "1") + Prop("SI_PARENTID", "Long", "48") +
                           Prop("SI_DESCRIPTION", "String", "d3", 3) +  // versioned in
                           Prop("X_ONE", "String", "3", 1) +            // not newer than the repository
                           Prop("X_TWO", "String", "3") +               // no version at all
                           Prop("X_THREE", "String", "3", 4) +          // above the file version
                           Prop("X_NEW", "String", "n", 2) +            // versioned in, new
                           Prop("X_BROKEN", "Long", "abc", 2) +         // versioned in, but not in the file object
                           Bag("X_BAG", Prop("1", "String", "b", 2)),   // one element of a bag
                       2));                                             // whole-object version
    // Clears the first run's reports so the assertions below come from the update alone.
    host.ClearReports();

    const RunResult second = Run();

    const ConstInfoObjectPtr object = host.Get(id);
    ASSERT_TRUE(object);
    const CWireObject& props = object->Props();
    EXPECT_EQ(Utf8(object->GetName()), "Renamed");
    EXPECT_EQ(StringProp(props, PropIds::SI_DESCRIPTION), "d3");
    // X_ONE, X_TWO and X_THREE keep the value 1 written by the first file.
    EXPECT_EQ(StringProp(props, "X_ONE"), "1");
    EXPECT_EQ(StringProp(props, "X_TWO"), "1");
    EXPECT_EQ(StringProp(props, "X_THREE"), "1");
    EXPECT_EQ(StringProp(props, "X_NEW"), "n");
    // The text abc is not a long, so X_BROKEN is absent from the parsed file object; copying it by
    // path raises an assertion and writes nothing.
    EXPECT_FALSE(props.isExistingPropName(CWireObject::LookupProperty("X_BROKEN")));
    const CWireObject* bag = props.FindBag(CWireObject::LookupProperty("X_BAG"));
    ASSERT_NE(bag, nullptr);
    // Only element 1 was versioned in; element 2 keeps its old value, so the bag is updated
    // element by element, not replaced.
    EXPECT_EQ(StringProp(*bag, CWireObject::ElementId(1)), "b");
    EXPECT_EQ(StringProp(*bag, CWireObject::ElementId(2)), "kept");
    // The stored descriptor version becomes the file version, 3.
    EXPECT_EQ(Version(*object), 3);

    EXPECT_TRUE(host.HasAssert("Ignoring property X_THREE for object [" + std::to_string(id) + "]"));
    EXPECT_TRUE(host.HasAssert("which has version 4 greater than file version 3"));
    EXPECT_TRUE(host.HasAssert("Ignoring wholesale version change for [" + std::to_string(id) + "]"));
    EXPECT_TRUE(host.HasAssert("CopyPropWithPath: Could not find wire prop with id="));
    // An update yields one record, marked not new, for the existing id.
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_FALSE(second.records[0].m_newObject);
    EXPECT_EQ(second.records[0].m_objectId, id);

    // The stored file version makes a further start a no-op.
    const uint32_t version = object->GetVersion();
    // The third run sees stored version 3 equal to the file, so the object version does not move
    // and no record is made.
    const RunResult third = Run();
    EXPECT_EQ(host.Get(id)->GetVersion(), version);
    EXPECT_TRUE(third.records.empty());
}

TEST_F(DefaultObjectFilesTest, PrincipalRightsAreCopiedOnceAndCollectedOnlyWhereVersioned) {
    // One principal element: its id, a role bag with the given version, and one right with the
    // given id.
    auto principal = [](int id, const std::string& role, int roleVersion, int rightId) {
        return Bag(std::to_string(id),
                   Prop("SI_PRINCIPAL_ID", "Long", std::to_string(id)) +
                       Bag("SI_ROLE", Prop("SI_CUID", "String", role), roleVersion) +
                       Bag("SI_RIGHTS", Prop("SI_TOTAL", "Long", "1") +
                                            Bag("1", Prop("SI_ID", "Long", std::to_string(rightId)) + Prop("SI_RIGHT_TYPE", "Long", "0") +
                                                         Prop("SI_VALUE", "Bool", "true"))));
    };
    // Principal 1's role bag carries roleVersion; principal 2's whole element bag carries
    // secondVersion, with its role unversioned and one false right.
    auto file = [&](int version, int roleVersion, int secondVersion) {
        return Dfo(version, Head(1, "Secured") +
                                Bag("SI_ADM_PRINCIPAL_RIGHTS", Prop("SI_TOTAL", "Long", "2") + principal(1, Cuid(901), roleVersion, 10) +
                                                                   Bag("2", Prop("SI_PRINCIPAL_ID", "Long", "2") +
                                                                                Bag("SI_ROLE", Prop("SI_CUID", "String", Cuid(902))) +
                                                                                Bag("SI_RIGHTS", Prop("SI_TOTAL", "Long", "1") +
                                                                                                     Bag("1", Prop("SI_ID", "Long", "20") +
                                                                                                                  Prop("SI_RIGHT_TYPE", "Long", "0") +
                                                                                                                  Prop("SI_VALUE", "Bool", "false"))),
                                                                            secondVersion)));
    };
    // Versions 0 leave the nested bags without version attributes.
    host.WriteFile("sec_dfo.xml", file(1, 0, 0));
    const RunResult first = Run();
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(first.records[0].m_rightsById.size(), 2u);  // a new object collects everything
    // The rights bag is collected into the record and never stored on the object.
    EXPECT_FALSE(ByCuid(1)->Props().isExistingPropName(PropIds::SI_ADM_PRINCIPAL_RIGHTS));

    // Version 2, with principal 1's role and principal 2's element both at 2, above the stored
    // version 1.
    host.WriteFile("sec_dfo.xml", file(2, 2, 2));
    host.ClearReports();
    const RunResult second = Run();

    // The rights property is updated once per object, not once per principal.
    EXPECT_EQ(host.CountTraces("CDeploy::UpdateObjectProps: Updating SI_ADM_PRINCIPAL_RIGHTS"), 1u);
    EXPECT_FALSE(ByCuid(1)->Props().isExistingPropName(PropIds::SI_ADM_PRINCIPAL_RIGHTS));
    ASSERT_EQ(second.records.size(), 1u);
    const PrincipalToRightsMap& byId = second.records[0].m_rightsById;
    ASSERT_EQ(byId.count(1), 1u);
    EXPECT_EQ(byId.at(1).m_roles, (std::set<SWCharString>{SWCharString(Cuid(901))}));
    EXPECT_TRUE(byId.at(1).m_rights.empty());  // only principal 1's role was versioned
    ASSERT_EQ(byId.count(2), 1u);
    // Principal 2's whole element was versioned in, so its role is collected along with its
    // rights.
    EXPECT_EQ(byId.at(2).m_roles.size(), 1u);
    EXPECT_EQ(byId.at(2).m_rights.size(), 2u);  // the default right: scope 1 and 2
}

TEST_F(DefaultObjectFilesTest, TwoFilesWithOneCuidMakeOneObjectAtTheHigherVersion) {
    // Two files share CUID 1, at versions 1 and 2.
    host.WriteFile("a_dfo.xml", Dfo(1, Head(1, "Twin") + Prop("SI_DESCRIPTION", "String", "one", 1)));
    host.WriteFile("b_dfo.xml", Dfo(2, Head(1, "Twin") + Prop("SI_DESCRIPTION", "String", "two", 2)));

    Run();

    // Counts objects with CUID 1 through a repository query, apart from TranslateCUIDs, to show
    // only one exists.
    QueryArgs query;
    query.field = QueryFields::ByCuid;
    query.op = 2;
    query.key = SWCharString(Cuid(1));
    query.a = 1;
    EXPECT_EQ(host.ObjSys().QueryIds(query).size(), 1u);
    const ConstInfoObjectPtr object = ByCuid(1);
    ASSERT_TRUE(object);
    // The surviving object holds the version 2 file's version and description.
    EXPECT_EQ(Version(*object), 2);
    EXPECT_EQ(StringProp(object->Props(), PropIds::SI_DESCRIPTION), "two");
}

// ---- names ---------------------------------------------------------------------------------

TEST_F(DefaultObjectFilesTest, NamesComeFromResourcesWithFallbacks) {
    const std::string resourceText = Utf8(SResManager::LoadString(49831));
    ASSERT_FALSE(resourceText.empty());
    struct Case {
        OBJECT_ID id;
        std::string nameProps;
        std::string expected;
        const char* report;  // trace or assertion text expected
    };
    // A resource name wins over SI_NAME; a resource without text falls back to SI_NAME and is
    // reported; with neither, the name becomes Default Object ID and the id.
    const Case cases[] = {
        {6001, Prop("SI_NAME_RESOURCE_ID", "Long", "49831") + Prop("SI_NAME", "String", "Ignored"), resourceText, nullptr},
        {6002, Prop("SI_NAME_RESOURCE_ID", "Long", "99999") + Prop("SI_NAME", "String", "Fallback"), "Fallback",
         "Default object 6002 specified non-existent string resource 99999 as its name."},
        {6003, "", "Default Object ID 6003", "No name specified for object id 6003 - a default name will be created."},
    };
    // Each case gets its own file, with a CUID number equal to its id.
    for (const Case& c : cases)
        host.WriteFile("n" + std::to_string(c.id) + "_dfo.xml",
                       Dfo(1, Prop("SI_ID", "Long", std::to_string(c.id)) + Prop("SI_CUID", "String", Cuid(static_cast<int>(c.id))) +
                                  Prop("SI_OBTYPE", "Long", "1") + Prop("SI_PARENTID", "Long", "48") + c.nameProps));

    Run();

    for (const Case& c : cases) {
        SCOPED_TRACE("object " + std::to_string(c.id));
        const ConstInfoObjectPtr object = host.Get(c.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(Utf8(object->GetName()), c.expected);
        if (c.report) {
            // The report may come as a trace or as an assertion; either one passes.
            EXPECT_TRUE(host.HasTrace(c.report) || host.HasAssert(c.report)) << c.report;
        }
    }
}

TEST_F(DefaultObjectFilesTest, DescriptionComesFromItsResourceWhenThatHasText) {
    const std::string resourceText = Utf8(SResManager::LoadString(49832));
    ASSERT_FALSE(resourceText.empty());
    // Both objects have their own description and a description resource; 6101's resource has
    // text, 6102's does not.
    host.WriteFile("a_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "6101") + Head(1, "A") + Prop("SI_DESCRIPTION", "String", "own") +
                                           Prop("SI_DESCRIPTION_RESOURCE_ID", "Long", "49832")));
    host.WriteFile("b_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "6102") + Head(2, "B") + Prop("SI_DESCRIPTION", "String", "own") +
                                           Prop("SI_DESCRIPTION_RESOURCE_ID", "Long", "99999")));

    Run();

    EXPECT_EQ(StringProp(host.Get(6101)->Props(), PropIds::SI_DESCRIPTION), resourceText);
    // A resource without text leaves the object's own description in place and is traced.
    EXPECT_EQ(StringProp(host.Get(6102)->Props(), PropIds::SI_DESCRIPTION), "own");
    EXPECT_TRUE(host.HasTrace("Default object 6102 specified non-existent string resource 99999 as its description."));
}

// ---- aliases, categories, identity -------------------------------------------------------

TEST_F(DefaultObjectFilesTest, UsersAndGroupsGetTheSystemAliasUnlessTheyBringTheirOwn) {
    // User 7001 brings no aliases; group 7002 brings its own; folder 7003 is neither.
    host.WriteFile("user_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "7001") + Head(1, "Carol", 19, 19)));
    host.WriteFile("group_dfo.xml",
                   Dfo(1, Prop("SI_ID", "Long", "7002") + Head(2, "Editors", 20, 20) +
                              Bag("SI_ALIASES", Prop("SI_TOTAL", "Long", "1") +
                                                    Bag("1", Prop("SI_ID", "String", "ext:#9") + Prop("SI_NAME", "String", "ext:Editors")))));
    host.WriteFile("folder_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "7003") + Head(3, "Plain")));

    Run();

    const CWireObject* userAliases = host.Get(7001)->Props().FindBag(PropIds::SI_ALIASES);
    ASSERT_NE(userAliases, nullptr);
    int32_t total = 0;
    EXPECT_TRUE(userAliases->GetArrayTotal(total));
    EXPECT_EQ(total, 1);
    const CWireObject* alias = userAliases->FindBag(CWireObject::ElementId(1));
    ASSERT_NE(alias, nullptr);
    // The generated alias is the prefix, # and the id, with the prefixed name, and it is enabled.
    EXPECT_EQ(StringProp(*alias, PropIds::SI_ID), "secVeltrane:#7001");
    EXPECT_EQ(StringProp(*alias, PropIds::SI_NAME), "secVeltrane:Carol");
    // Starts true, so the check below fails if the flag is never written.
    bool disabled = true;
    EXPECT_TRUE(alias->GetPropBoolean(PropIds::SI_DISABLED, disabled));
    EXPECT_FALSE(disabled);

    const CWireObject* groupAliases = host.Get(7002)->Props().FindBag(PropIds::SI_ALIASES);
    ASSERT_NE(groupAliases, nullptr);
    EXPECT_EQ(StringProp(groupAliases->GetPropBag(CWireObject::ElementId(1)), PropIds::SI_ID), "ext:#9");
    // The group's own alias is kept as given, and that is traced once.
    EXPECT_EQ(host.CountTraces("Alias bag exists for default object Editors"), 1u);

    // Objects that are neither users nor groups get no aliases bag.
    EXPECT_FALSE(host.Get(7003)->Props().isExistingPropName(PropIds::SI_ALIASES));
}

TEST_F(DefaultObjectFilesTest, ObjectCategoryMarksApplicationAndSystemObjects) {
    struct Case {
        OBJECT_ID id;
        const char* category;
        bool application;
        bool system;
    };
    // Category 1 marks an application object and 2 a system object; 3 or no category marks
    // neither.
    const Case cases[] = {{7101, "1", true, false}, {7102, "2", false, true}, {7103, "3", false, false}, {7104, nullptr, false, false}};
    for (const Case& c : cases)
        host.WriteFile(std::to_string(c.id) + "_dfo.xml",
                       Dfo(1, Prop("SI_ID", "Long", std::to_string(c.id)) + Head(static_cast<int>(c.id), "Obj") +
                                  (c.category ? Prop("SI_OBJECT_CATEGORY", "Long", c.category) : "")));
    Run();
    for (const Case& c : cases) {
        const ConstInfoObjectPtr object = host.Get(c.id);
        ASSERT_TRUE(object) << c.id;
        EXPECT_EQ(object->IsApplicationObject(), c.application) << c.id;
        EXPECT_EQ(object->IsSystemObject(), c.system) << c.id;
    }
}

TEST_F(DefaultObjectFilesTest, ObjectWithoutIdGetsARepositoryIdAndKeepsItsCuid) {
    host.WriteFile("a_dfo.xml", Dfo(1, Head(1, "First")));
    host.WriteFile("b_dfo.xml", Dfo(1, Head(2, "Second")));
    Run();
    const ConstInfoObjectPtr first = ByCuid(1), second = ByCuid(2);
    ASSERT_TRUE(first && second);
    // Two files without SI_ID get two distinct repository ids.
    EXPECT_NE(first->GetId(), second->GetId());
    EXPECT_GT(first->GetId(), 56u);  // never one of the fixed built-in ids
}

// ---- objects that are not written here or not written at all ----------------------------------

TEST_F(DefaultObjectFilesTest, RelationshipObjectsAreHeldBackAndType56HasNoRecord) {
    // Built-ins are needed so the target CUID, that of built-in object 1, resolves.
    BuildBuiltIns();
    host.WriteFile("rel_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "8001") + Head(1, "Link", 46, 46) +
                                             Prop("SI_RELATION_TARGET_CUID", "String", "AWiHvq39Xe9FtwJZUWJ31h0")));
    host.WriteFile("t56_dfo.xml", Dfo(1, Prop("SI_ID", "Long", "8002") + Head(2, "Fifty-six", 56, 56)));

    const RunResult result = Run();

    // The type 46 object is held back, not committed.
    EXPECT_FALSE(host.Get(8001));
    ASSERT_EQ(result.heldBack.size(), 1u);
    const InfoObjectPtr& link = result.heldBack.front();
    EXPECT_EQ(link->GetId(), 8001u);
    int32_t target = 0;
    // The target CUID is turned into the id 1 on the held object.
    EXPECT_TRUE(link->GetPropLong(PropIds::SI_RELATION_TARGET_ID, target));
    EXPECT_EQ(target, 1);

    // The type 56 object is committed but makes no record; the held link makes none either.
    EXPECT_TRUE(host.Get(8002));
    EXPECT_TRUE(result.records.empty());
}

TEST_F(DefaultObjectFilesTest, RelationshipBagAndPrincipalRightsNeverReachTheRepository) {
    host.WriteFile("grp_dfo.xml",
                   Dfo(1, Prop("SI_ID", "Long", "8101") + Head(1, "Team", 20, 20) +
                              Bag("SI_DEFAULT_RELATIONSHIPS",
                                  Bag("SI_VLT_GROUP_MEMBERS", Prop("SI_TOTAL", "Long", "2") + Prop("1", "String", "AfRWaT5_131NlLLf5bRMLKY") +
                                                                  Prop("2", "Long", "11"))) +
                              Bag("SI_ADM_PRINCIPAL_RIGHTS",
                                  Prop("SI_TOTAL", "Long", "1") +
                                      Bag("1", Prop("SI_PRINCIPAL_CUID", "String", "AS3BN0tYDc5DtiS5dx5ehNg") +
                                                   Bag("SI_ROLE", Prop("SI_VALUE", "Long", "3"))))));

    const RunResult result = Run();

    const ConstInfoObjectPtr object = host.Get(8101);
    ASSERT_TRUE(object);
    // Neither the relationship bag nor the rights bag is stored on the object.
    EXPECT_FALSE(object->Props().isExistingPropName(PropIds::SI_DEFAULT_RELATIONSHIPS));
    EXPECT_FALSE(object->Props().isExistingPropName(PropIds::SI_ADM_PRINCIPAL_RIGHTS));

    // The relationship bag is queued as URL text together with the object id; reloading that text
    // gives back the members bag.
    ASSERT_EQ(result.deferredBags.size(), 1u);
    EXPECT_EQ(result.deferredBags.front().m_objectId, 8101u);
    CWireObject queued;
    queued.LoadURLA(result.deferredBags.front().m_bagText);
    const CWireObject* members = queued.FindBag(PropIds::SI_VLT_GROUP_MEMBERS);
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(StringProp(*members, CWireObject::ElementId(1)), "AfRWaT5_131NlLLf5bRMLKY");

    // The rights land in the record keyed by the principal's CUID, with the role stored as a CUID
    // string.
    ASSERT_EQ(result.records.size(), 1u);
    const auto& byCuid = result.records[0].m_rightsByCuid;
    ASSERT_EQ(byCuid.count(SWCharString(u"AS3BN0tYDc5DtiS5dx5ehNg")), 1u);
    EXPECT_EQ(byCuid.at(SWCharString(u"AS3BN0tYDc5DtiS5dx5ehNg")).m_roles,
              (std::set<SWCharString>{SWCharString(u"ARyVDaEmPM5BiH1em9k6utc")}));
}

TEST_F(DefaultObjectFilesTest, InvalidObjectsAreReportedAndSkipped) {
    struct Case {
        int cuid;
        std::string body;
        const char* report;
    };
    // No type at all; both a parent id and a parent CUID; neither parent form.
    const Case cases[] = {
        {1, Prop("SI_CUID", "String", Cuid(1)) + Prop("SI_NAME", "String", "Typeless") + Prop("SI_PARENTID", "Long", "48"),
         "Could not get SI_OBTYPE, SI_PROGID or SI_KIND for default object: Typeless"},
        {2, Head(2, "TwoParents") + Prop("SI_PARENT_CUID", "String", "AVmJiqdOvoRBoU1vQCZydFE"), "has both parent ID and parent CUID."},
        {3, Prop("SI_CUID", "String", Cuid(3)) + Prop("SI_NAME", "String", "Orphan") + Prop("SI_OBTYPE", "Long", "1"),
         "has neither parent ID nor parent CUID."},
    };
    for (const Case& c : cases) host.WriteFile("bad" + std::to_string(c.cuid) + "_dfo.xml", Dfo(1, c.body));
    // One valid file beside the bad ones shows that each failure costs only its own object.
    host.WriteFile("good_dfo.xml", Dfo(1, Head(4, "Good")));

    const RunResult result = Run();

    // Each bad file is reported and creates nothing, while the good file still gets its object and
    // record; no bags are queued.
    for (const Case& c : cases) {
        EXPECT_TRUE(host.HasAssert(c.report)) << c.report;
        EXPECT_FALSE(ByCuid(c.cuid)) << c.report;
    }
    EXPECT_TRUE(ByCuid(4));
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_TRUE(result.deferredBags.empty());
}

// Refuses every object with a given name, as a host filter may.
class RefusingFilter : public IObjectSubsystem::Filter {
public:
    // Offered each object before it is stored; throws ISubsystem::Error for the name Refused and
    // lets every other object through.
    void FilterObject(void*, InfoObjectPtr& object) override {
        if (object && object->GetName() == u"Refused") throw ISubsystem::Error(4711, 0, "refused by the test filter");
    }
};

TEST_F(DefaultObjectFilesTest, CommitErrorIsTracedAndLoggedAndCostsOnlyThatObject) {
    RefusingFilter filter;
    // Registered before Run so it sees every commit of the step.
    host.ObjSys().RegisterFilter(&filter, 0);
    // The refused object also has a relationship bag, to show nothing is queued for it.
    host.WriteFile("refused_dfo.xml", Dfo(1, Head(1, "Refused") + Bag("SI_DEFAULT_RELATIONSHIPS", Bag("SI_X", Prop("SI_TOTAL", "Long", "0")))));
    host.WriteFile("fine_dfo.xml", Dfo(1, Head(2, "Fine")));

    const RunResult result = Run();
    host.ObjSys().UnregisterFilter(&filter, 0);

    EXPECT_FALSE(ByCuid(1));
    EXPECT_TRUE(ByCuid(2));
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].m_objectId, ByCuid(2)->GetId());
    EXPECT_TRUE(result.deferredBags.empty());  // no relationships for an object that is not there

    bool traced = false;
    // The trace must start with the SetObject message and be at level 2.
    for (const TraceRecord& trace : host.Traces())
        if (trace.message.find("SetObject: Exception Caught, error msg:refused by the test filter") == 0) traced = trace.level == 2;
    EXPECT_TRUE(traced);
    // Exactly one event is logged, at level 2, category 28, number 35730.
    ASSERT_EQ(host.Events().size(), 1u);
    const EventRecord& event = host.Events()[0];
    EXPECT_EQ(event.level, 2);
    EXPECT_EQ(event.category, 28);
    EXPECT_EQ(event.number, 35730);
    EXPECT_NE(event.text.find("refused by the test filter"), std::string::npos);
    EXPECT_NE(event.text.find("Refused"), std::string::npos);  // names the object
    // The text is resource 61263 with the error put in.
    const std::string resource = Utf8(SResManager::LoadString(61263));
    ASSERT_FALSE(resource.empty());
    // Compares only the text before the first % of the resource, the part that comes before the
    // inserted error; with no %, find returns npos and the whole texts are compared.
    EXPECT_EQ(event.text.substr(0, resource.find('%')), resource.substr(0, resource.find('%')));
}

}  // namespace

namespace {

// Throws what no part of the module expects, for one object name: an exception
// that ends the step.
struct UnexpectedHostFailure {};
// Throws only for the object named Stops; every other object passes through.
class CrashingFilter : public IObjectSubsystem::Filter {
public:
    void FilterObject(void*, InfoObjectPtr& object) override {
        if (object && object->GetName() == u"Stops") throw UnexpectedHostFailure{};
    }
};

}  // namespace

// Objects are created while the files after them are still being read; an
// exception that ends the step must still leave every file read and reported,
// and create nothing after the object that raised it. Both ways of reading:
// file by file, and with helper threads once the list is long.
TEST_F(DefaultObjectFilesTest, AnExceptionThatEndsTheStepComesAfterEveryFileIsReadAndNothingAfterItIsCreated) {
    // Each pass uses a fresh host, so no object or report carries over between the two counts.
    for (int laterFiles : {1, 100}) {
        SCOPED_TRACE(std::to_string(laterFiles) + " good files after the one that stops the step");
        TestHost fresh;
        fresh.WriteFile("a_dfo.xml", Dfo(1, Head(1, "Before")));
        fresh.WriteFile("b_dfo.xml", Dfo(1, Head(2, "Stops")));
        // The c names place these files between b_dfo.xml and z_dfo.xml, after the one that stops
        // the step.
        for (int i = 0; i < laterFiles; ++i) fresh.WriteFile("c" + std::to_string(1000 + i) + "_dfo.xml", Dfo(1, Head(10 + i, "After")));
        // Truncated XML that cannot be parsed, written last.
        fresh.WriteFile("z_dfo.xml", "<plugin version=\"1\"><propertybag name=\"broken\"");
        CrashingFilter filter;
        fresh.ObjSys().RegisterFilter(&filter, 0);

        auto* deploy = new CDeploy();
        ASSERT_TRUE(deploy->Init(&fresh.Manager()));
        // The exception passes out of CreateDefaultObjects unchanged.
        EXPECT_THROW(deploy->CreateDefaultObjects(), UnexpectedHostFailure);
        deploy->Terminate();
        fresh.ObjSys().UnregisterFilter(&filter, 0);

        const auto found = [&](const std::string& name) {
            // Before has CUID 1, Stops 2 and the first After file 10; only CUID 10 is checked for
            // the After files.
            const SGUID cuid(Cuid(name == "Before" ? 1 : name == "Stops" ? 2 : 10).c_str());
            return fresh.ObjSys().TranslateCUIDs({cuid}).count(cuid) != 0;
        };
        EXPECT_TRUE(found("Before"));
        EXPECT_FALSE(found("Stops"));
        EXPECT_FALSE(found("After")) << "an object after the one that ended the step was created";
        // Each readable file, Before, Stops and every After file, is traced as found: 2 +
        // laterFiles, e.g. 102 for 100; the broken z file is not among them.
        EXPECT_EQ(fresh.CountTraces("has been found in file"), static_cast<size_t>(2 + laterFiles));
        // The broken file is still read and reported although the step ended earlier.
        EXPECT_TRUE(fresh.HasAssert("z_dfo.xml")) << "the broken last file was not read and reported";
    }
}
