// Reading descriptor files ahead on helper threads: the handler receives what a
// direct parse gives it, position by position, and a list read ahead yields the
// same objects and the same reports in the same order as a list read file by
// file.
#include "descriptorscanner.h"
#include "pluginhandler.h"
#include "pluginhelper.h"
#include "testhost.h"
#include "xml_test_support.h"
#include "xmleventrecorder.h"
#include "xmlparser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xercesc/sax/Locator.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Logs every event with the position the handler's locator gives at that moment.
class PositionLogger : public CXmlHandlerBase {
public:
    // Every callback, the error ones included, passes through Log. A direct parse and a replay
    // therefore only match if the same events arrive in the same order, each at the same position.
    void StartDocument() override { Log("startDocument", {}); }
    void EndDocument() override { Log("endDocument", {}); }
    void StartElement(const SWCharString& name, const XmlAttributeList& attributes) override {
        std::string text = name.ToUtf8();
        // Each attribute adds " [name=value:type]". The type the parser reports, such as a
        // DTD-declared CDATA, must therefore match between parse and replay as well.
        for (const XmlAttribute& a : attributes)
            text += " [" + a.name.ToUtf8() + "=" + a.value.ToUtf8() + ":" + a.type.ToUtf8() + "]";
        Log("start", text);
    }
    void EndElement(const SWCharString& name) override { Log("end", name); }
    void Characters(const SWCharString& text) override { Log("chars", text); }
    void IgnorableWhitespace(const SWCharString& text) override { Log("ignorable", text); }
    // The pointer is kept and read again at every later event, so each logged position is the one
    // current at that event. With a null locator, positions are left out of every later line.
    void SetDocumentLocator(const xercesc::Locator* locator) override {
        m_locator = locator;
        Log(locator ? "locator" : "no locator", {});
    }
    void Warning(const SWCharString& message) override { Log("warning", message); }
    void Error(const SWCharString& message) override { Log("error", message); }
    void FatalError(const SWCharString& message) override { Log("fatal", message); }

    std::vector<std::string> lines;

private:
    // The line is "kind text", with " @ systemId:line:column" appended whenever a locator is set.
    // A locator without a system id gives "(none)" in its place, so a lost entity system id still
    // shows up as a difference.
    void Log(const std::string& kind, const SWCharString& text) {
        std::string line = kind + " " + text.ToUtf8();
        if (m_locator) {
            const XMLCh* systemId = m_locator->getSystemId();
            line += " @ " + (systemId ? SWCharString(systemId).ToUtf8() : std::string("(none)")) + ":" +
                    std::to_string(m_locator->getLineNumber()) + ":" + std::to_string(m_locator->getColumnNumber());
        }
        lines.push_back(line);
    }
    // Not owned; it is only read inside callbacks of the parse or replay that supplied it.
    const xercesc::Locator* m_locator = nullptr;
};

// Each document is parsed twice on one parser instance: once straight into a PositionLogger, and
// once into a recorder whose events are then replayed into a fresh logger. The results, the error
// counts and every logged line, positions included, must agree.
TEST(XmlEventRecorder, ReplayGivesTheHandlerWhatParsingGaveItAtTheSamePositions) {
    xmltest::TempDir dir;
    xmltest::ReportCapture reports;
    dir.Write("part.xml", "<property name=\"FromEntity\" type=\"String\">\n  inside\n</property>");
    // An entity whose system id begins with the whole system id of its document.
    dir.Write("nested.xml.part", "<property name=\"Nested\" type=\"String\">n</property>");
    const std::string prolog = "<?xml version=\"1.0\"?>\n";
    // The internal subset declares plugin and property, so these documents are validated. White
    // space inside plugin's element content is then reported as ignorable rather than as
    // characters.
    const std::string validated = prolog +
                                  "<!DOCTYPE plugin [\n<!ELEMENT plugin (property*)>\n<!ELEMENT property (#PCDATA)>\n"
                                  "<!ATTLIST property name CDATA #REQUIRED type CDATA #REQUIRED>\n]>\n";
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"plain", prolog + "<plugin version=\"2\">\n  <property name=\" A \" type=\"String\"> a &amp; b </property>\n"
                           "  stray text\n  <propertybag name=\"B\" type=\"Bag\"><property name=\"C\" type=\"Long\">1"
                           "</property></propertybag>\n</plugin>\n"},
        // The position moves into the entity's file and back.
        {"entity", prolog + "<!DOCTYPE plugin [\n<!ENTITY part SYSTEM \"part.xml\">\n]>\n<plugin>\n&part;\n"
                            "<property name=\"After\" type=\"String\">x</property>\n</plugin>\n"},
        {"nested", prolog + "<!DOCTYPE plugin [\n<!ENTITY part SYSTEM \"nested.xml.part\">\n]>\n<plugin>\n&part;\n"
                            "<property name=\"After\" type=\"String\">x</property>\n</plugin>\n"},
        // White space between elements of element content is ignorable.
        {"ignorable", validated + "<plugin>\n  <property name=\"A\" type=\"String\">v</property>\n</plugin>\n"},
        {"invalid", validated + "<plugin><undeclared/></plugin>\n"},
        {"refused", prolog + "<!DOCTYPE plugin [\n<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">\n]>\n<plugin>&x;</plugin>\n"},
        {"fatal", prolog + "<plugin>\n<property name=\"A\" type=\"String\">v</property>\n<broken>\n</plugin>\n"},
    };
    CXmlParser parser;
    ASSERT_TRUE(parser.Init());

    // The documents cover a plain body, entities that move the position into another file,
    // validation output, a refused external entity and a fatal syntax error. This is so the
    // recorder is checked on every callback kind.
    for (const auto& [name, content] : documents) {
        const SWCharString path = SWCharString::FromUtf8(dir.Write(name + ".xml", content));
        auto direct = std::make_shared<PositionLogger>();
        // Both counts start at -1, so they compare equal only if ParseFile treats them alike,
        // whether it sets them or not.
        int16_t directErrors = -1;
        ASSERT_TRUE(parser.SetHandler(direct));
        const bool directParsed = parser.ParseFile(path, directErrors);

        auto recorder = std::make_shared<CXmlEventRecorder>();
        int16_t recordedErrors = -1;
        // The same parser gets the recorder as its new handler. The recorded parse is thus also
        // the parser's second run on the file.
        ASSERT_TRUE(parser.SetHandler(recorder));
        const bool recordedParsed = parser.ParseFile(path, recordedErrors);
        // The replay target is a plain object. Any locator it sees comes from the recorder, so
        // matching positions prove the recorder captured them per event.
        PositionLogger replayed;
        recorder->Replay(replayed);

        EXPECT_EQ(recordedParsed, directParsed) << name;
        EXPECT_EQ(recordedErrors, directErrors) << name;
        // Requiring more than three lines keeps two almost empty logs, for example from an early
        // fatal error, from matching trivially.
        EXPECT_GT(direct->lines.size(), 3u) << name;
        EXPECT_EQ(replayed.lines, direct->lines) << name;
    }
}

// A handler that fails on its second start tag, as the descriptor handler does
// on a bad CUID.
class FailingHandler : public PositionLogger {
public:
    // In the test document the second start tag is property, coming right after plugin. The throw
    // happens before logging, so property never appears in the log.
    void StartElement(const SWCharString& name, const XmlAttributeList& attributes) override {
        if (++m_starts == 2) throw std::runtime_error("handler failed");
        PositionLogger::StartElement(name, attributes);
    }

private:
    int m_starts = 0;
};

// The exception must escape Replay unchanged, and no event after the failing one may reach the
// handler.
TEST(XmlEventRecorder, AnExceptionFromTheHandlerEndsTheReplay) {
    xmltest::TempDir dir;
    const SWCharString path = SWCharString::FromUtf8(
        dir.Write("doc.xml", "<?xml version=\"1.0\"?><plugin><property name=\"A\" type=\"String\">v</property></plugin>"));
    CXmlParser parser;
    ASSERT_TRUE(parser.Init());
    auto recorder = std::make_shared<CXmlEventRecorder>();
    ASSERT_TRUE(parser.SetHandler(recorder));
    int16_t errors = -1;
    // Recording succeeds because only the replay target throws; the recorder just stores events.
    ASSERT_TRUE(parser.ParseFile(path, errors));
    FailingHandler handler;

    EXPECT_THROW(recorder->Replay(handler), std::runtime_error);

    ASSERT_FALSE(handler.lines.empty());
    // A prefix match is used because the logged line ends with the position suffix.
    EXPECT_THAT(handler.lines.back(), testing::StartsWith("start plugin"));
}

// One kind of descriptor file of the mix below.
struct FileKind {
    // Sits between the four-digit number and the reader's pattern in each file name.
    const char* suffix;
    // A plain function pointer, so every entry of kKinds must be a captureless lambda.
    std::string (*content)(int n);
};

std::string Prop(const std::string& name, const std::string& type, const std::string& value) {
    return "<property name=\"" + name + "\" type=\"" + type + "\">" + value + "</property>";
}
// Adds the prolog and a version 3 plugin root around the body.
std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<plugin version=\"3\">\n" + body + "\n</plugin>\n"; }
// A distinct, valid CUID per file number.
std::string Cuid(int n) {
    // Fixed prefix; only the four characters appended below vary.
    std::string cuid = "AXNWWTizCNNBrOt2AVU";
    const char* digits = "0123456789ABCDEF";
    // Appends the low 16 bits of n as four upper-case hex digits, most significant first. For
    // example n = 27 gives shifts 12, 8, 4 and 0 selecting 0, 0, 1 and B, so "001B" is appended.
    // Values stay distinct for n below 65536.
    for (int shift = 12; shift >= 0; shift -= 4) cuid += digits[(n >> shift) & 0xF];
    return cuid;
}

// WriteFiles cycles through these six kinds with n % 6, so every sixth file is good, starting with
// n = 0.
const FileKind kKinds[] = {
    {"good", [](int n) {
         return Doc(Prop("SI_CUID", "String", Cuid(n)) + Prop("SI_NAME", "String", "Object " + std::to_string(n)) +
                    "<propertybag name=\"SI_ADM_PRINCIPAL_RIGHTS\" type=\"Bag\" version=\"2\">" +
                    Prop("SI_TOTAL", "Long", "0") + "</propertybag>" +
                    Prop("SI_PLUGIN_KIND", "String", "Kind" + std::to_string(n)) +
                    Prop("SI_PARENTID", "Long", "27") +
                    Prop(n % 2 ? "ReadAheadCustom" : "READAHEADCUSTOM", "String", std::to_string(n)));
     }},
    {"nocuid", [](int n) { return Doc(Prop("SI_NAME", "String", "nameless " + std::to_string(n))); }},
    {"badcuid", [](int n) { return Doc(Prop("SI_CUID", "String", "not-a-cuid-" + std::to_string(n))); }},
    {"stray", [](int n) { return Doc("stray text " + std::to_string(n) + Prop("SI_CUID", "String", Cuid(n))); }},
    {"fatal", [](int n) { return "<?xml version=\"1.0\"?>\n<plugin>\n" + Prop("SI_CUID", "String", Cuid(n)) + "\n<open>"; }},
    {"refused", [](int n) {
         // An external entity on an absolute path outside the plugin directory is referenced after
         // the CUID property.
         return "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n<!ENTITY x SYSTEM \"/etc/hostname\">\n]>\n<plugin>" +
                Prop("SI_CUID", "String", Cuid(n)) + "&x;</plugin>\n";
     }},
};

// What a reader gave: every object read, and every report, in order.
struct ReadResult {
    // This is the reader's own return value. The three lists are compared whole, so order matters
    // as much as content.
    bool ok = false;
    std::vector<std::string> objects;
    std::vector<std::string> traces;
    // Each entry is "condition: message".
    std::vector<std::string> asserts;
};

// Selects which PluginHelper reader a parameterised test runs; WriteFiles also picks the file
// pattern from it.
enum class Reader { DefaultObjects, Plugins };

class DescriptorReadAheadConcurrency : public testing::TestWithParam<Reader> {
protected:
    // Writes `count` files, the kinds taking turns; now and then a link to
    // nowhere (the parser reports the missing file itself) and, with plugin
    // descriptors, a legacy .pin file, whose report falls between the others.
    void WriteFiles(int count) {
        // Files of the other reader's pattern are not written, so each run sees only its own kind.
        const char* pattern = GetParam() == Reader::Plugins ? "_pin.xml" : "_dfo.xml";
        for (int n = 0; n < count; ++n) {
            const FileKind& kind = kKinds[n % std::size(kKinds)];
            char number[16];
            // Zero-padding keeps byte order equal to number order up to 9999. For example, n = 7
            // is kind 7 % 6 = 1 and becomes "f0007_nocuid_dfo.xml".
            std::snprintf(number, sizeof number, "%04d", n);
            host.WriteFile(std::string("f") + number + "_" + kind.suffix + pattern, kind.content(n));
            // This applies to n = 0, 50, 100 and so on, and only for plugin descriptors.
            if (GetParam() == Reader::Plugins && n % 50 == 0) host.WriteFile(std::string("f") + number + ".pin", "legacy");
            // The dangling link carries the reader's pattern, so it is listed like any descriptor
            // and fails on opening. Links go at n = 0, 40, 80 and so on.
            if (n % 40 == 0)
                std::filesystem::create_symlink(std::filesystem::path(host.PluginDir()) / "nowhere",
                                                std::filesystem::path(host.PluginDir()) / (std::string("f") + number + "_gone" + pattern));
        }
    }

    // `startEarly`: the scan starts before the read (ReadPluginFilesAhead,
    // ReadDefaultObjectFilesAhead), and `meanwhile` runs in between.
    ReadResult Read(unsigned threads, bool startEarly = false, const std::function<void()>& meanwhile = {}) {
        // A fresh helper per read, so neither parsers nor read-ahead state carry over from an
        // earlier call.
        PluginHelper helper;
        EXPECT_TRUE(helper.Init());
        helper.SetReadAhead(threads, 0);
        // Cleared before any early scan, so reports raised while scanning ahead count toward this
        // read.
        host.ClearReports();
        ReadResult result;
        const SWCharString dir = SWCharString::FromUtf8(host.PluginDir());
        if (startEarly && GetParam() == Reader::Plugins) helper.ReadPluginFilesAhead(dir);
        if (startEarly && GetParam() == Reader::DefaultObjects) helper.ReadDefaultObjectFilesAhead(dir);
        if (meanwhile) meanwhile();
        if (GetParam() == Reader::DefaultObjects) {
            std::vector<VersionedInfoObjectPtr> files;
            result.ok = helper.ReadDefaultObjectFiles(dir, files);
            for (const VersionedInfoObjectPtr& file : files) {
                // The path, the object's URL form and every versioned path are all included, so
                // any difference in content or versions breaks the comparison.
                std::string line = file->m_path.ToUtf8() + " " + file->m_obj->ToWireObject().MakeURLA(0, 0);
                for (const auto& [path, version] : file->m_versions) line += " " + path.ToUtf8() + "=" + std::to_string(version);
                result.objects.push_back(line);
            }
        } else {
            std::vector<MutablePluginInfoPtr> plugins;
            result.ok = helper.ReadPluginFiles(host.ObjSys(), dir, plugins);
            for (const MutablePluginInfoPtr& plugin : plugins)
                result.objects.push_back(plugin->m_kind.ToUtf8() + "/" + plugin->m_progId.ToUtf8());
        }
        for (const TraceRecord& trace : host.Traces()) result.traces.push_back(trace.message);
        for (const AssertRecord& report : host.Asserts()) result.asserts.push_back(report.condition + ": " + report.message);
        // Confirms the requested thread count was actually used. Without this, a four-thread read
        // that quietly fell back to one would still pass the comparisons.
        EXPECT_EQ(helper.LastReadThreads(), threads);
        return result;
    }

    testsupport::TestHost host;
};

TEST_P(DescriptorReadAheadConcurrency, ReadingAheadGivesWhatReadingFileByFileGives) {
    // More files than the scanner's window, so that helpers wait for the owner.
    const int count = static_cast<int>(2 * CDescriptorScanner::DefaultWindow + 40);
    WriteFiles(count);

    // The one-thread read serves as the reference order.
    const ReadResult fileByFile = Read(1);
    const ReadResult ahead = Read(4);

    EXPECT_TRUE(fileByFile.ok);
    EXPECT_EQ(ahead.ok, fileByFile.ok);
    // Every kind of file made itself felt, so the comparison below means something.
    EXPECT_EQ(fileByFile.objects.size(), GetParam() == Reader::Plugins ? 50u : 99u);
    // More than half the files must raise an assertion, so the order of reports is tested on many
    // entries.
    EXPECT_GT(fileByFile.asserts.size(), static_cast<size_t>(count) / 2);
    // There is one "File not found" trace per dangling link. For example, count = 100 has links at
    // 0, 40 and 80, and (100 + 39) / 40 = 3.
    EXPECT_EQ(std::count_if(fileByFile.traces.begin(), fileByFile.traces.end(),
                            [](const std::string& line) { return line.find("reason: File not found") != std::string::npos; }),
              (count + 39) / 40);
    // These are whole-vector comparisons, so both content and order must match the file-by-file
    // read.
    EXPECT_EQ(ahead.objects, fileByFile.objects);
    EXPECT_EQ(ahead.asserts, fileByFile.asserts);
    EXPECT_EQ(ahead.traces, fileByFile.traces);
    // Scanned while the caller did other work: the reports still come with the read.
    const ReadResult startedEarly = Read(4, true, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    EXPECT_EQ(startedEarly.ok, fileByFile.ok);
    EXPECT_EQ(startedEarly.objects, fileByFile.objects);
    EXPECT_EQ(startedEarly.asserts, fileByFile.asserts);
    EXPECT_EQ(startedEarly.traces, fileByFile.traces);
}

// Descriptors scanned early, and then the directory changes before they are
// read: what is read is the directory as it is then, file by file or not.
TEST_P(DescriptorReadAheadConcurrency, AReadAheadOfADirectoryThatChangedIsNotUsed) {
    WriteFiles(150);
    const std::string suffix = GetParam() == Reader::Plugins ? "_pin.xml" : "_dfo.xml";
    // The '_' byte sorts before 'a', so this name falls after f0075's files and before f0076's.
    // The new file lands inside the listing rather than at its end.
    const std::string added = "f0075a_good" + suffix;
    // 12 % 6 = 0, so this is a good file and removing it drops an object.
    const std::string removed = "f0012_good" + suffix;
    const auto change = [&] {
        // File number 9000 gives kind "Kind9000", name "Object 9000" and CUID suffix "2328".
        host.WriteFile(added, kKinds[0].content(9000));
        std::filesystem::remove(std::filesystem::path(host.PluginDir()) / removed);
    };
    // The directory changes 50 ms after the early scan began, while that scan may be under way.
    const ReadResult changedEarly = Read(4, true, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        change();
    });
    // Read afterwards, file by file, this shows the directory as it now stands. The early read
    // must match it rather than what was scanned first.
    const ReadResult fileByFile = Read(1);
    EXPECT_TRUE(fileByFile.ok);
    const auto mentions = [](const std::string& text) { return testing::Contains(testing::HasSubstr(text)); };
    // Plugins are identified by kind/progId and default objects by path, matching the lines Read
    // builds for each reader.
    EXPECT_THAT(fileByFile.objects, mentions(GetParam() == Reader::Plugins ? "Kind9000/Object 9000" : added));
    EXPECT_THAT(fileByFile.objects, testing::Not(mentions(GetParam() == Reader::Plugins ? "Kind12/Object 12" : removed)));
    EXPECT_EQ(changedEarly.objects, fileByFile.objects);
    EXPECT_EQ(changedEarly.asserts, fileByFile.asserts);
    EXPECT_EQ(changedEarly.traces, fileByFile.traces);
}

INSTANTIATE_TEST_SUITE_P(BothReaders, DescriptorReadAheadConcurrency,
                         testing::Values(Reader::DefaultObjects, Reader::Plugins),
                         [](const testing::TestParamInfo<Reader>& info) {
                             // Gives test names a readable suffix for each reader.
                             return info.param == Reader::Plugins ? std::string("PluginFiles")
                                                                  : std::string("DefaultObjectFiles");
                         });


// An owner that stops taking files (an exception ends its loop) stops the
// helpers on its way out; the parsers serve the next list.
// `count` good descriptor files named <prefix><n><suffix>; their paths.
std::vector<SWCharString> WriteGoodFiles(testsupport::TestHost& host, const std::string& prefix, const std::string& suffix,
                                         int count) {
    std::vector<SWCharString> paths;
    for (int n = 0; n < count; ++n)
        paths.push_back(SWCharString::FromUtf8(host.WriteFile(prefix + std::to_string(n) + suffix, kKinds[0].content(n))));
    return paths;
}

TEST(DescriptorReadAheadConcurrentStop, ASequenceLeftUnfinishedStopsItsHelpersAndFreesTheParsers) {
    testsupport::TestHost host;
    const std::vector<SWCharString> paths = WriteGoodFiles(host, "f", "_dfo.xml", 300);
    PluginHelper helper;
    ASSERT_TRUE(helper.Init());
    // Three read-ahead threads; each sequence below must obtain all three.
    helper.SetReadAhead(3, 0);

    // Each sequence is destroyed after taking no files, five files, or all 300. Each following
    // sequence must still obtain three threads, so every one of those exits released the parsers.
    for (size_t taken : {size_t{0}, size_t{5}, paths.size()}) {
        PluginHelper::FileSequence sequence(helper, paths);
        for (size_t i = 0; i < taken; ++i) {
            // A fresh, empty object goes to each ReadNext, which fills it from the next file.
            auto file = std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(paths[i], std::make_shared<CInfoObject>());
            ASSERT_TRUE(sequence.ReadNext(file)) << i;
            // The CUID must match position i, so read-ahead still hands out files in the order of
            // paths.
            EXPECT_EQ(file->m_obj->GetCUID(), SGUID(SWCharString::FromUtf8(Cuid(static_cast<int>(i))))) << i;
        }
        EXPECT_EQ(helper.LastReadThreads(), 3u) << "each sequence reads ahead: the one before let go of the parsers";
    }
}

// A read-ahead of plugin descriptors that nothing takes holds the parsers until
// it is dropped, or until the parser is set up again; neither waits on the other.
TEST(DescriptorReadAheadConcurrentStop, AnUntakenReadAheadLetsGoOfTheParsersWhenDroppedOrReinitialised) {
    testsupport::TestHost host;
    const std::vector<SWCharString> paths = WriteGoodFiles(host, "f", "_dfo.xml", 300);
    // These _pin.xml files give ReadPluginFilesAhead something to scan. The sequences below read
    // the _dfo.xml paths.
    WriteGoodFiles(host, "p", "_pin.xml", 300);
    const SWCharString dir = SWCharString::FromUtf8(host.PluginDir());
    PluginHelper helper;
    ASSERT_TRUE(helper.Init());
    helper.SetReadAhead(3, 0);

    for (const bool reinitialise : {false, true}) {
        // This read-ahead is never consumed by ReadPluginFiles.
        helper.ReadPluginFilesAhead(dir);
        {
            // While the read-ahead holds the parsers, a new sequence gets a single thread instead
            // of waiting.
            PluginHelper::FileSequence whileHeld(helper, paths);
            EXPECT_EQ(helper.LastReadThreads(), 1u) << "the read-ahead holds the parsers";
        }
        if (reinitialise) {
            // SetReadAhead follows Init again to restore three threads.
            ASSERT_TRUE(helper.Init());
            helper.SetReadAhead(3, 0);
        } else {
            helper.DropReadAhead();
        }
        PluginHelper::FileSequence afterwards(helper, paths);
        EXPECT_EQ(helper.LastReadThreads(), 3u) << (reinitialise ? "Init" : "DropReadAhead") << " let go of the parsers";
        auto file = std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(paths[0], std::make_shared<CInfoObject>());
        // The freed parsers must still read correctly, not just be counted.
        ASSERT_TRUE(afterwards.ReadNext(file));
        EXPECT_EQ(file->m_obj->GetCUID(), SGUID(SWCharString::FromUtf8(Cuid(0))));
    }
}

}  // namespace
