// CXmlParser and CXmlHandlerWrapper: the events a handler receives, the error
// lines and counts, and the refusal of everything outside the plugin directory.
#include "xml_test_support.h"
#include "xmlparser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using xmltest::ReportCapture;
using xmltest::TempDir;

namespace {

// Records every event as one line of text.
class RecordingHandler : public CXmlHandlerBase {
public:
    // Each callback appends to `events` in arrival order, so a test can compare the whole sequence
    // with ElementsAre. Diagnostics go only to the three severity lists and never into `events`.
    void StartDocument() override { events.push_back("startDocument"); }
    void EndDocument() override { events.push_back("endDocument"); }
    // Builds "start <name>" and adds one "[name=value:type]" per attribute in the order received.
    // `<x:plugin x:version="4"/>` becomes "start x:plugin [x:version=4:CDATA]", and an element
    // with no attributes gives only "start group".
    void StartElement(const SWCharString& name, const XmlAttributeList& attributes) override {
        std::string line = "start " + name.ToUtf8();
        for (const XmlAttribute& a : attributes)
            line += " [" + a.name.ToUtf8() + "=" + a.value.ToUtf8() + ":" + a.type.ToUtf8() + "]";
        events.push_back(line);
    }
    void EndElement(const SWCharString& name) override { events.push_back("end " + name.ToUtf8()); }
    // Text is recorded twice: in `events`, to check where it falls between elements, and in
    // `characters`, so tests can compare the text runs alone.
    void Characters(const SWCharString& text) override {
        events.push_back("chars " + text.ToUtf8());
        characters.push_back(text.ToUtf8());
    }
    void Warning(const SWCharString& message) override { warnings.push_back(message.ToUtf8()); }
    void Error(const SWCharString& message) override { errors.push_back(message.ToUtf8()); }
    void FatalError(const SWCharString& message) override { fatalErrors.push_back(message.ToUtf8()); }

    // Compares whole lines exactly. "start last" therefore matches only a `<last>` element that
    // has no attributes.
    bool Saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Joins warnings, then errors, then fatal errors, one per line. An empty result means no
    // diagnostic at all. Tests also append it to failure messages.
    std::string AllDiagnostics() const {
        std::string all;
        for (const auto* list : {&warnings, &errors, &fatalErrors})
            for (const std::string& line : *list) all += line + "\n";
        return all;
    }

    std::vector<std::string> events;
    std::vector<std::string> characters;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> fatalErrors;
};

// One parser serves the whole test and is reused by every Parse call. Later parses in a test
// therefore also check that nothing from an earlier document carries over.
class XmlParserTest : public testing::Test {
protected:
    // A failed Init stops the test before any document is parsed.
    void SetUp() override { ASSERT_TRUE(parser.Init()); }

    // Parses `content` written to `name` in the temporary directory.
    std::shared_ptr<RecordingHandler> Parse(const std::string& content, const std::string& name = "doc.xml") {
        // Each call overwrites `path`, `parsed` and `errorCount`, which the test reads after the
        // call. Each call also installs a fresh handler, so events from earlier parses never mix
        // in.
        path = dir.Write(name, content);
        auto handler = std::make_shared<RecordingHandler>();
        EXPECT_TRUE(parser.SetHandler(handler));
        // ParseFile's result and its error count go to the fixture fields, and the test checks
        // them afterwards.
        parsed = parser.ParseFile(SWCharString::FromUtf8(path), errorCount);
        return handler;
    }

    TempDir dir;
    // Collects the traces that tests look for with HasTrace.
    ReportCapture reports;
    CXmlParser parser;
    std::string path;
    bool parsed = false;
    // Starts at -1, so an expectation of 0 holds only after ParseFile has written the count.
    int16_t errorCount = -1;
};

// Attribute values arrive trimmed (" 3 " becomes "3"). Namespace declarations arrive as ordinary
// attributes, and prefixed names stay qualified. Without a DTD every attribute type is CDATA.
TEST_F(XmlParserTest, ForwardsTrimmedElementsAndAttributesWithPrefixesAndNamespaceDeclarations) {
    auto handler = Parse(
        "<?xml version=\"1.0\"?>\n"
        "<plugin xmlns:x=\"urn:x\" version=\" 3 \">\n"
        "  <x:plugin x:version=\"4\"/>\n"
        "  <property name=\"  SI_NAME  \" type=\"String\">  hello  </property>\n"
        "  <group/>\n"
        "</plugin>\n");

    EXPECT_TRUE(parsed);
    EXPECT_EQ(errorCount, 0);
    EXPECT_THAT(handler->events, ElementsAre("startDocument",
                                             "start plugin [xmlns:x=urn:x:CDATA] [version=3:CDATA]",
                                             "start x:plugin [x:version=4:CDATA]",
                                             "end x:plugin",
                                             "start property [name=SI_NAME:CDATA] [type=String:CDATA]",
                                             "chars hello",
                                             "end property",
                                             "start group",  // no attribute left over from the tags before
                                             "end group",
                                             "end plugin",
                                             "endDocument"));
}

// However the library splits a run of text, around references or CDATA sections, the handler gets
// it joined and trimmed in one Characters call.
TEST_F(XmlParserTest, DeliversEachRunOfCharacterDataOnceAndTrimmed) {
    struct Case {
        const char* body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"<p>  a &amp; b  </p>", {"a & b"}},                  // split by the library around the reference
        {"<p>x<![CDATA[ y ]]>&#65;z</p>", {"x y Az"}},         // CDATA section and character reference
        {"<p> one <i/> two </p>", {"one", "two"}},           // an element separates two texts
        {"<p>  \n\t  </p>", {}},                             // white space only
    };
    for (const Case& c : cases) {
        auto handler = Parse(std::string("<?xml version=\"1.0\"?>") + c.body);
        EXPECT_EQ(errorCount, 0) << c.body;
        // An empty expected list means Characters is not called at all for white space only.
        EXPECT_EQ(handler->characters, c.expected) << c.body;
    }
}

// A file that does not exist is reported only as a trace, and the handler gets nothing.
TEST_F(XmlParserTest, MissingFileCallsNoHandlerOperation) {
    auto handler = std::make_shared<RecordingHandler>();
    ASSERT_TRUE(parser.SetHandler(handler));
    const std::string missing = (dir.Path() / "absent.xml").string();

    EXPECT_FALSE(parser.ParseFile(SWCharString::FromUtf8(missing), errorCount));

    // The count is set to 0, not left at -1, even though the file was never opened.
    EXPECT_EQ(errorCount, 0);
    EXPECT_TRUE(handler->events.empty());
    EXPECT_TRUE(reports.HasTrace("CXmlParser::ParseFile(): Error parsing file: " + missing + ", reason: File not found"));
}

TEST_F(XmlParserTest, ReportsDiagnosticsAsLinesAndCountsOnlyErrors) {
    const std::string undeclaredInDtd =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE plugin [\n<!ELEMENT plugin EMPTY>\n]>\n"
        "<plugin><stray/></plugin>\n";
    const std::string onlyWarning =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE plugin [\n<!ELEMENT plugin ANY>\n<!ATTLIST undeclared a CDATA #IMPLIED>\n]>\n"
        "<plugin/>\n";
    const std::string noGrammar = "<?xml version=\"1.0\"?>\n<anything><at/><all/></anything>\n";
    const std::string notWellFormed = "<?xml version=\"1.0\"?>\n<plugin><a></plugin>\n";

    {
        auto handler = Parse(noGrammar);
        EXPECT_TRUE(parsed);
        EXPECT_EQ(errorCount, 0) << "a document without DTD or schema is checked for well-formedness only";
        EXPECT_EQ(handler->AllDiagnostics(), "");
    }
    {
        auto handler = Parse(onlyWarning);
        EXPECT_TRUE(parsed);
        EXPECT_EQ(errorCount, 0) << "warnings do not count";
        ASSERT_EQ(handler->warnings.size(), 1u);
        // The column is left open (`\d+`), and only the file, the severity prefix and the line are
        // pinned down.
        EXPECT_TRUE(std::regex_match(handler->warnings[0],
                                     std::regex("Warning in file: " + path + ", line: 5, col: \\d+, Message: .+")))
            << handler->warnings[0];
        EXPECT_TRUE(handler->Saw("endDocument"));
    }
    {
        auto handler = Parse(undeclaredInDtd);
        EXPECT_TRUE(parsed);
        // At least one error, since a single validity problem may be reported more than once.
        EXPECT_GE(errorCount, 1);
        ASSERT_FALSE(handler->errors.empty());
        EXPECT_TRUE(std::regex_match(handler->errors[0],
                                     std::regex("Error in file: " + path + ", line: 5, col: \\d+, Message: .+")))
            << handler->errors[0];
        EXPECT_TRUE(handler->Saw("endDocument")) << "parsing goes on after an error";
    }
    {
        auto handler = Parse(notWellFormed);
        EXPECT_TRUE(parsed);
        // Exactly one error, because a fatal error stops the parse and nothing after it is
        // reported.
        EXPECT_EQ(errorCount, 1);
        ASSERT_EQ(handler->fatalErrors.size(), 1u);
        EXPECT_TRUE(std::regex_match(handler->fatalErrors[0],
                                     std::regex("Fatal Error in file: " + path + ", line: 2, col: \\d+, Message: .+")))
            << handler->fatalErrors[0];
        EXPECT_FALSE(handler->Saw("endDocument")) << "a fatal error ends the parse";
    }
}

// Documents are read whole before parsing up to a size, and streamed beyond
// it: at every size around the read buffer's steps the handler gets all of the
// document, and a fatal error at its end names the right line.
TEST_F(XmlParserTest, EveryDocumentIsReadToItsEndWhateverItsSize) {
    // The sizes sit one byte below, at and one byte above 64 KiB and 1 MiB, plus one size well
    // beyond them.
    constexpr size_t KiB = 1024, MiB = 1024 * KiB;
    const size_t sizes[] = {64 * KiB - 1, 64 * KiB, 64 * KiB + 1, 1 * MiB - 1, 1 * MiB, 1 * MiB + 1, 3 * MiB};
    const std::string head = "<?xml version=\"1.0\"?>\n<plugin>\n";
    const std::string item = "<i>v</i>\n";
    for (size_t size : sizes) {
        for (bool broken : {false, true}) {
            // Items, then a comment that makes up the size exactly.
            const std::string tail = broken ? "<last>\n" : "<last/></plugin>\n";
            // Reserves 16 bytes so the comment filler is always 8 to 16 characters. For 65535
            // bytes, unbroken: head 31 and tail 17 leave (65535-31-17-16)/9 = 7274 items with
            // remainder 5.
            const size_t items = (size - head.size() - tail.size() - 16) / item.size();
            std::string doc = head;
            for (size_t i = 0; i < items; ++i) doc += item;
            // The 8 covers "<!--" and "-->\n". In the 65535-byte example, 65535-65497-17-8 = 13
            // 'c's make the document exactly the requested size.
            doc += "<!--" + std::string(size - doc.size() - tail.size() - 8, 'c') + "-->\n";
            doc += tail;
            ASSERT_EQ(doc.size(), size);
            // The broken tail ends with a newline, so the parser hits the end of input on the
            // empty line after it. That line is lastLine+1 because lines count from 1.
            const size_t lastLine = static_cast<size_t>(std::count(doc.begin(), doc.end(), '\n'));

            auto handler = Parse(doc);
            const std::string what = std::to_string(size) + (broken ? " bytes, unclosed" : " bytes");
            EXPECT_TRUE(parsed) << what;
            // Every `<i>` has no attributes, so each one appears as exactly "start i".
            EXPECT_EQ(std::count(handler->events.begin(), handler->events.end(), "start i"), static_cast<long>(items)) << what;
            EXPECT_TRUE(handler->Saw("start last")) << what;
            if (!broken) {
                EXPECT_EQ(errorCount, 0) << what << handler->AllDiagnostics();
                EXPECT_TRUE(handler->Saw("endDocument")) << what;
            } else {
                ASSERT_EQ(handler->fatalErrors.size(), 1u) << what;
                EXPECT_THAT(handler->fatalErrors[0], HasSubstr(", line: " + std::to_string(lastLine + 1) + ", ")) << what;
            }
        }
    }
}

// Only `plugin` is declared, so each of the 65536 `<a/>` elements is a validity error. Counting
// 65536 modulo 2^16 gives 0. The test expects the count to stop at 32767 instead.
TEST_F(XmlParserTest, ErrorCountSaturatesInsteadOfWrappingToZero) {
    // 65536 validity errors: kept in 16 bits they would read as none.
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n<!ELEMENT plugin ANY>\n]>\n<plugin>";
    for (int i = 0; i < 65536; ++i) doc += "<a/>";
    doc += "</plugin>\n";

    Parse(doc);

    EXPECT_TRUE(parsed);
    EXPECT_EQ(errorCount, std::numeric_limits<int16_t>::max());
}

// The duplicate "w2" appears once and the warnings come out sorted. All three headers are always
// written, even for empty sets.
TEST(ParseDiagnosticsTest, SummaryListsEachSetSortedAndOnceUnderAllThreeHeaders) {
    ParseDiagnostics diagnostics;
    diagnostics.m_warnings = {u"w2", u"w1", u"w2"};
    diagnostics.m_fatalErrors = {u"fatal"};

    EXPECT_EQ(diagnostics.GetErrorSummary().ToUtf8(), "warnings:\nw1\nw2\nerrors:\nfatal errors:\nfatal\n");
    EXPECT_EQ(ParseDiagnostics().GetErrorSummary().ToUtf8(), "warnings:\nerrors:\nfatal errors:\n");
}

// ---- external resources ---------------------------------------------------------

class XmlParserEntityTest : public XmlParserTest {
protected:
    // A secret file is written outside the plugin directory, and readable files inside it. Every
    // refusal test checks that the secret's text never reaches the handler.
    void SetUp() override {
        XmlParserTest::SetUp();
        secretPath = outside.Write("secret.txt", "TOPSECRET");
        dir.Write("inside.txt", "INSIDE");
        dir.Write("plugin.dtd", "<!ELEMENT plugin (#PCDATA)>");
    }

    // A valid document whose text is the external entity `systemId`.
    static std::string EntityDocument(const std::string& systemId) {
        // `plugin` is declared as #PCDATA, so the entity's text is valid content and is delivered
        // as characters.
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n<!ELEMENT plugin (#PCDATA)>\n"
               "<!ENTITY x SYSTEM \"" + systemId + "\">\n]>\n<plugin>&x;</plugin>\n";
    }

    TempDir outside;
    std::string secretPath;
};

TEST_F(XmlParserEntityTest, ReadsExternalEntitiesAndDtdsFromThePluginDirectory) {
    // Relative system ids resolve against the document's own directory, which here is the plugin
    // directory.
    auto entity = Parse(EntityDocument("inside.txt"));
    EXPECT_EQ(errorCount, 0) << entity->AllDiagnostics();
    EXPECT_THAT(entity->characters, ElementsAre("INSIDE"));

    auto dtd = Parse("<?xml version=\"1.0\"?>\n<!DOCTYPE plugin SYSTEM \"plugin.dtd\">\n<plugin>text</plugin>\n");
    EXPECT_EQ(errorCount, 0) << dtd->AllDiagnostics();
    EXPECT_THAT(dtd->characters, ElementsAre("text"));
}

TEST_F(XmlParserEntityTest, RefusesEverySystemIdOutsideThePluginDirectory) {
    // The link lies inside the plugin directory but points at the secret outside it.
    std::filesystem::create_symlink(secretPath, dir.Path() / "link.txt");
    // This reaches the secret through ".." only when both temporary directories share one parent.
    const std::string relativeOut = "../" + outside.Path().filename().string() + "/secret.txt";
    struct Case {
        std::string name;
        std::string document;
        std::string refusedId;
    };
    const std::vector<Case> cases = {
        {"absolute path", EntityDocument(secretPath), secretPath},
        {"file URL", EntityDocument("file://" + secretPath), "file://" + secretPath},
        {"relative path leading out", EntityDocument(relativeOut), relativeOut},
        {"link leading out", EntityDocument("link.txt"), "link.txt"},
        {"http URL", EntityDocument("http://127.0.0.1:9/secret.txt"), "http://127.0.0.1:9/secret.txt"},
        {"external DTD by URL",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin SYSTEM \"http://127.0.0.1:9/p.dtd\">\n<plugin/>\n",
         "http://127.0.0.1:9/p.dtd"},
        {"schema location by URL",
         "<?xml version=\"1.0\"?>\n<plugin xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"http://127.0.0.1:9/p.xsd\"/>\n",
         "http://127.0.0.1:9/p.xsd"},
    };
    for (const Case& c : cases) {
        auto handler = Parse(c.document);
        EXPECT_TRUE(parsed) << c.name;
        EXPECT_GE(errorCount, 1) << c.name;
        // Each refusal must be an Error, not a fatal one, that names the document and quotes the
        // refused id. It must also leave the parse running.
        EXPECT_THAT(handler->errors, testing::Contains(testing::AllOf(
                                         HasSubstr("Error in file: " + path), HasSubstr("'" + c.refusedId + "' refused"))))
            << c.name << "\n" << handler->AllDiagnostics();
        // Whatever text did arrive must not contain the secret.
        for (const std::string& text : handler->characters) EXPECT_THAT(text, testing::Not(HasSubstr("TOPSECRET"))) << c.name;
    }
}

TEST_F(XmlParserEntityTest, EntityBombEndsTheParseWithAFatalError) {
    // The bomb document comes from the test support.
    auto handler = Parse(xmltest::EntityBombDocument());

    EXPECT_TRUE(parsed);
    EXPECT_GE(errorCount, 1);
    // The expansion limit produces exactly one fatal error, and no endDocument follows it.
    EXPECT_EQ(handler->fatalErrors.size(), 1u);
    EXPECT_FALSE(handler->Saw("endDocument"));
}

TEST_F(XmlParserTest, OverlongCharacterDataIsCutAndCountsAsAnError) {
    // The text run is 1000 characters over the limit.
    const std::string doc = "<?xml version=\"1.0\"?>\n<plugin>" +
                            std::string(CXmlHandlerWrapper::MaxTextLength + 1000, 'k') + "</plugin>\n";

    auto handler = Parse(doc);

    EXPECT_EQ(errorCount, 1) << handler->AllDiagnostics();
    EXPECT_THAT(handler->errors, ElementsAre(HasSubstr("Character data longer than")));
    ASSERT_EQ(handler->characters.size(), 1u);
    // The cut text is still delivered, once, at exactly MaxTextLength characters.
    EXPECT_EQ(handler->characters[0].size(), CXmlHandlerWrapper::MaxTextLength);
}

// A document with an internal DTD declaring `entities`, whose root element
// carries `attributes` and holds `content`.
std::string DocumentWith(const std::string& entities, const std::string& attributes, const std::string& content) {
    // Entity declarations are pasted into the internal subset as given, so each must end its own
    // line. Empty attributes leave "<plugin >".
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n" + entities + "]>\n<plugin " + attributes + ">" + content +
           "</plugin>\n";
}

std::string Repeated(const std::string& text, size_t times) {
    std::string all;
    // Reserving the full size builds large repeats, such as 1000 copies of markup, with a single
    // allocation.
    all.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
}

// Every limit ends the parse where it is broken, with an error naming the file
// and the limit, and a document just inside every limit is read to its end.
TEST_F(XmlParserTest, DocumentsBeyondALimitEndTheirParseWithAReportNamingIt) {
    const size_t entityLimit = CXmlHandlerWrapper::MaxEntityTextLength;
    // Each reference to `big` expands to 100000 characters.
    const std::string bigEntity = "<!ENTITY big \"" + std::string(100000, 'e') + "\">\n";
    // Each `<t a='xxxxxxxxxx'/>` is 19 characters, so one `&tags;` expands to 19000. Two thousand
    // references make 38,000,000 characters of markup.
    const std::string markupEntity = "<!ENTITY tags \"" + Repeated("<t a='xxxxxxxxxx'/>", 1000) + "\">\n";
    struct Case {
        const char* what;
        std::string document;
        std::string expected;  // in the report; empty: no report, read to the end
    };
    // "text from entities" uses floor(L/100000)+1 references, always over the limit L; for L =
    // 1,000,000 that is 11. The attribute case expands 3000 × 100000 = 300,000,000 characters,
    // beyond 256 MiB. "Just inside" uses floor(L/100000) references, a 1024-character name and a
    // 65536-character value, so every limit is inclusive.
    const Case cases[] = {
        {"text from entities", DocumentWith(bigEntity, "", Repeated("&big;", entityLimit / 100000 + 1)),
         "Entity references expand to more than " + std::to_string(entityLimit) + " characters in this document"},
        {"elements from entities", DocumentWith(markupEntity, "", Repeated("&tags;", 2000)),
         "Entity references expand to more than " + std::to_string(entityLimit) + " characters"},
        {"an attribute built from entities", DocumentWith(bigEntity, "name='" + Repeated("&big;", 3000) + "'", ""),
         "needs more than 256 MiB of memory"},
        {"a long attribute value", DocumentWith("", "name='" + std::string(70000, 'v') + "'", ""),
         "The value of attribute 'name' has 70000 characters, more than 65536"},
        {"a long element name", DocumentWith("", "", "<" + std::string(2000, 'n') + "/>"),
         "A name of 2000 characters is longer than 1024"},
        {"a long attribute name", DocumentWith("", std::string(1500, 'a') + "='1'", ""),
         "A name of 1500 characters is longer than 1024"},
        {"just inside every limit",
         DocumentWith(bigEntity, std::string(1024, 'a') + "='" + std::string(65536, 'v') + "'",
                      Repeated("&big;", entityLimit / 100000) + "<" + std::string(1024, 'n') + "/>"),
         ""},
    };
    for (const Case& c : cases) {
        auto handler = Parse(c.document);
        if (c.expected.empty()) {
            EXPECT_TRUE(handler->Saw("endDocument")) << c.what << "\n" << handler->AllDiagnostics();
            EXPECT_THAT(handler->AllDiagnostics(), testing::Not(HasSubstr("Message: A name")));
            EXPECT_THAT(handler->AllDiagnostics(), testing::Not(HasSubstr("more than"))) << c.what;
            continue;
        }
        // Either ParseFile's failure or a nonzero count satisfies this check.
        EXPECT_FALSE(parsed && errorCount == 0) << c.what;
        EXPECT_FALSE(handler->Saw("endDocument")) << c.what;
        EXPECT_THAT(handler->AllDiagnostics(), AllOf(HasSubstr("in file: " + path + ", line: "), HasSubstr(c.expected)))
            << c.what;
    }
    // The parser that ran out of its budget reads the next document as usual.
    auto after = Parse("<?xml version=\"1.0\"?>\n<plugin a='1'>text</plugin>\n");
    EXPECT_EQ(errorCount, 0) << after->AllDiagnostics();
    EXPECT_THAT(after->characters, ElementsAre("text"));
}

TEST_F(XmlParserTest, AByteOrderMarkThatContradictsTheDeclaredEncodingRefusesTheDocument) {
    const std::string text = "<p>gr\xC3\xBC\xC3\x9F</p>\n";  // "grüß" in UTF-8
    // The three bytes are the UTF-8 byte-order mark, which is contradicted by the declaration that
    // follows.
    auto refused = Parse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + text);
    // The document is refused before any content is delivered, so ParseFile reports failure.
    EXPECT_FALSE(parsed);
    EXPECT_THAT(refused->fatalErrors,
                ElementsAre("Fatal Error in file: " + path +
                            ", line: 1, col: 1, Message: the byte-order mark says UTF-8 but the XML declaration says "
                            "ISO-8859-1; the document is not read"));
    EXPECT_TRUE(refused->characters.empty()) << "no garbled text reaches the handler";

    // The same text under a declaration that agrees with the mark is read normally.
    auto agreeing = Parse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text);
    EXPECT_EQ(errorCount, 0) << agreeing->AllDiagnostics();
    EXPECT_THAT(agreeing->characters, ElementsAre("gr\xC3\xBC\xC3\x9F"));
}

TEST_F(XmlParserTest, AFileThatCannotBeOpenedIsReportedWithTheReasonNotAsMissing) {
    // A link that points at itself exists as a name, but opening it fails with ELOOP.
    std::filesystem::create_symlink("loop.xml", dir.Path() / "loop.xml");
    const std::string loop = (dir.Path() / "loop.xml").string();
    auto handler = std::make_shared<RecordingHandler>();
    ASSERT_TRUE(parser.SetHandler(handler));

    EXPECT_FALSE(parser.ParseFile(SWCharString::FromUtf8(loop), errorCount));

    EXPECT_THAT(handler->fatalErrors,
                ElementsAre("Fatal Error in file: " + loop + ", line: 0, col: 0, Message: cannot be read: " + std::strerror(ELOOP)));
    EXPECT_FALSE(reports.HasTrace("File not found"));
}

}  // namespace
