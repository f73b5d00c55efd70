// Plugin loading: descriptor files in the plugin directory become plugin objects
// on the first start; later starts rewrite exactly the plugins whose descriptor,
// schema or icon files changed (or that are flagged for a rewrite), and leave
// every other plugin object untouched.
#include "faultinjection.h"
#include "foundation/stringhelper.h"
#include "host.h"
#include "plugin_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace plugintest;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// WriteOld stamps files with this time so that a start sees them as older than the plugin objects.
// A test marks a file as changed by moving its time to a later value, or by rewriting it with
// WritePin, which leaves the time to the host.
constexpr int64_t kPast = 1'600'000'000'000;  // files older than any plugin object
// SI_OBTYPE value that the folder descriptor fixes; the first-start test expects it kept as is,
// while a handed-out type is at least 1001.
constexpr ObjectType kFileGivenType = 77;

// Fixed CUIDs written into descriptors, so tests can compare a plugin object's CUID with the one
// its descriptor gave.
const std::string kReportCuid = "AQc3Y0p9LmEWz0nd5NoJ2Xk";
const std::string kFolderCuid = "AZt4Qm1Ndd8Yk2SLzGQ7aXs";
const std::string kAlphaCuid = "AYyW2Vn_1Ah7cBbh0qgwe3M";
const std::string kBetaCuid = "AaE5sPfRi8W3Yh.oq9PlKzU";

// The repository of one server and its starts: each start is a new CDeploy that
// loads the plugins and stays available for questions until the next start.
struct Server {
    // The repository is prepared before any start: PutPluginFolders first, then root folder object
    // 101, whose CUID the folder descriptor lists as its root folder.
    Server() {
        PutPluginFolders(host);
        host.Put(rootFolder);
    }

    // Only one CDeploy exists at a time. The old one is destroyed before the object log is
    // cleared, so nothing recorded while it is torn down counts toward the new start. Rewritten
    // and the pluginsCreated and pluginsUpdated checks therefore see only this start's writes. The
    // returned reference stays valid until the next Start.
    CDeploy& Start() {
        deploy.reset();
        host.Raw().Objects().ResetLog();
        deploy.emplace(host);
        (*deploy)->LoadPluginInfo();
        return **deploy;
    }

    // WritePin does not set the file time, while WriteOld backdates it to kPast. This lets a test
    // choose whether a later start sees a newer file.
    void WritePin(const std::string& file, const Pin& pin) { host.WriteFile(file, pin.Xml()); }
    void WriteOld(const std::string& file, std::string_view content) {
        host.WriteFile(file, content);
        host.SetFileTime(file, kPast);
    }

    // The lookup goes through SWCharStringCI, so any letter case of the ProgID finds the type. A
    // ProgID that is not registered yields 0, which tests use to mean "not registered". It needs
    // at least one Start, since it dereferences deploy.
    ObjectType TypeOf(const std::string& progId) {
        auto type = (*deploy)->Maps().m_ProgId_ObjectType.LookupA(SWCharStringCI(SWCharString::FromUtf8(progId)));
        return type.value_or(0);
    }
    // The type is found from the ProgID, then LookupB maps it back to the object id, and the
    // object is read from the host. The result is null when no id is mapped; an unknown ProgID
    // looks up type 0.
    ConstInfoObjectPtr PluginOf(const std::string& progId) {
        auto id = (*deploy)->Maps().m_ObjectId_ObjectType.LookupB(TypeOf(progId));
        return id ? host.Get(*id) : nullptr;
    }
    // Collects the names of the objects the object log records as updated since the last Start.
    // The result is a set, so an object updated twice appears once.
    std::set<std::string> Rewritten() {
        std::set<std::string> names;
        for (OBJECT_ID id : host.Raw().Objects().Log().pluginsUpdated) names.insert(host.Get(id)->GetName().ToUtf8());
        return names;
    }

    testsupport::TestHost host;
    // Object 101, type 1, under kServerObject. The constructor puts it in the repository, and the
    // folder descriptor names its CUID.
    CInfoObject rootFolder = Object(101, 1, kServerObject, "Reports root");
    // Stays empty until the first Start; TypeOf, PluginOf and the tests' (*deploy) accesses need
    // it engaged.
    std::optional<StartedDeploy> deploy;
};

// Joins the gtest fixture with Server, so TEST_F bodies can call Start, WritePin and PluginOf
// directly.
class PluginLoadingTest : public testing::Test, public Server {};

// ---- first start -----------------------------------------------------------------------

class FirstStartTest : public PluginLoadingTest {
protected:
    // Icon and schema files are written old first, so only the descriptors decide what the first
    // start creates.
    void SetUp() override {
        PluginLoadingTest::SetUp();
        // Built with an explicit length of six bytes; the test later compares the decoded
        // SI_PLUGIN_ICON_1_A property with the same six bytes.
        WriteOld("report.png", std::string("\x89PNG\r\n", 6));
        // Two schema files share the base "report" named by SI_PLUGIN_XSD_FILENAME_BASE. The test
        // expects one text property per version and an index array with a total of 2.
        WriteOld("report.1.0.xsd", "<schema version='1.0'/>");
        WriteOld("report.1.1.xsd", "<schema version='1.1'/>");
        // The report descriptor also carries SI_PROGID and SI_KIND, which the test expects to be
        // absent from the stored object. It also carries a default-relationships bag, which is
        // expected to be deferred rather than written.
        WritePin("report_pin.xml",
                 Pin{kReportCuid, "Test.Report", "Report", 27,
                     Prop("SI_PROGID", "String", "Test.Report") + Prop("SI_KIND", "String", "Report") +
                         Prop("SI_PLUGIN_DESCRIPTOR_FILE", "String", "report_pin.xml") +
                         Prop("SI_PLUGIN_STRING_399", "String", "three99") + Prop("SI_PLUGIN_SCHEDULABLE", "Bool", "true") +
                         Prop("SI_PLUGIN_HAS_URL", "Bool", "true") + Prop("SI_PLUGIN_XSD_FILENAME_BASE", "String", "report") +
                         ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"report.png"}) +
                         "    <propertybag name=\"SI_DEFAULT_RELATIONSHIPS\" type=\"Bag\">\n" +
                         ArrayProp("Related", {"AQc3Y0p9LmEWz0nd5NoJ2Xk"}) + "    </propertybag>\n"});
        // The folder descriptor fixes its type and binds the plugin to the root folder's CUID,
        // which gives right collection 3 instead of the report's 4.
        WritePin("folder_pin.xml",
                 Pin{kFolderCuid, "Test.Folder", "Folder", 28,
                     Prop("SI_OBTYPE", "Long", std::to_string(kFileGivenType)) +
                         Prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true") +
                         ArrayProp("SI_PLUGIN_ROOTFOLDER_CUIDS", {rootFolder.GetCUID().ToUtf8()})});
    }
};

// Checks the fields the first start writes on each plugin object, and that exactly these two
// plugin objects are created.
TEST_F(FirstStartTest, EveryDescriptorBecomesAPluginObjectUnderItsCategoryFolder) {
    CDeploy& d = Start();

    const ObjectType reportType = TypeOf("TEST.REPORT");
    // With no SI_OBTYPE in the descriptor, the type is handed out; the ProgID is looked up here in
    // capitals to show the lookup ignores case.
    EXPECT_GE(reportType, 1001) << "a new type number";
    EXPECT_EQ(TypeOf("test.folder"), kFileGivenType) << "the type the file gives";

    ConstInfoObjectPtr report = PluginOf("Test.Report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->GetName().ToUtf8(), "Test.Report");
    EXPECT_EQ(report->GetType(), reportType);
    EXPECT_EQ(report->GetParent(), 27u);
    EXPECT_EQ(report->GetCUID().ToUtf8(), kReportCuid);
    EXPECT_EQ(report->GetOwnerId(), 10u);
    EXPECT_TRUE(report->IsPluginObject());
    EXPECT_TRUE(report->IsSystemObject());
    // Flag 9 is expected to be cleared on a freshly deployed object; a later case sets it to force
    // a rewrite.
    EXPECT_FALSE(report->GetFlag(9));
    EXPECT_EQ(String(*report, PropIds::SI_PLUGIN_KIND), "Report");
    EXPECT_EQ(String(*report, PropIds::SI_PLUGIN_STRING_399), "three99");
    EXPECT_FALSE(report->Props().isExistingPropName(PropIds::SI_PROGID));
    EXPECT_FALSE(report->Props().isExistingPropName(PropIds::SI_KIND));
    int32_t value = -1;
    EXPECT_TRUE(report->GetPropLong(PropIds::SI_PLUGIN_LOAD_STATE, value) && value == 0);
    // The value differs by binding: 4 here, with no root folders, against 3 for the folder plugin
    // that is bound to one.
    EXPECT_TRUE(report->GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, value) && value == 4) << "no root folders";
    // The report sets SI_PLUGIN_HAS_URL and gets this URL value; the folder, which does not set
    // it, is expected to have no URL property.
    EXPECT_EQ(String(*report, PropIds::SI_PLUGIN_URL), "plugin://unset");

    EXPECT_EQ(String(*report, u"SI_PLUGIN_XSD_1_0_TEXT"), "<schema version='1.0'/>");
    EXPECT_EQ(String(*report, u"SI_PLUGIN_XSD_1_1_TEXT"), "<schema version='1.1'/>");
    const CWireObject* index = report->Props().FindBag(PropIds::SI_PLUGIN_XSDS);
    ASSERT_TRUE(index && index->FindBag(PropIds::SI_XSD_VALUE_PROP));
    int32_t total = 0;
    EXPECT_TRUE(index->FindBag(PropIds::SI_XSD_VALUE_PROP)->GetArrayTotal(total) && total == 2);
    std::string icon;
    // The icon is stored as a string property; SStringHelper::fromString turns it back into bytes
    // for the comparison.
    ASSERT_TRUE(SStringHelper::fromString(SWCharString::FromUtf8(String(*report, u"SI_PLUGIN_ICON_1_A")), icon));
    EXPECT_EQ(icon, std::string("\x89PNG\r\n", 6));

    EXPECT_FALSE(report->Props().isExistingPropName(PropIds::SI_DEFAULT_RELATIONSHIPS));
    // The relationship bag is held in DeferredBags against the report's object id, not written
    // during LoadPluginInfo.
    ASSERT_EQ(d.DeferredBags().size(), 1u) << "the relationship bag waits for the relationship step";
    EXPECT_EQ(d.DeferredBags().front().m_objectId, report->GetId());

    ConstInfoObjectPtr folder = PluginOf("Test.Folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetParent(), 28u);
    EXPECT_FALSE(folder->Props().isExistingPropName(PropIds::SI_PLUGIN_URL));
    EXPECT_TRUE(folder->GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, value) && value == 3) << "bound to a root folder";

    EXPECT_EQ(host.Raw().Objects().Log().pluginsCreated, (std::set<OBJECT_ID>{report->GetId(), folder->GetId()}));
}

// After one start, the kind map (case-insensitive), the object-id map, schedulability and the root
// folders all answer for both plugins.
TEST_F(FirstStartTest, TheRegistryAnswersForEveryNewPluginRegardlessOfCase) {
    CDeploy& d = Start();
    const ObjectType reportType = TypeOf("Test.Report");
    const auto& maps = d.Maps();
    EXPECT_EQ(maps.m_Kind_ObjectType.LookupA(SWCharStringCI("REPORT")), reportType);
    EXPECT_EQ(maps.m_Kind_ObjectType.LookupA(SWCharStringCI("folder")), kFileGivenType);
    EXPECT_EQ(maps.m_ObjectId_ObjectType.LookupA(PluginOf("Test.Report")->GetId()), reportType);
    EXPECT_TRUE(d.IsSchedulable(reportType));
    EXPECT_FALSE(d.IsSchedulable(kFileGivenType));

    std::set<OBJECT_ID> folders;
    EXPECT_TRUE(d.GetTypeRootFolders(kFileGivenType, folders));
    // Only object 101 is expected, the root folder whose CUID the folder descriptor lists.
    EXPECT_EQ(folders, (std::set<OBJECT_ID>{101}));
    EXPECT_THAT(StringArray(*PluginOf("Test.Folder"), PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS),
                ElementsAre(rootFolder.GetCUID().ToUtf8()));
}

// The second start reads the same old files, so no plugin object may be created or updated.
// Version and last-modify time must match what the first start left.
TEST_F(FirstStartTest, ASecondStartWithNothingChangedWritesNothing) {
    Start();
    // Version and last-modify time of each plugin, keyed by ProgID, captured before the second
    // start.
    std::map<std::string, std::pair<uint32_t, SDateTime>> before;
    for (const char* progId : {"Test.Report", "Test.Folder"})
        before[progId] = {PluginOf(progId)->GetVersion(), PluginOf(progId)->GetLastModifyTime()};

    Start();
    EXPECT_TRUE(host.Raw().Objects().Log().pluginsUpdated.empty());
    EXPECT_TRUE(host.Raw().Objects().Log().pluginsCreated.empty());
    for (const auto& [progId, stamp] : before) {
        EXPECT_EQ(PluginOf(progId)->GetVersion(), stamp.first) << progId;
        EXPECT_EQ(PluginOf(progId)->GetLastModifyTime(), stamp.second) << progId;
    }
    EXPECT_EQ(TypeOf("Test.Report"), TypeOf("test.report"));
    EXPECT_NE(TypeOf("Test.Report"), 0);
}

// ---- later starts -----------------------------------------------------------------------

// Alpha and Beta are deployed by a first start; each case changes something and
// starts again.
Pin Alpha(const std::vector<std::string>& icons, const std::string& more = {}) {
    // Every Alpha descriptor carries SI_PLUGIN_STRING_399 "keep me" and XSD base "alpha"; `more`
    // is appended after the icon list.
    return Pin{kAlphaCuid, "Alpha.Report", "Alpha", 27,
               Prop("SI_PLUGIN_STRING_399", "String", "keep me") + Prop("SI_PLUGIN_XSD_FILENAME_BASE", "String", "alpha") +
                   ArrayProp("SI_PLUGIN_ICON_FILENAMES", icons) + more};
}
// Beta lives under folder 29 with the single icon beta.png and no further properties.
Pin Beta() { return Pin{kBetaCuid, "Beta.Report", "Beta", 29, ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"beta.png"})}; }

// Icons and the schema are written old, with their own names as content. The descriptors go
// through WritePin, and one start deploys Alpha and Beta.
void FirstStart(Server& s, const std::vector<std::string>& alphaIcons) {
    for (const char* file : {"a1.png", "a2.png", "a3.png", "beta.png"}) s.WriteOld(file, file);
    s.WriteOld("alpha.1.0.xsd", "<alpha/>");
    s.WritePin("alpha_pin.xml", Alpha(alphaIcons));
    s.WritePin("beta_pin.xml", Beta());
    s.Start();
}

TEST(PluginLaterStart, ExactlyThePluginsThatChangedAreRewritten) {
    // Each case sets Alpha's icons for the first start, makes one change, and names the ProgIDs
    // the next start must rewrite. The check may be null.
    struct Case {
        const char* name;
        std::vector<std::string> firstIcons;
        std::function<void(Server&)> change;
        std::set<std::string> rewritten;
        std::function<void(Server&)> check;
    };
    // Current time plus one hour in milliseconds (3,600,000). Setting a schema or icon file to
    // this time makes it newer than the plugin objects.
    const auto future = SDateTime::GetCurrentDateTime().Milliseconds() + 3'600'000;
    const std::vector<Case> cases = {
        {"a descriptor that changes only a Boolean", {"a1.png"},
         [](Server& t) { t.WritePin("alpha_pin.xml", Alpha({"a1.png"}, Prop("SI_PLUGIN_AUDITABLE", "Bool", "true"))); },
         {"Alpha.Report"},
         [](Server& t) {
             // The rewrite must carry the new Boolean to the stored object and to the registry's
             // auditable answer.
             bool auditable = false;
             EXPECT_TRUE(t.PluginOf("Alpha.Report")->GetPropBoolean(PropIds::SI_PLUGIN_AUDITABLE, auditable) && auditable);
             EXPECT_TRUE((*t.deploy)->IsAuditable(t.TypeOf("Alpha.Report")));
         }},
        {"a descriptor that leaves a string empty", {"a1.png"},
         [](Server& t) {
             // The same descriptor, but SI_PLUGIN_STRING_399 is empty. No rewrite is expected, and
             // the stored "keep me" must remain, so an empty string counts as leaving the property
             // out.
             t.WritePin("alpha_pin.xml", Pin{kAlphaCuid, "Alpha.Report", "Alpha", 27,
                                             Prop("SI_PLUGIN_STRING_399", "String", "") +
                                                 Prop("SI_PLUGIN_XSD_FILENAME_BASE", "String", "alpha") +
                                                 ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"a1.png"})});
         },
         {},
         [](Server& t) { EXPECT_EQ(String(*t.PluginOf("Alpha.Report"), PropIds::SI_PLUGIN_STRING_399), "keep me"); }},
        {"a newer schema file", {"a1.png"}, [future](Server& t) { t.host.SetFileTime("alpha.1.0.xsd", future); },
         {"Alpha.Report"}, nullptr},
        {"a newer icon file", {"a1.png"}, [future](Server& t) { t.host.SetFileTime("beta.png", future); },
         {"Beta.Report"}, nullptr},
        {"flag bit 9 on the plugin object", {"a1.png"},
         [](Server& t) {
             // Flag 9 is set on a copy of the stored object, which is put back; the next start
             // must rewrite Alpha and clear the flag.
             CInfoObject flagged(*t.PluginOf("Alpha.Report"));
             flagged.SetFlag(9, true);
             t.host.Put(flagged);
         },
         {"Alpha.Report"}, [](Server& t) { EXPECT_FALSE(t.PluginOf("Alpha.Report")->GetFlag(9)); }},
        {"a descriptor that is gone", {"a1.png"}, [](Server& t) { t.host.RemoveFile("beta_pin.xml"); }, {},
         [](Server& t) {
             // A missing descriptor neither deletes nor unregisters the plugin, and nothing is
             // rewritten.
             EXPECT_NE(t.TypeOf("Beta.Report"), 0) << "still registered";
             EXPECT_TRUE(t.PluginOf("Beta.Report"));
         }},
        {"an icon list that shrinks from 3 to 1", {"a1.png", "a2.png", "a3.png"},
         [](Server& t) { t.WritePin("alpha_pin.xml", Alpha({"a1.png"})); },
         {"Alpha.Report"},
         [](Server& t) {
             // After shrinking from three icons to one, the stale second and third icon properties
             // must be gone, not left behind.
             const ConstInfoObjectPtr alpha = t.PluginOf("Alpha.Report");
             EXPECT_THAT(StringArray(*alpha, PropIds::SI_PLUGIN_ICON_FILENAMES), ElementsAre("a1.png"));
             EXPECT_TRUE(alpha->Props().isExistingPropName(u"SI_PLUGIN_ICON_1_A"));
             EXPECT_FALSE(alpha->Props().isExistingPropName(u"SI_PLUGIN_ICON_2_A"));
             EXPECT_FALSE(alpha->Props().isExistingPropName(u"SI_PLUGIN_ICON_3_A"));
         }},
    };
    // Each case uses its own Server, so no repository state passes from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        FirstStart(t, c.firstIcons);
        ASSERT_TRUE(t.PluginOf("Alpha.Report") && t.PluginOf("Beta.Report"));
        // Alpha's version is taken before the change, so a rewrite can be detected as an increase
        // of exactly one.
        const uint32_t alphaVersion = t.PluginOf("Alpha.Report")->GetVersion();

        c.change(t);
        t.Start();
        EXPECT_EQ(t.Rewritten(), c.rewritten);
        EXPECT_TRUE(t.host.Raw().Objects().Log().pluginsCreated.empty());
        // Example: a version of 3 becomes 4 when Alpha is in the expected rewritten set, and stays
        // 3 otherwise. Beta's version is not checked here.
        EXPECT_EQ(t.PluginOf("Alpha.Report")->GetVersion(), alphaVersion + (c.rewritten.count("Alpha.Report") ? 1 : 0));
        if (c.check) {
            c.check(t);
        }
    }
}

// ---- bad input costs only its own plugin ----------------------------------------------------

TEST_F(PluginLoadingTest, FileNamesLeadingOutsideThePluginDirectoryAreRefused) {
    // One icon is a plain name inside the plugin directory; it must still load beside the refused
    // names.
    WriteOld("good.png", "good");
    // The schema name is absolute and the second icon climbs out with "..". Both must be refused,
    // each with an assert naming the plugin, the name and the descriptor file.
    WritePin("escape_pin.xml",
             Pin{kAlphaCuid, "Escape.Report", "Escape", 27,
                 Prop("SI_PLUGIN_DESCRIPTOR_FILE", "String", "escape_pin.xml") +
                     Prop("SI_PLUGIN_XSD_FILENAME", "String", "/etc/passwd") +
                     ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"good.png", "../../etc/passwd"})});
    Start();

    ConstInfoObjectPtr plugin = PluginOf("Escape.Report");
    ASSERT_TRUE(plugin) << "the rest of the plugin is loaded";
    EXPECT_TRUE(plugin->Props().isExistingPropName(u"SI_PLUGIN_ICON_1_A"));
    EXPECT_FALSE(plugin->Props().isExistingPropName(u"SI_PLUGIN_ICON_2_A"));
    EXPECT_FALSE(plugin->Props().isExistingPropName(PropIds::SI_PLUGIN_XSD_TEXT));
    EXPECT_TRUE(host.HasAssert("Plugin Escape.Report: file name ../../etc/passwd given by descriptor file escape_pin.xml"));
    EXPECT_TRUE(host.HasAssert("Plugin Escape.Report: file name /etc/passwd given by descriptor file escape_pin.xml"));
}

// SI_ID 101 is the root folder's id. The plugin must not be created, object 101 must keep its name
// and stay a non-plugin object, and Beta must still load.
TEST_F(PluginLoadingTest, AFailingPluginIsTracedAndTheOthersAreLoaded) {
    // A fixed object id that belongs to another object must not be overwritten.
    WritePin("fixed_pin.xml", Pin{kAlphaCuid, "Fixed.Id", "Fixed", 27, Prop("SI_ID", "Long", "101")});
    WritePin("beta_pin.xml", Pin{kBetaCuid, "Beta.Report", "Beta", 29, ""});
    Start();

    EXPECT_TRUE(PluginOf("Beta.Report"));
    EXPECT_FALSE(PluginOf("Fixed.Id"));
    EXPECT_EQ(host.Get(101)->GetName().ToUtf8(), "Reports root");
    EXPECT_FALSE(host.Get(101)->IsPluginObject());
    EXPECT_TRUE(host.HasTrace("Error trying to initialize DLL Fixed.Id: "));
}

TEST_F(PluginLoadingTest, AuthenticationPluginsNeedTheirLibraryFile) {
    WritePin("auth_pin.xml", Pin{kAlphaCuid, "Custom.Auth", "CustomAuth", 26, ""});
    WritePin("other_auth_pin.xml", Pin{kBetaCuid, "Missing.Auth", "MissingAuth", 26, ""});
    host.WriteFile("lib/libCustom.Auth.so", "library");
    Start();

    ConstInfoObjectPtr auth = PluginOf("Custom.Auth");
    ASSERT_TRUE(auth);
    bool value = false;
    // SI_AUTH_FLAG_477 is expected to be set to true on the loaded authentication plugin without
    // the descriptor giving it.
    EXPECT_TRUE(auth->GetPropBoolean(PropIds::SI_AUTH_FLAG_477, value) && value) << "authentication defaults";
    EXPECT_FALSE(PluginOf("Missing.Auth")) << "dropped: its library file is missing";
}

// ---- one start on a directory answers as a clean start on it, whatever came before ----------

constexpr ObjectType kFolderType = 77;
// CUIDs for a stray object and for a root folder that some tests add only after the first start.
const std::string kStrayCuid = "AStrayxObjectxxxxxxxx01";
const std::string kLaterFolderCuid = "ALaterxRootxFolderxxx01";

// Defaults to parent 28 and fixes the type to kFolderType; `more` is appended after SI_OBTYPE.
Pin FolderPlugin(OBJECT_ID parent = 28, const std::string& more = {}) {
    return Pin{kFolderCuid, "Test.Folder", "Folder", parent, Prop("SI_OBTYPE", "Long", std::to_string(kFolderType)) + more};
}

// Matches the text against condition and message joined by a space, but returns only the messages.
// Tests use the count to require exactly one report.
std::vector<std::string> Asserts(const testsupport::TestHost& host, const std::string& containing) {
    std::vector<std::string> found;
    for (const AssertRecord& report : host.Asserts())
        if ((report.condition + " " + report.message).find(containing) != std::string::npos) found.push_back(report.message);
    return found;
}

// Every entry of the registry belongs to a plugin object that the repository
// holds: the ProgID, kind and object id maps, property rights and root folders.
std::vector<std::string> EntriesOfNoStoredPlugin(CDeploy& d, testsupport::TestHost& host) {
    // The result is empty exactly when the registry is consistent with the repository. Types count
    // as stored only through object-id entries whose object exists, carries the plugin flag and
    // has the mapped type; every other entry is reported. ProgID, kind and property-rights entries
    // are then reported when their type is not stored. A root folder is reported when no stored
    // type names it.
    std::vector<std::string> problems;
    std::set<ObjectType> stored;
    for (const auto& [id, type] : d.Maps().m_ObjectId_ObjectType) {
        const ConstInfoObjectPtr object = host.Get(id);
        if (object && object->IsPluginObject() && object->GetType() == type) stored.insert(type);
        else problems.push_back("object id " + std::to_string(id) + " for type " + std::to_string(type));
    }
    for (const auto& [name, type] : d.Maps().m_ProgId_ObjectType)
        if (!stored.count(type)) problems.push_back("ProgID " + name.str().ToUtf8());
    for (const auto& [kind, type] : d.Maps().m_Kind_ObjectType)
        if (!stored.count(type)) problems.push_back("kind " + kind.str().ToUtf8());
    for (const auto& [key, rules] : d.PropertyLevelSecurity())
        if (!stored.count(key.first)) problems.push_back("property rights of type " + std::to_string(key.first));
    for (OBJECT_ID folder : d.RootFolders()) {
        bool named = false;
        for (ObjectType type : stored) {
            std::set<OBJECT_ID> folders;
            // The || stops calling GetTypeRootFolders once any stored type names the folder;
            // `folders` is fresh for every type.
            named = named || (d.GetTypeRootFolders(type, folders) && folders.count(folder));
        }
        if (!named) problems.push_back("root folder " + std::to_string(folder));
    }
    return problems;
}

// A stray object 600 without the plugin flag sits under folder 28, while the plugin itself lives
// under 27. The three cases vary when the stray appears and whether it shares the plugin's type or
// name.
TEST(PluginRegistryFromRepository, ObjectsWithoutThePluginFlagUnderPluginFoldersAreReportedAndNotRegistered) {
    struct Case {
        const char* name;
        std::string strayName;
        ObjectType strayType;
        bool beforeFirstStart;
    };
    const std::vector<Case> cases = {
        {"an object of the plugin's type, there from the first start", "Stray Folder", kFolderType, true},
        {"an object of the plugin's type, placed between two starts", "Stray Folder", kFolderType, false},
        {"an object named as the plugin, of another type", "Test.Folder", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        t.WritePin("folder_pin.xml", FolderPlugin(27));
        // Object 600 takes the case's type and name, plus a fixed CUID that the expected assert
        // text quotes.
        CInfoObject stray = Object(600, c.strayType, 28, c.strayName.c_str());
        stray.SetCUID(SGUID(kStrayCuid.c_str()));
        if (c.beforeFirstStart) t.host.Put(stray);
        t.Start();
        const ConstInfoObjectPtr plugin = t.PluginOf("Test.Folder");
        ASSERT_TRUE(plugin);
        const OBJECT_ID pluginId = plugin->GetId();
        if (!c.beforeFirstStart) t.host.Put(stray);

        // Reports from the first start are dropped, so exactly one assert about object 600 must
        // come from the second start.
        t.host.ClearReports();
        CDeploy& d = t.Start();
        EXPECT_EQ(t.TypeOf("Test.Folder"), kFolderType);
        OBJECT_ID byType = 0;
        EXPECT_EQ(d.GetPluginObjectIdByType(byType, kFolderType), pluginId);
        EXPECT_EQ(d.GetTypeByKind(u"Folder"), kFolderType);
        // The stray id must not enter the object-id map even when its type or name matches the
        // plugin.
        EXPECT_FALSE(d.Maps().m_ObjectId_ObjectType.LookupA(600));
        EXPECT_THAT(EntriesOfNoStoredPlugin(d, t.host), IsEmpty());
        EXPECT_TRUE(t.host.Raw().Objects().Log().pluginsCreated.empty());
        EXPECT_TRUE(t.host.Raw().Objects().Log().pluginsUpdated.empty());
        EXPECT_FALSE(t.host.HasTrace("Error trying to initialize DLL"));
        EXPECT_EQ(Asserts(t.host, "object 600 (CUID " + kStrayCuid + ", name " + c.strayName).size(), 1u);
    }
}

// A new plugin that fails before or at its commit is not in the repository: the
// registry must not name it either.
TEST(NewPluginFailing, LeavesNothingInTheRegistry) {
    struct Case {
        const char* name;
        std::string more;                      // the failing plugin's properties beyond its identity
        std::optional<faultinjection::Effect> commit;  // none: it fails on its own
    };
    // Extra properties that would leave traces in the registry: a root-folder requirement on
    // object 102, schedulability, and one Edit right over SI_DESCRIPTION (id 4). The checks that
    // follow look for each of these.
    const std::string rootFolder = Prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true") +
                                   ArrayProp("SI_PLUGIN_ROOTFOLDER_CUIDS", {kLaterFolderCuid}) +
                                   Prop("SI_PLUGIN_SCHEDULABLE", "Bool", "true") +
                                   "    <propertybag name=\"SI_PROPERTY_RIGHTS\" type=\"Array\">\n" + Prop("SI_TOTAL", "Long", "1") +
                                   "    <propertybag name=\"1\" type=\"Bag\">\n" + Prop("SI_RIGHT", "String", "Edit") +
                                   Prop("SI_TOTAL", "Long", "1") + "    <propertybag name=\"1\" type=\"Bag\">\n" +
                                   Prop("SI_PROPERTY_NAME", "String", "SI_DESCRIPTION") + Prop("SI_ID", "Long", "4") +
                                   "    </propertybag>\n    </propertybag>\n    </propertybag>\n";
    // The first two cases fail at the commit, one through a handed-out type and one through fixed
    // type 88. The third fails on its own because object id 101 belongs to the root folder.
    const std::vector<Case> cases = {
        {"a type handed out by the repository, the commit fails", rootFolder, faultinjection::Effect::Fail},
        {"a type fixed by its descriptor, the commit throws", Prop("SI_OBTYPE", "Long", "88") + rootFolder,
         faultinjection::Effect::Throw},
        {"an object id fixed by its descriptor that another object holds", Prop("SI_ID", "Long", "101") + rootFolder, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        t.host.Put([] {
            CInfoObject folder = Object(102, 1, kServerObject, "Later root");
            folder.SetCUID(SGUID(kLaterFolderCuid.c_str()));
            return folder;
        }());
        t.WritePin("beta_pin.xml", Beta());
        t.WritePin("broken_pin.xml", Pin{kAlphaCuid, "Test.Broken", "Broken", 27, c.more});

        // The wrapper stands between the deploy and the host's manager. The rule fails or throws
        // only commits whose name contains Test.Broken, so Beta's commit goes through.
        faultinjection::FaultInjectingManager manager(t.host.Manager());
        if (c.commit) {
            faultinjection::FaultRule rule;
            rule.operation = faultinjection::Operation::Commit;
            rule.effect = *c.commit;
            rule.nameContains = "Test.Broken";
            manager.Plan().Add(rule);
        }
        // The deploy is built directly on the fault-injecting manager instead of through
        // Server::Start, so the planned faults apply. Init must succeed before LoadPluginInfo.
        auto* d = new CDeploy();
        ASSERT_TRUE(d->Init(&manager));
        d->LoadPluginInfo();

        EXPECT_TRUE(t.host.HasTrace("Error trying to initialize DLL Test.Broken"));
        EXPECT_FALSE(d->Maps().m_ProgId_ObjectType.LookupA(SWCharStringCI("Test.Broken")));
        EXPECT_FALSE(d->Maps().m_Kind_ObjectType.LookupA(SWCharStringCI("Broken")));
        EXPECT_THAT(EntriesOfNoStoredPlugin(*d, t.host), IsEmpty());
        // Type 88 must be neither schedulable nor bound to root folders, even in the case whose
        // descriptor fixed it.
        EXPECT_FALSE(d->IsSchedulable(88));
        std::set<OBJECT_ID> folders;
        EXPECT_FALSE(d->GetTypeRootFolders(88, folders));
        EXPECT_TRUE(d->Maps().m_ProgId_ObjectType.LookupA(SWCharStringCI("Beta.Report"))) << "the other plugin is loaded";
        // Each case terminates its own deploy before the next case builds another.
        d->Terminate();
    }
}

// Property rights name other plugins by kind; the rules must not depend on the
// order in which plugins are created (listing order) or registered (container order).
TEST(PropertyRightsAcrossStarts, KindsResolveWhateverOrderThePluginsAreRegisteredIn) {
    // One Edit right over SI_DESCRIPTION (id 4) that names the folder plugin by kind "Folder", so
    // resolving it needs the folder's type.
    const std::string rights = "    <propertybag name=\"SI_PROPERTY_RIGHTS\" type=\"Array\">\n" + Prop("SI_TOTAL", "Long", "1") +
                               "    <propertybag name=\"1\" type=\"Bag\">\n" + Prop("SI_RIGHT", "String", "Edit") +
                               Prop("SI_TOTAL", "Long", "1") + "    <propertybag name=\"1\" type=\"Bag\">\n" +
                               Prop("SI_PROPERTY_NAME", "String", "SI_DESCRIPTION") + Prop("SI_ID", "Long", "4") +
                               Prop("SI_KIND", "String", "Folder") + "    </propertybag>\n    </propertybag>\n    </propertybag>\n";
    struct Case {
        const char* name;
        // Empty means the folder descriptor gives no SI_OBTYPE, so its type is handed out.
        std::string folderType;  // SI_OBTYPE of the folder plugin; empty: handed out
        OBJECT_ID reportFolder, folderFolder;
    };
    // File names a_ and b_ keep the listing order fixed. Only the parent folders swap between the
    // last two cases, which the case names tie to registration order.
    const std::vector<Case> cases = {
        {"a fixed type, the report registered first", Prop("SI_OBTYPE", "Long", std::to_string(kFolderType)), 27, 28},
        {"a handed-out type, the report registered first", "", 27, 28},
        {"a handed-out type, the folder registered first", "", 28, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        t.WritePin("a_report_pin.xml", Pin{kReportCuid, "Test.Report", "Report", c.reportFolder, rights});
        t.WritePin("b_folder_pin.xml", Pin{kFolderCuid, "Test.Folder", "Folder", c.folderFolder, c.folderType});
        // The first start creates both plugins, and the second registers them from the repository;
        // the rule must resolve the same way both times.
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            t.host.ClearReports();
            CDeploy& d = t.Start();
            const ObjectType reportType = t.TypeOf("Test.Report");
            const uint32_t folderType = t.TypeOf("Test.Folder");
            ASSERT_NE(folderType, 0u);
            // The report's rules are stored under its type and key 6; exactly one rule is
            // expected.
            auto rules = d.PropertyLevelSecurity().find({reportType, 6});
            ASSERT_NE(rules, d.PropertyLevelSecurity().end());
            ASSERT_EQ(rules->second.size(), 1u);
            // The right id holds the property id in the low 16 bits and the folder type above
            // them. Example: with type 77, 4 | (77 << 16) = 4 | 5,046,272 = 5,046,276.
            EXPECT_THAT(rules->second.front().m_rightIds, ElementsAre(static_cast<int32_t>(4u | (folderType << 16))));
            // No "not valid" assert may appear, so the kind resolved in every order.
            EXPECT_FALSE(t.host.HasAssert("not valid"));
        }
    }
}

// A descriptor is the authority for every property it gives, not only for the
// plugin record's fields; what it leaves out keeps the repository's value.
TEST(PluginLaterStart, PropertiesBeyondTheRecordFollowTheDescriptor) {
    struct Case {
        const char* name;
        // Alpha's further properties at the second start (via c.first) and at the third start (via
        // c.second); the first start always uses Alpha with no extras.
        std::string first, second;  // Alpha's further properties at the first and second start
        int version = 1;            // the descriptor version at the second start
        std::function<void(Server&)> check;
    };
    // Reads a string property of Alpha's current stored object by name.
    const auto stringOf = [](Server& t, std::u16string_view name) { return String(*t.PluginOf("Alpha.Report"), name); };
    const std::vector<Case> cases = {
        {"a description that changes", Prop("SI_DESCRIPTION", "String", "old"), Prop("SI_DESCRIPTION", "String", "new"), 1,
         [&](Server& t) { EXPECT_EQ(stringOf(t, u"SI_DESCRIPTION"), "new"); }},
        {"a property of the plugin's own that appears", "", Prop("SI_TEST_COLOUR", "String", "blue"), 1,
         [&](Server& t) { EXPECT_EQ(stringOf(t, u"SI_TEST_COLOUR"), "blue"); }},
        {"a root-folder requirement that is switched on",
         ArrayProp("SI_PLUGIN_ROOTFOLDER_CUIDS", {kFolderCuid}),
         ArrayProp("SI_PLUGIN_ROOTFOLDER_CUIDS", {kFolderCuid}) + Prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true"), 1,
         [](Server& t) {
             // Switching the requirement on must reach the stored property, bind the type to
             // folder 102, and change the right collection to 3.
             bool must = false;
             EXPECT_TRUE(t.PluginOf("Alpha.Report")->GetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, must) && must);
             std::set<OBJECT_ID> folders;
             EXPECT_TRUE((*t.deploy)->GetTypeRootFolders(t.TypeOf("Alpha.Report"), folders));
             EXPECT_EQ(folders, (std::set<OBJECT_ID>{102}));
             int32_t collection = 0;
             EXPECT_TRUE(t.PluginOf("Alpha.Report")->GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, collection) && collection == 3);
         }},
        {"a new plugin version", "", "", 2,
         [](Server& t) {
             // A new version in the descriptor's plugin tag must show up as SI_DESCRIPTOR_VERSION
             // 2.
             int32_t version = 0;
             EXPECT_TRUE(t.PluginOf("Alpha.Report")->GetPropLong(PropIds::SI_DESCRIPTOR_VERSION, version) && version == 2);
         }},
        {"a nested bag that gains an entry",
         "    <propertybag name=\"SI_TEST_SETTINGS\" type=\"Bag\">\n" + Prop("SI_TEST_A", "Long", "1") + "    </propertybag>\n",
         "    <propertybag name=\"SI_TEST_SETTINGS\" type=\"Bag\">\n" + Prop("SI_TEST_A", "Long", "1") + Prop("SI_TEST_B", "Long", "2") +
             "    </propertybag>\n",
         1,
         [](Server& t) {
             // The nested bag must be replaced as a whole, so the new SI_TEST_B entry appears with
             // value 2.
             const CWireObject* settings = t.PluginOf("Alpha.Report")->Props().FindBag(CWireObject::LookupProperty("SI_TEST_SETTINGS"));
             ASSERT_TRUE(settings);
             int32_t b = 0;
             EXPECT_TRUE(settings->GetPropLong(u"SI_TEST_B", b) && b == 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        // Folder 102 carries kFolderCuid, the CUID named by the root-folder cases, and is present
        // before the first start.
        t.host.Put([&] {
            CInfoObject folder = Object(102, 1, kServerObject, "Second root");
            folder.SetCUID(SGUID(kFolderCuid.c_str()));
            return folder;
        }());
        FirstStart(t, {"a1.png"});
        t.WritePin("alpha_pin.xml", Alpha({"a1.png"}, c.first));
        t.Start();
        // Taken after the start with c.first, so the check covers only the change to c.second.
        const uint32_t version = t.PluginOf("Alpha.Report")->GetVersion();

        std::string text = Alpha({"a1.png"}, c.second).Xml();
        if (c.version != 1) text.replace(text.find("<plugin version=\"1\">"), 19, "<plugin version=\"" + std::to_string(c.version) + "\">");
        // The file is backdated, so the expected rewrite must come from the descriptor's content,
        // not its file time.
        t.WriteOld("alpha_pin.xml", text);
        t.Start();
        EXPECT_EQ(t.Rewritten(), (std::set<std::string>{"Alpha.Report"}));
        EXPECT_EQ(t.PluginOf("Alpha.Report")->GetVersion(), version + 1);
        c.check(t);

        // A third start on the same descriptor must write nothing.
        t.Start();
        EXPECT_THAT(t.Rewritten(), IsEmpty()) << "an unchanged descriptor writes nothing";
    }
}

// Leaving SI_DESCRIPTION out of the descriptor triggers no rewrite, and the stored "kept" stays.
TEST(PluginLaterStart, APropertyTheDescriptorLeavesOutKeepsTheRepositorysValue) {
    Server t;
    FirstStart(t, {"a1.png"});
    t.WritePin("alpha_pin.xml", Alpha({"a1.png"}, Prop("SI_DESCRIPTION", "String", "kept")));
    t.Start();
    t.WritePin("alpha_pin.xml", Alpha({"a1.png"}));
    t.Start();
    EXPECT_THAT(t.Rewritten(), IsEmpty());
    EXPECT_EQ(String(*t.PluginOf("Alpha.Report"), u"SI_DESCRIPTION"), "kept");
}

// A stored plugin object that lost part of what makes it a plugin is repaired
// from its descriptor instead of failing at every start.
TEST(PluginLaterStart, ADamagedPluginObjectIsRepairedFromItsDescriptor) {
    // Two ways the stored object can lose its kind: the property removed, or set to an empty
    // string.
    const std::vector<std::pair<const char*, std::function<void(CInfoObject&)>>> damages = {
        {"SI_PLUGIN_KIND removed", [](CInfoObject& o) { o.Props().RemovePropW(PropIds::SI_PLUGIN_KIND); }},
        {"SI_PLUGIN_KIND emptied", [](CInfoObject& o) { o.SetPropString(PropIds::SI_PLUGIN_KIND, SWCharString()); }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Server t;
        FirstStart(t, {"a1.png"});
        // A copy of the stored object is damaged and put back, so the repository holds the damaged
        // version at the next start.
        CInfoObject damaged(*t.PluginOf("Alpha.Report"));
        damage(damaged);
        t.host.Put(damaged);

        // The start must repair the object without a DLL error. It rewrites Alpha, restores kind
        // "Alpha" and maps the kind back to Alpha's type.
        t.Start();
        EXPECT_FALSE(t.host.HasTrace("Error trying to initialize DLL Alpha.Report"));
        EXPECT_EQ(t.Rewritten(), (std::set<std::string>{"Alpha.Report"}));
        EXPECT_EQ(String(*t.PluginOf("Alpha.Report"), PropIds::SI_PLUGIN_KIND), "Alpha");
        EXPECT_EQ((*t.deploy)->GetTypeByKind(u"Alpha"), t.TypeOf("Alpha.Report"));

        // Once repaired, a further start writes nothing and raises no assert about SI_PLUGIN_KIND.
        t.host.ClearReports();
        t.Start();
        EXPECT_THAT(t.Rewritten(), IsEmpty());
        EXPECT_FALSE(t.host.HasAssert("SI_PLUGIN_KIND"));
    }
}

// Two descriptors of one ProgID: the same one is deployed at every start,
// whatever order the files are listed in, and the conflict is reported once.
TEST(PluginLaterStart, TwoDescriptorsOfOneProgIdDeployTheSameOneAtEveryStart) {
    // Both descriptors give ProgID Dup.Report but different CUIDs, kinds and fixed types (91 and
    // 92). The description repeats the kind, so the check shows which descriptor won.
    const auto dup = [](const std::string& cuid, const char* kind, const char* type) {
        return Pin{cuid, "Dup.Report", kind, 27, Prop("SI_OBTYPE", "Long", type) + Prop("SI_DESCRIPTION", "String", kind)};
    };
    struct Case {
        const char* name;
        // When true, a start with only the kept descriptor stores the plugin before the rival
        // appears.
        bool existing;  // the plugin is in the repository from a start with one descriptor
    };
    for (const Case& c : {Case{"a new plugin", false}, Case{"a stored plugin whose file now sorts last", true}}) {
        SCOPED_TRACE(c.name);
        Server t;
        // For a new plugin, the kept file a_ sorts before m_. For a stored plugin, the kept file
        // z_ sorts after b_, so the stored one must win over listing order.
        const std::string keptFile = c.existing ? "z_dup_pin.xml" : "a_dup_pin.xml";
        const std::string otherFile = c.existing ? "b_dup_pin.xml" : "m_dup_pin.xml";
        if (c.existing) {
            t.WritePin(keptFile, dup(kAlphaCuid, "Kept", "91"));
            t.Start();
        }
        // Rewriting the kept descriptor with the same content, then adding the rival, so both are
        // listed from here on.
        t.WritePin(keptFile, dup(kAlphaCuid, "Kept", "91"));
        t.WritePin(otherFile, dup(kBetaCuid, "Other", "92"));
        // Three starts each: the Kept descriptor (CUID, type 91, description) must win every time,
        // and kind "Other" must never be registered.
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            t.host.ClearReports();
            CDeploy& d = t.Start();
            const ConstInfoObjectPtr plugin = t.PluginOf("Dup.Report");
            ASSERT_TRUE(plugin);
            EXPECT_EQ(plugin->GetCUID().ToUtf8(), kAlphaCuid);
            EXPECT_EQ(plugin->GetType(), 91);
            EXPECT_EQ(String(*plugin, u"SI_DESCRIPTION"), "Kept");
            EXPECT_FALSE(d.Maps().m_Kind_ObjectType.LookupA(SWCharStringCI("Other")));
            // Only the first start of a new plugin writes, since it creates the object; every
            // other start must rewrite nothing.
            if (start > 1 || c.existing) {
                EXPECT_THAT(t.Rewritten(), IsEmpty());
            }
            // Each start reports the conflict exactly once, and the report names both files.
            const std::vector<std::string> reports = Asserts(t.host, "give the same ProgID Dup.Report");
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports.front().find(keptFile), std::string::npos);
            EXPECT_NE(reports.front().find(otherFile), std::string::npos);
        }
    }
}

// The stored right collection is the one a clean start computes, also when it
// was computed while a root folder was missing.
TEST(PluginLaterStart, TheRightCollectionIsTheOneAStartOnTheRepositoryComputes) {
    struct Case {
        const char* name;
        // beforeFirst may be null; between runs after the first start.
        std::function<void(Server&)> beforeFirst, between;
    };
    // Adds object 102 with kLaterFolderCuid, the root folder the folder plugin requires.
    const auto putFolder = [](Server& t) {
        CInfoObject folder = Object(102, 1, kServerObject, "Later root");
        folder.SetCUID(SGUID(kLaterFolderCuid.c_str()));
        t.host.Put(folder);
    };
    const std::vector<Case> cases = {
        {"the root folder appears after the first start", nullptr, putFolder},
        {"a stale value on an unchanged plugin", putFolder,
         [](Server& t) {
             // The collection stored on an unchanged plugin is set to 4, the value for no root
             // folders; later starts must store 3 again.
             CInfoObject stale(*t.PluginOf("Test.Folder"));
             stale.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, 4);
             t.host.Put(stale);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        if (c.beforeFirst) c.beforeFirst(t);
        // The folder plugin requires creation under kLaterFolderCuid. In the first case that
        // folder is missing at the first start.
        t.WritePin("folder_pin.xml", FolderPlugin(28, Prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true") +
                                                          ArrayProp("SI_PLUGIN_ROOTFOLDER_CUIDS", {kLaterFolderCuid})));
        t.Start();
        c.between(t);
        for (int start = 2; start <= 3; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            CDeploy& d = t.Start();
            int32_t collection = 0;
            EXPECT_TRUE(t.PluginOf("Test.Folder")->GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, collection));
            EXPECT_EQ(collection, 3) << "bound to a root folder that is no application object";
            // The cached map is rebuilt from the repository; the deploy must answer the same 3
            // that is stored.
            d.BuildObjectTypeToRightCollectionMapAndInitPluginCache();
            EXPECT_EQ(d.GetRightCollection(kFolderType), 3);
            // By the third start the stored value is already right, so nothing is rewritten.
            if (start == 3) {
                EXPECT_THAT(t.Rewritten(), IsEmpty());
            }
        }
    }
}

// A plugin's relationship arrays are written as a clean start writes them: an
// edit of them alone, or a CUID that names an object only later, is written
// without the plugin being rewritten; unchanged, nothing is written.
TEST(PluginLaterStart, RelationshipsAreWrittenAsACleanStartWritesThem) {
    // Wraps the CUID array in SI_DEFAULT_RELATIONSHIPS under the name SI_TEST_RELATED.
    const auto related = [](const std::vector<std::string>& cuids) {
        return "    <propertybag name=\"SI_DEFAULT_RELATIONSHIPS\" type=\"Bag\">\n" + ArrayProp("SI_TEST_RELATED", cuids) +
               "    </propertybag>\n";
    };
    // The CUID lists at the second and third starts, whether folder 102 appears only before the
    // third start, and the object ids expected after it.
    struct Case {
        const char* name;
        std::vector<std::string> first, second;
        bool folderLater;
        std::vector<OBJECT_ID> expected;
    };
    const std::vector<Case> cases = {
        {"an edit of the relationships alone", {kStrayCuid}, {kStrayCuid, kLaterFolderCuid}, false, {600, 102}},
        {"a CUID that names an object only at the second start", {kLaterFolderCuid}, {kLaterFolderCuid}, true, {102}},
    };
    // Reads SI_TEST_RELATED as an array: its total, then elements 1 to total by ElementId. A
    // missing array or total gives an empty list, and an element that cannot be read counts as 0.
    const auto relatedIds = [](const CInfoObject& plugin) {
        std::vector<OBJECT_ID> ids;
        const CWireObject* array = plugin.Props().FindBag(CWireObject::LookupProperty("SI_TEST_RELATED"));
        int32_t total = 0;
        if (array == nullptr || !array->GetArrayTotal(total)) return ids;
        for (int32_t n = 1; n <= total; ++n) {
            int32_t id = 0;
            array->GetPropLong(CWireObject::ElementId(static_cast<uint32_t>(n)), id);
            ids.push_back(static_cast<OBJECT_ID>(id));
        }
        return ids;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server t;
        // Object 600 carries kStrayCuid, so that CUID resolves to id 600; object 102 carries
        // kLaterFolderCuid.
        CInfoObject target = Object(600, 1, kServerObject, "Target");
        target.SetCUID(SGUID(kStrayCuid.c_str()));
        t.host.Put(target);
        CInfoObject later = Object(102, 1, kServerObject, "Later");
        later.SetCUID(SGUID(kLaterFolderCuid.c_str()));
        // In the second case object 102 is withheld until just before the third start.
        if (!c.folderLater) t.host.Put(later);
        FirstStart(t, {"a1.png"});
        t.WritePin("alpha_pin.xml", Alpha({"a1.png"}, related(c.first)));
        // The third start's relationships are loaded before the descriptor changes again.
        t.Start();
        (*t.deploy)->LoadRelationships();

        // In the second case, the folder appears only now, so its CUID can first resolve at the
        // coming start.
        if (c.folderLater) t.host.Put(later);
        t.WritePin("alpha_pin.xml", Alpha({"a1.png"}, related(c.second)));
        t.Start();
        // The relationship step must write the ids in descriptor order, with no rewrite of the
        // plugin.
        EXPECT_THAT(t.Rewritten(), IsEmpty()) << "the plugin itself is unchanged";
        (*t.deploy)->LoadRelationships();
        EXPECT_EQ(relatedIds(*t.PluginOf("Alpha.Report")), c.expected);

        // A further start with the same relationships must leave the version unchanged.
        const uint32_t version = t.PluginOf("Alpha.Report")->GetVersion();
        t.Start();
        (*t.deploy)->LoadRelationships();
        EXPECT_EQ(t.PluginOf("Alpha.Report")->GetVersion(), version) << "unchanged relationships write nothing";
    }
}

}  // namespace
