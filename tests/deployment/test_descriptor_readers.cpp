// The descriptor file readers of PluginHelper and CDeploy::GetIndexObjects:
// which files are taken, in which order, how a bad file is reported and
// skipped, and what the caller receives.
#include "deploy.h"
#include "foundation/filesys.h"
#include "foundation/locale.h"
#include "pluginhandler.h"
#include "pluginhelper.h"
#include "propbag/propids.h"
#include "testhost.h"
#include "xml_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Three distinct valid CUIDs; kCuidA and kCuidC are each reused across files to test shared CUIDs.
constexpr const char* kCuidA = "AXNWWTizCNNBrOt2AVUPfyE";
constexpr const char* kCuidB = "AfJefXvM1T9Mh1GYkmoOlP8";
constexpr const char* kCuidC = "AdOUe77Fi0pGl_B_jDkxh_c";

std::string Property(const std::string& name, const std::string& type, const std::string& value) {
    return "<property name=\"" + name + "\" type=\"" + type + "\">" + value + "</property>";
}

// Unlike the read-ahead tests, the root has no version attribute.
std::string Descriptor(const std::string& body) { return "<?xml version=\"1.0\"?>\n<plugin>\n" + body + "\n</plugin>\n"; }

std::string WithCuid(const char* cuid, const std::string& more = {}) {
    return Descriptor(Property("SI_CUID", "String", cuid) + more);
}

// A descriptor that names a grammar of its own, so it is validated, with the
// extra internal-subset declarations `declarations` and the text of SI_DESCRIPTION.
std::string ValidatedDescriptor(const std::string& declarations, const std::string& description) {
    // The DOCTYPE with an internal subset makes the parser validate. `declarations` go just before
    // the subset closes, so they can add entities or stray declarations.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n<!ELEMENT plugin (property*)>\n<!ELEMENT property (#PCDATA)>\n"
           "<!ATTLIST property name CDATA #REQUIRED type CDATA #REQUIRED>\n" +
           declarations + "]>\n<plugin>" + Property("SI_CUID", "String", kCuidA) +
           Property("SI_DESCRIPTION", "String", description) + "</plugin>\n";
}

class DescriptorReaderTest : public testing::Test {
protected:
    // Each test starts from a successfully initialised helper.
    void SetUp() override { ASSERT_TRUE(helper.Init()); }

    SWCharString Dir() const { return SWCharString::FromUtf8(host.PluginDir()); }
    // Built with MakePath, so expected messages match the readers' paths character for character.
    std::string Path(const std::string& name) const { return MakePath(Dir(), SWCharString::FromUtf8(name)).ToUtf8(); }

    // Index of the first assertion whose message contains `text`; -1 when none.
    long AssertIndex(const std::string& text) const {
        const auto& asserts = host.Asserts();
        for (size_t i = 0; i < asserts.size(); ++i)
            if (asserts[i].message.find(text) != std::string::npos) return static_cast<long>(i);
        return -1;
    }
    bool HasTraceAtLevel(int level, const std::string& text) const {
        for (const TraceRecord& r : host.Traces())
            if (r.level == level && r.message.find(text) != std::string::npos) return true;
        return false;
    }
    // The names are sorted, so assertions ignore the order in which the reader returned files.
    static std::vector<std::string> Names(const std::vector<VersionedInfoObjectPtr>& files) {
        std::vector<std::string> names;
        for (const auto& f : files) names.push_back(f->m_path.ToUtf8());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TestHost host;
    PluginHelper helper;
};

TEST_F(DescriptorReaderTest, ReadXmlFileAcceptsCleanFilesWithACuidOnly) {
    // An attribute list for an element that is never declared draws only a warning. The case below
    // expects such a file to be accepted with no assertion.
    const std::string onlyWarning = ValidatedDescriptor("<!ATTLIST undeclared a CDATA #IMPLIED>\n", "d");
    struct Case {
        std::string name;
        std::string content;  // empty: the file is not written
        bool accepted;
        std::string report;   // the assertion message, or its beginning when it ends in '*'
    };
    // Each rejected case must raise exactly one assertion. The '*' cases end where the parser's
    // own text, such as line and column, begins.
    const std::vector<Case> cases = {
        {"good_dfo.xml", WithCuid(kCuidA), true, ""},
        {"warning_dfo.xml", onlyWarning, true, ""},
        {"nocuid_dfo.xml", Descriptor(Property("SI_NAME", "String", "n")), false,
         "Object defined by file " + Path("nocuid_dfo.xml") + " does not have the required SI_CUID property.  Skipping file."},
        {"badcuid_dfo.xml", Descriptor(Property("SI_CUID", "String", "not-a-cuid")), false,
         "Invalid CUID found reading XML file: " + Path("badcuid_dfo.xml")},
        {"missing_dfo.xml", "", false,
         "Error reading pin file " + Path("missing_dfo.xml") + "warnings:\nerrors:\nfatal errors:\n"},
        {"fatal_dfo.xml", "<?xml version=\"1.0\"?><plugin><property></plugin>", false,
         "Error reading pin file " + Path("fatal_dfo.xml") + "warnings:\nerrors:\nfatal errors:\nFatal Error in file: " +
             Path("fatal_dfo.xml") + ", line: 1*"},
        {"undeclared_dfo.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n<!ELEMENT plugin ANY>\n]>\n<plugin>" +
             Property("SI_CUID", "String", kCuidA) + "</plugin>\n",
         false, "Error reading pin file " + Path("undeclared_dfo.xml") + "warnings:\nerrors:\nError in file: *"},
    };
    for (const Case& c : cases) {
        host.ClearReports();
        // The missing case leaves the file unwritten, so the parser reports a file it cannot open.
        if (!c.content.empty()) host.WriteFile(c.name, c.content);
        auto file = std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(SWCharString::FromUtf8(Path(c.name)),
                                                                               std::make_shared<CInfoObject>());

        // ReadXmlFile returns acceptance and fills the object held by `file`.
        EXPECT_EQ(helper.ReadXmlFile(file->m_path, file), c.accepted) << c.name;

        if (c.report.empty()) {
            EXPECT_TRUE(host.Asserts().empty()) << c.name << ": " << host.Asserts().front().message;
            continue;
        }
        ASSERT_EQ(host.Asserts().size(), 1u) << c.name;
        const std::string& message = host.Asserts()[0].message;
        // A trailing '*' turns the check into a prefix match.
        if (c.report.back() == '*')
            EXPECT_THAT(message, StartsWith(c.report.substr(0, c.report.size() - 1))) << c.name;
        else
            EXPECT_EQ(message, c.report) << c.name;
    }
}

TEST_F(DescriptorReaderTest, ReadPluginFilesReportsLegacyAndWrongExtensionsAndReadsTheRest) {
    host.WriteFile("a.pin", "legacy text\n");
    host.WriteFile("b_pin.xml", Descriptor(Property("SI_NAME", "String", "NoCuid")));
    host.WriteFile("C_PIN.XML", Descriptor(Property("SI_NAME", "String", "NoCuidEither")));
    host.WriteFile("d_pin.xml", WithCuid(kCuidA, Property("SI_NAME", "String", "KorvaVeltrane.Thing") +
                                                     Property("SI_PLUGIN_KIND", "String", "Thing") +
                                                     Property("SI_PARENTID", "Long", "27")));
    host.WriteFile("e_dfo.xml", WithCuid(kCuidB));
    std::vector<MutablePluginInfoPtr> plugins;

    EXPECT_TRUE(helper.ReadPluginFiles(host.ObjSys(), Dir(), plugins));

    // Three reports are located by their index in the assertion list, so their relative order can
    // be checked.
    const long legacy = AssertIndex("Error reading " + Path("a.pin") + ": Legacy line-based .pin files no longer supported");
    const long noCuid = AssertIndex("Object defined by file " + Path("b_pin.xml"));
    const long wrongExtension = AssertIndex("Invalid file extention for pin file");
    ASSERT_NE(legacy, -1);
    EXPECT_LT(legacy, noCuid) << "the .pin files are listed first";
    EXPECT_LT(noCuid, wrongExtension) << "listing order within *_pin.xml";
    EXPECT_EQ(AssertIndex(Path("C_PIN.XML")), -1) << "a wrong extension is not read";
    // The file without a CUID is also traced at level 0 by the plugin reader.
    EXPECT_TRUE(HasTraceAtLevel(0, "Error reading plugin in file " + Path("b_pin.xml") + "."));

    // Only d_pin.xml yields a plugin; the _dfo.xml file is not read as one.
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0]->m_progId.ToUtf8(), "KorvaVeltrane.Thing");
    EXPECT_TRUE(HasTraceAtLevel(0, "Plugin Thing/KorvaVeltrane.Thing has been found in file " + Path("d_pin.xml") + "."));
}

TEST_F(DescriptorReaderTest, ReadersOfAMissingDirectoryFailWithAnEmptyResult) {
    const SWCharString missing = MakePath(Dir(), u"absent");
    // The stale entry shows that a failing reader clears its output.
    std::vector<VersionedInfoObjectPtr> files = {
        std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(u"stale", nullptr)};
    std::vector<MutablePluginInfoPtr> plugins;

    EXPECT_FALSE(helper.ReadDefaultObjectFiles(missing, files));
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(helper.ReadIndexObjectFiles(missing, files));
    EXPECT_FALSE(helper.ReadPluginFiles(host.ObjSys(), missing, plugins));
    EXPECT_TRUE(plugins.empty());
    // One trace per reader call.
    EXPECT_EQ(host.CountTraces("Unable to open folder path " + missing.ToUtf8()), 3u);

    // An existing but empty directory succeeds; only a missing one fails.
    EXPECT_TRUE(helper.ReadDefaultObjectFiles(Dir(), files)) << "an empty directory is fine";
    EXPECT_TRUE(files.empty());
}

TEST_F(DescriptorReaderTest, ReadDefaultObjectFilesReturnsEveryGoodFileAndNamesIt) {
    host.WriteFile("named_dfo.xml", WithCuid(kCuidA, Property("SI_NAME", "String", "Guest")));
    host.WriteFile("twin_dfo.xml", WithCuid(kCuidA, Property("SI_NAME", "String", "Twin")));
    host.WriteFile("resource_dfo.xml", WithCuid(kCuidB, Property("SI_NAME", "String", "ignored") +
                                                            Property("SI_NAME_RESOURCE_ID", "Long", "61234")));
    host.WriteFile("unnamed_dfo.xml", WithCuid(kCuidC));
    host.WriteFile("bad_dfo.xml", Descriptor(""));
    host.WriteFile("other_pin.xml", WithCuid(kCuidC));
    // A directory whose name matches the pattern is neither returned nor searched.
    host.WriteFile("folder_dfo.xml/inner_dfo.xml", WithCuid(kCuidC));
    std::vector<VersionedInfoObjectPtr> files;

    EXPECT_TRUE(helper.ReadDefaultObjectFiles(Dir(), files));

    // named and twin share kCuidA, and both are returned.
    EXPECT_THAT(Names(files), testing::ElementsAre(Path("named_dfo.xml"), Path("resource_dfo.xml"), Path("twin_dfo.xml"),
                                                   Path("unnamed_dfo.xml")));
    EXPECT_TRUE(HasTraceAtLevel(0, "default object: Guest has been found in file " + Path("named_dfo.xml") + "."));
    // The resource id is reported in place of SI_NAME when both are present.
    EXPECT_TRUE(HasTraceAtLevel(0, "default object: <RESOURCE ID: 61234> has been found in file " + Path("resource_dfo.xml")));
    EXPECT_TRUE(HasTraceAtLevel(0, "default object: <Unknown name> has been found in file " + Path("unnamed_dfo.xml")));
    // The default-object reader traces a rejected file at level 2, while the plugin reader uses
    // level 0.
    EXPECT_TRUE(HasTraceAtLevel(2, "Error reading default object in file " + Path("bad_dfo.xml") + "."));
}

// Hostile descriptors cost only themselves: nothing outside the plugin
// directory is read, and the good file beside them is.
TEST_F(DescriptorReaderTest, HostileFilesAreRejectedAndTheScanGoesOn) {
    xmltest::TempDir outside;
    // The file lies outside the plugin directory.
    const std::string secret = outside.Write("secret.txt", "TOPSECRET");
    host.WriteFile("good_dfo.xml", WithCuid(kCuidB, Property("SI_NAME", "String", "Good")));
    host.WriteFile("xxefile_dfo.xml", ValidatedDescriptor("<!ENTITY x SYSTEM \"" + secret + "\">\n", "&x;"));
    host.WriteFile("xxehttp_dfo.xml",
                   ValidatedDescriptor("<!ENTITY x SYSTEM \"http://127.0.0.1:9/secret.txt\">\n", "&x;"));
    host.WriteFile("bomb_dfo.xml", xmltest::EntityBombDocument());
    std::vector<VersionedInfoObjectPtr> files;

    EXPECT_TRUE(helper.ReadDefaultObjectFiles(Dir(), files));

    EXPECT_THAT(Names(files), testing::ElementsAre(Path("good_dfo.xml")));
    for (const auto& [file, refused] : {std::pair{std::string("xxefile_dfo.xml"), secret},
                                        std::pair{std::string("xxehttp_dfo.xml"), std::string("http://127.0.0.1:9/secret.txt")}}) {
        const long index = AssertIndex("Error reading pin file " + Path(file));
        ASSERT_NE(index, -1) << file;
        // The assertion names the refused entity's system id.
        EXPECT_THAT(host.Asserts()[index].message, HasSubstr("'" + refused + "' refused")) << file;
        EXPECT_TRUE(HasTraceAtLevel(2, "Error reading default object in file " + Path(file)));
    }
    // The entity bomb ends in a fatal parse error.
    EXPECT_NE(AssertIndex("Error reading pin file " + Path("bomb_dfo.xml") + "warnings:\nerrors:\nfatal errors:\nFatal Error"),
              -1);

    // The rejected file's object, filled up to the end of its document, holds
    // nothing of the outside file either.
    auto target = std::make_shared<CInfoObject>();
    auto rejected = std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(
        SWCharString::FromUtf8(Path("xxefile_dfo.xml")), target);
    // Rejected, yet the object already holds the CUID, since SI_CUID comes before the entity
    // reference.
    EXPECT_FALSE(helper.ReadXmlFile(rejected->m_path, rejected));
    EXPECT_EQ(target->GetCUID(), SGUID(kCuidA));
    EXPECT_THAT(target->ToWireObject().MakeURLA(0, 0), testing::Not(HasSubstr("TOPSECRET")));
}

TEST_F(DescriptorReaderTest, GetIndexObjectsHandsOutPreparedObjects) {
    // Under the de_DE override, a_idx without SI_LANGUAGE is expected to get "de-DE" and b_idx
    // keeps its own "fr-FR". c_idx, whose value type is Long, gets no language.
    SLocale::SetOverride(u"de_DE");
    host.WriteFile("a_idx.xml", WithCuid(kCuidA, Property("SI_INDEX_VALUE_TYPE", "String", "STRING")));
    host.WriteFile("b_idx.xml", WithCuid(kCuidB, Property("SI_INDEX_VALUE_TYPE", "String", "string") +
                                                     Property("SI_LANGUAGE", "String", "fr-FR")));
    host.WriteFile("c_idx.xml", WithCuid(kCuidC, Property("SI_INDEX_VALUE_TYPE", "String", "Long")));
    // Only the *_idx.xml files become index objects; this default-object file is not among them.
    host.WriteFile("d_dfo.xml", WithCuid(kCuidC));
    auto* deploy = new CDeploy();
    ASSERT_TRUE(deploy->Init(&host.Manager()));
    std::vector<InfoObjectPtr> objects;

    deploy->GetIndexObjects(objects);

    ASSERT_EQ(objects.size(), 3u);
    std::map<std::string, InfoObjectPtr> byCuid;
    std::set<OBJECT_ID> ids;
    for (const InfoObjectPtr& o : objects) {
        byCuid[o->GetCUID().ToUtf8()] = o;
        ids.insert(o->GetId());
        EXPECT_NE(o->GetId(), 0u);
        EXPECT_EQ(o->GetParent(), 44u);
        EXPECT_EQ(o->GetType(), 44u);
        EXPECT_EQ(o->GetOwnerId(), 12u);
        // Objects are prepared and handed out without being stored in the host.
        EXPECT_FALSE(host.Get(o->GetId())) << "index objects are not written";
    }
    // Each object received its own id.
    EXPECT_EQ(ids.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {kCuidA, "de-DE"}, {kCuidB, "fr-FR"}, {kCuidC, nullptr}};
    const char* files[] = {"a_idx.xml", "b_idx.xml", "c_idx.xml"};
    for (size_t i = 0; i < 3; ++i) {
        const auto& [cuid, language] = expected[i];
        ASSERT_TRUE(byCuid.count(cuid)) << cuid;
        const CInfoObject& o = *byCuid[cuid];
        SWCharString text;
        EXPECT_TRUE(o.GetPropString(PropIds::SI_INDEX_FILE_PATH, text));
        EXPECT_EQ(text.ToUtf8(), Path(files[i]));
        text.clear();
        // The property exists exactly when a language is expected.
        EXPECT_EQ(o.GetPropString(PropIds::SI_LANGUAGE, text), language != nullptr) << cuid;
        if (language) {
            EXPECT_EQ(text.ToUtf8(), language) << cuid;
        }
    }

    // The locale override goes back to empty so later tests don't inherit de_DE.
    SLocale::SetOverride(u"");
    deploy->Terminate();
}

}  // namespace
