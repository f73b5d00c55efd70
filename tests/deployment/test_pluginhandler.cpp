// CPluginHandler: the descriptor vocabulary turned into one info object and the
// versions of its property paths.
#include "pluginhandler.h"
#include "propbag/propids.h"
#include "subsystem.h"
#include "xml_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

using testing::HasSubstr;
using VersionedInfoObject = CPluginHandler::VersionedInfoObject;
using xmltest::ReportCapture;
using xmltest::TempDir;

namespace {

// Taken as a valid CUID by the tests below; SGUID(kCuid) is the value that parsed objects are
// compared against.
constexpr const char* kCuid = "AXNWWTizCNNBrOt2AVUPfyE";

// Each test owns a temporary directory, a report capture and one parser initialised in SetUp;
// handler and path belong to the most recent parse, and errorCount holds -1 until ParseFile writes
// it.
class PluginHandlerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(parser.Init()); }

    // Parses `document` into a fresh object; `errorCount` and `handler` tell how it went.
    std::shared_ptr<VersionedInfoObject> Read(const std::string& document) {
        // Every Read writes the same file name, so a later Read in one test overwrites the earlier
        // document; path is kept for the messages that must name the file.
        path = dir.Write("test_dfo.xml", document);
        // Pairs the file path with an empty CInfoObject that the handler fills; returned so the
        // test can read m_obj and m_versions after parsing.
        auto output = std::make_shared<VersionedInfoObject>(SWCharString::FromUtf8(path), std::make_shared<CInfoObject>());
        // A new handler is made for each parse and installed on the one shared parser, which the
        // CUID test reuses after an exception.
        handler = std::make_shared<CPluginHandler>(output);
        EXPECT_TRUE(parser.SetHandler(handler));
        // A true return only means the parse ran; whether the document was valid is shown by
        // errorCount, which callers check separately.
        EXPECT_TRUE(parser.ParseFile(SWCharString::FromUtf8(path), errorCount));
        return output;
    }
    // A plugin element around `body`.
    std::shared_ptr<VersionedInfoObject> ReadBody(const std::string& body) {
        return Read("<?xml version=\"1.0\"?>\n<plugin>\n" + body + "\n</plugin>\n");
    }

    // Throws instead of returning null, so a missing bag fails the test with its name rather than
    // crashing on a dereference.
    static const CWireObject& Bag(const CWireObject& bag, const char* name) {
        const CWireObject* nested = bag.FindBag(CWireObject::LookupProperty(name));
        if (!nested) throw std::runtime_error(std::string("no bag ") + name);
        return *nested;
    }
    // Yields the marker "<missing>" when the property is absent or not a string, so a comparison
    // failure shows the absence plainly.
    static std::string String(const CWireObject& bag, const char* name) {
        SWCharString value;
        return bag.GetPropString(CWireObject::LookupProperty(name), value) ? value.ToUtf8() : "<missing>";
    }

    TempDir dir;
    ReportCapture reports;
    CXmlParser parser;
    std::shared_ptr<CPluginHandler> handler;
    std::string path;
    int16_t errorCount = -1;
};

// SI_CUID and SI_NAME move onto the object itself, SI_PROGID stays in the bag, the plugin
// element's version becomes SI_DESCRIPTOR_VERSION, and the array bag keeps its flags attribute and
// its SI_TOTAL count.
TEST_F(PluginHandlerTest, ReadsAPluginDescriptorIntoTheTargetObject) {
    auto file = Read(std::string("<?xml version=\"1.0\"?>\n"
                                 "<plugin version=\"3\">\n"
                                 " <propertybag name=\"obj\" type=\"Infoobject\" version=\"7\">\n"
                                 "  <property name=\"SI_CUID\" type=\"String\">") + kCuid + "</property>\n"
                     "  <property name=\"SI_NAME\" type=\"String\">KorvaVeltrane.Folder</property>\n"
                     "  <property name=\"SI_PROGID\" type=\"String\">KorvaVeltrane.Folder</property>\n"
                     "  <propertybag name=\"SI_PLUGIN_ICON_FILENAMES\" type=\"Array\" flags=\"4\" version=\"2\">\n"
                     "   <property name=\"SI_TOTAL\" type=\"Long\">1</property>\n"
                     "   <property name=\"1\" type=\"String\">folder.gif</property>\n"
                     "  </propertybag>\n"
                     " </propertybag>\n"
                     "</plugin>\n");
    ASSERT_EQ(errorCount, 0) << handler->GetErrorSummary().ToUtf8();
    const CInfoObject& object = *file->m_obj;

    EXPECT_EQ(object.GetCUID(), SGUID(kCuid));
    EXPECT_EQ(object.GetName().ToUtf8(), "KorvaVeltrane.Folder");
    EXPECT_FALSE(object.Props().isExistingPropName(PropIds::SI_CUID)) << "identity fields leave the bag";
    EXPECT_EQ(String(object.Props(), "SI_PROGID"), "KorvaVeltrane.Folder");
    int32_t descriptorVersion = 0;
    EXPECT_TRUE(object.GetPropLong(PropIds::SI_DESCRIPTOR_VERSION, descriptorVersion));
    EXPECT_EQ(descriptorVersion, 3);

    ASSERT_TRUE(object.Props().isBagProp(PropIds::SI_PLUGIN_ICON_FILENAMES));
    EXPECT_EQ(object.Props().GetPropWireProp(PropIds::SI_PLUGIN_ICON_FILENAMES)->flags, 4u);
    const CWireObject& icons = object.Props().GetPropBag(PropIds::SI_PLUGIN_ICON_FILENAMES);
    int32_t total = 0;
    EXPECT_TRUE(icons.GetArrayTotal(total));
    EXPECT_EQ(total, 1);
    EXPECT_EQ(String(icons, "1"), "folder.gif");

    // Paths are relative to the Infoobject bag, so its own version 7 is keyed by the empty path
    // and the icon array's 2 by its name; properties without a version attribute get no entry.
    const std::map<SMapString, int32_t> expectedVersions = {{u"", 7}, {u"SI_PLUGIN_ICON_FILENAMES", 2}};
    EXPECT_EQ(file->m_versions, expectedVersions);
}

// Type names must match case exactly, so long, string and the unknown Float store nothing. Bool
// stores true only for the word true in any case, ignoring surrounding spaces, and false for
// everything else. Long and Double store nothing for empty text, trailing letters, a comma
// decimal, or 2147483648, which is one past the int32 maximum.
TEST_F(PluginHandlerTest, ConvertsValuesByTypeNameComparedWithCase) {
    struct Case {
        const char* type;
        const char* text;
        const char* expected;  // the stored value as the bag's text shows it; null: nothing stored
    };
    const Case cases[] = {
        {"Bool", "TRUE", "true"},     {"Bool", " true ", "true"}, {"Bool", "1", "false"},
        {"Bool", "yes", "false"},     {"Bool", "", "false"},      {"Long", "12", "12"},
        {"Long", "-5", "-5"},         {"Long", "12abc", nullptr}, {"Long", "", nullptr},
        {"Long", "2147483648", nullptr},
        {"Double", "1.5", "1.5"},     {"Double", "1,5", nullptr}, {"Double", "", nullptr},
        {"String", "", ""},           {"String", "text", "text"},
        {"long", "12", nullptr},      {"string", "text", nullptr}, {"Float", "1.5", nullptr},
    };
    std::string body;
    // Each case becomes a property named P plus its index, so P7 holds the Long '12abc' case.
    for (size_t i = 0; i < std::size(cases); ++i)
        body += "<property name=\"P" + std::to_string(i) + "\" type=\"" + cases[i].type + "\">" + cases[i].text +
                "</property>\n";
    auto file = ReadBody(body);
    // Bad values and unknown types are not parse errors: the count stays zero and the property is
    // just left out.
    ASSERT_EQ(errorCount, 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const PropId id = CWireObject::LookupProperty(SWCharString::FromUtf8("P" + std::to_string(i)));
        const WireProp* prop = file->m_obj->Props().GetPropWireProp(id);
        const std::string label = std::string(c.type) + " '" + c.text + "'";
        if (!c.expected) {
            EXPECT_EQ(prop, nullptr) << label;
            continue;
        }
        ASSERT_NE(prop, nullptr) << label;
        std::string stored;
        if (auto* s = std::get_if<SWCharString>(&prop->value)) stored = s->ToUtf8();
        else if (auto* l = std::get_if<int32_t>(&prop->value)) stored = std::to_string(*l);
        else if (auto* b = std::get_if<bool>(&prop->value)) stored = *b ? "true" : "false";
        else if (auto* d = std::get_if<double>(&prop->value)) stored = *d == 1.5 ? "1.5" : std::to_string(*d);
        EXPECT_EQ(stored, c.expected) << label;
        // The stored type must match the declared name as well, so a Long kept as a string would
        // fail here.
        EXPECT_EQ(std::string(PropTypeName(prop->type())), std::string(c.type)) << label;
    }
}

// The wrapper Infoobject bag is the root, so its -2 is keyed by the empty path and members by
// dotted names. Negative versions are recorded but TOP's 0 is not. D records 6 despite its unknown
// type, NOTYPE records nothing, and DUP's second element replaces both the value and the version
// of the first.
TEST_F(PluginHandlerTest, RecordsVersionsByPropertyPath) {
    auto file = ReadBody(
        "<propertybag name=\"wrapper\" type=\"Infoobject\" version=\"-2\">\n"
        " <property name=\"TOP\" type=\"String\" version=\"0\">t</property>\n"
        " <propertybag name=\"A\" type=\"Bag\" version=\"1\">\n"
        "  <propertybag name=\"B\" type=\"Array\" version=\"-1\">\n"
        "   <property name=\"C\" type=\"String\" version=\"5\">c</property>\n"
        "   <property name=\"D\" type=\"Unknown\" version=\"6\">d</property>\n"
        "  </propertybag>\n"
        " </propertybag>\n"
        " <property name=\"DUP\" type=\"String\" version=\"2\">first</property>\n"
        " <property name=\"DUP\" type=\"String\" version=\"3\">second</property>\n"
        " <property name=\"NOTYPE\" version=\"8\">x</property>\n"
        "</propertybag>");
    ASSERT_EQ(errorCount, 0);

    const std::map<SMapString, int32_t> expected = {
        {u"", -2}, {u"A", 1}, {u"A.B", -1}, {u"A.B.C", 5}, {u"A.B.D", 6}, {u"DUP", 3}};
    EXPECT_EQ(file->m_versions, expected);
    EXPECT_EQ(String(file->m_obj->Props(), "DUP"), "second");
    EXPECT_EQ(String(Bag(Bag(file->m_obj->Props(), "A"), "B"), "C"), "c");
}

TEST_F(PluginHandlerTest, SetsTheDescriptorVersionOnlyForAPositivePluginVersion) {
    // Only a version above zero sets SI_DESCRIPTOR_VERSION; for 0, -1 and x the property stays
    // absent and stored keeps its initial 0.
    const std::pair<const char*, int32_t> cases[] = {{"3", 3}, {"0", 0}, {"-1", 0}, {"x", 0}};
    for (const auto& [version, expected] : cases) {
        auto file = Read(std::string("<?xml version=\"1.0\"?><plugin version=\"") + version + "\"/>");
        int32_t stored = 0;
        EXPECT_EQ(file->m_obj->GetPropLong(PropIds::SI_DESCRIPTOR_VERSION, stored), expected != 0) << version;
        EXPECT_EQ(stored, expected) << version;
        EXPECT_TRUE(file->m_versions.empty()) << "the plugin version is not a property version";
    }
}

// Opening the same bag name twice adds to the existing bag rather than replacing it, so X from the
// first element survives the second.
TEST_F(PluginHandlerTest, ABagOpenedTwiceReceivesThePropertiesOfBoth) {
    auto file = ReadBody(
        "<propertybag name=\"SI_ALIASES\" type=\"Bag\"><property name=\"X\" type=\"String\">x</property></propertybag>\n"
        "<propertybag name=\"SI_ALIASES\" type=\"Bag\"><property name=\"Y\" type=\"String\">y</property></propertybag>");

    const CWireObject& aliases = Bag(file->m_obj->Props(), "SI_ALIASES");
    EXPECT_EQ(String(aliases, "X"), "x");
    EXPECT_EQ(String(aliases, "Y"), "y");
}

// Prefixed element and attribute names are not matched: x:plugin is not taken as the plugin
// element, x:property adds nothing, and x:name is ignored in favour of the plain name attribute.
TEST_F(PluginHandlerTest, RecognisesOnlyUnprefixedNames) {
    auto file = Read(
        "<?xml version=\"1.0\"?>\n"
        "<x:plugin xmlns:x=\"urn:x\" version=\"3\">\n"
        " <x:property name=\"PREFIXED\" type=\"String\">no</x:property>\n"
        " <property x:name=\"ATTRIBUTE\" name=\"PLAIN\" type=\"String\">yes</property>\n"
        "</x:plugin>\n");
    ASSERT_EQ(errorCount, 0);

    const CWireObject& props = file->m_obj->Props();
    EXPECT_FALSE(props.isExistingPropName(PropIds::SI_DESCRIPTOR_VERSION)) << "x:plugin is not the plugin element";
    EXPECT_FALSE(props.isExistingPropName(u"PREFIXED"));
    EXPECT_EQ(String(props, "PLAIN"), "yes");
    EXPECT_FALSE(props.isExistingPropName(u"ATTRIBUTE"));
}

// The text reaches the handler in pieces around the entity reference and is joined before
// trimming, so only the outer spaces go and those beside & stay.
TEST_F(PluginHandlerTest, KeepsTextSplitAroundAReferenceWhole) {
    auto file = ReadBody("<property name=\"TEXT\" type=\"String\">  a &amp; b  </property>");

    EXPECT_EQ(String(file->m_obj->Props(), "TEXT"), "a & b");
}

// Text directly inside the plugin element raises exactly one assertion, while text inside a bag is
// dropped without a report; neither one adds a property.
TEST_F(PluginHandlerTest, ReportsTextOutsideAnyPropertyAndIgnoresTextInBags) {
    auto file = ReadBody(
        "stray\n"
        "<propertybag name=\"BAG\" type=\"Bag\">inside bag<property name=\"V\" type=\"String\">v</property></propertybag>");
    ASSERT_EQ(errorCount, 0) << "redundant text does not fail the file";

    ASSERT_EQ(reports.asserts.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports.asserts[0],
                                 std::regex("Redundant character data 'stray' before column \\d+ line 4 in file " + path)))
        << reports.asserts[0];
    const CWireObject& bag = Bag(file->m_obj->Props(), "BAG");
    // The bag holds only V, so the text 'inside bag' added no entry.
    EXPECT_EQ(bag.size(), 1u);
    EXPECT_EQ(String(bag, "V"), "v");
}

// Elements that break the grammar cost only themselves: the elements after them
// still land in the right bag.
TEST_F(PluginHandlerTest, MalformedElementsDoNotMoveTheirSiblings) {
    // A property without a name is dropped, a bag of the unknown type Strange is still kept as a
    // bag, and a nested Infoobject wrapper adds its members to the enclosing bag; AFTER must stay
    // in OUTER rather than rise to the top level.
    auto file = ReadBody(
        "<propertybag name=\"OUTER\" type=\"Bag\">\n"
        " <property type=\"String\">no name</property>\n"
        " <propertybag name=\"ODD\" type=\"Strange\"><property name=\"IN_ODD\" type=\"String\">o</property></propertybag>\n"
        " <propertybag name=\"W\" type=\"Infoobject\"><property name=\"IN_W\" type=\"String\">w</property></propertybag>\n"
        " <property name=\"AFTER\" type=\"String\">a</property>\n"
        "</propertybag>\n"
        "<property name=\"TOP\" type=\"String\">t</property>");

    const CWireObject& top = file->m_obj->Props();
    const CWireObject& outer = Bag(top, "OUTER");
    EXPECT_EQ(String(outer, "AFTER"), "a");
    EXPECT_EQ(String(outer, "IN_W"), "w") << "a nested wrapper is transparent";
    EXPECT_EQ(String(Bag(outer, "ODD"), "IN_ODD"), "o");
    EXPECT_EQ(String(top, "TOP"), "t");
    EXPECT_FALSE(top.isExistingPropName(u"AFTER"));
}

TEST_F(PluginHandlerTest, AFatalErrorLeavesTheTargetAsItWas) {
    // The property element is never closed before </plugin>, so the parser stops with a fatal
    // error partway through the document.
    path = dir.Write("broken_dfo.xml", "<?xml version=\"1.0\"?><plugin><property name=\"A\" type=\"String\">a</plugin>");
    auto target = std::make_shared<CInfoObject>();
    target->SetName(u"before");
    auto output = std::make_shared<VersionedInfoObject>(SWCharString::FromUtf8(path), target);
    handler = std::make_shared<CPluginHandler>(output);
    ASSERT_TRUE(parser.SetHandler(handler));

    // ParseFile still returns true here; the fatal error shows only in errorCount and in the
    // handler's diagnostics.
    EXPECT_TRUE(parser.ParseFile(SWCharString::FromUtf8(path), errorCount));

    EXPECT_EQ(errorCount, 1);
    // The name set before parsing remains and the bag stays empty, so nothing read before the
    // error reaches the target.
    EXPECT_EQ(target->GetName().ToUtf8(), "before");
    EXPECT_TRUE(target->Props().empty());
    EXPECT_EQ(handler->Diagnostics().m_fatalErrors.size(), 1u);
    // The summary lists fatal errors under their own heading, each naming the file.
    EXPECT_THAT(handler->GetErrorSummary().ToUtf8(), HasSubstr("fatal errors:\nFatal Error in file: " + path));
    EXPECT_TRUE(reports.HasTrace("Fatal Error in file: " + path)) << "diagnostics are traced";
}

// An SI_CUID that is not a valid CUID makes the host error leave ParseFile through Read, instead
// of being counted as a parse error.
TEST_F(PluginHandlerTest, AnInvalidCuidRaisesTheHostErrorAndTheParserStaysUsable) {
    try {
        ReadBody("<property name=\"SI_CUID\" type=\"String\">not-a-cuid</property>");
        ADD_FAILURE() << "no error raised";
    } catch (const ISubsystem::Error& error) {
        EXPECT_EQ(error.number(), ErrorNumbers::InvalidCuid);
    }

    // The same parser with a fresh handler then parses the next file normally and takes a valid
    // CUID.
    auto file = ReadBody(std::string("<property name=\"SI_CUID\" type=\"String\">") + kCuid + "</property>");
    EXPECT_EQ(errorCount, 0);
    EXPECT_EQ(file->m_obj->GetCUID(), SGUID(kCuid));
}

}  // namespace
