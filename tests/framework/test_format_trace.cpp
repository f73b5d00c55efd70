// Message formatting and the report channels: trace, assertions, event log.
#include "foundation/assertion.h"
#include "foundation/eventlog.h"
#include "foundation/format.h"
#include "foundation/reportcapture.h"
#include "foundation/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// ---- formatting ---------------------------------------------------------------------------

TEST(Format, PlaceholdersTable) {
    struct Case {
        std::string format;
        std::vector<SFormatArg> args;
        std::string expected;
    };
    // The rows show two kinds of placeholder. "%N" takes the Nth argument, counting from 1, and
    // reads only one digit, so "%10" gives argument 1 followed by "0". "%s" and "%d" take the
    // arguments in order. A placeholder with no matching argument stays as written, as do "%0",
    // "%x" and a trailing '%'. "%%" becomes "%". Text that was put in is not scanned again.
    const Case cases[] = {
        {"CDeploy::CreateDefaultObjects: Creating default object: %1", {"Users"},
         "CDeploy::CreateDefaultObjects: Creating default object: Users"},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"%1 and %1 again", {"x"}, "x and x again"},
        {"Plugin %s/%s has been found in file %s.", {"Kind", "Prog.Id", "/p/a_pin.xml"},
         "Plugin Kind/Prog.Id has been found in file /p/a_pin.xml."},
        {"count %d of %s", {3, "items"}, "count 3 of items"},
        {"%3 is missing", {"a"}, "%3 is missing"},            // no third argument: kept
        {"%s and %s", {"only"}, "only and %s"},
        {"100%% done", {}, "100% done"},
        {"%x stays, %", {"a"}, "%x stays, %"},                // unknown placeholder and a trailing '%'
        {"%10", {"one"}, "one0"},                               // one digit only
        {"%0", {"zero"}, "%0"},
        {"%1", {std::string("%2")}, "%2"},                      // argument text is not formatted again
        {"", {"unused"}, ""},
    };
    for (const Case& c : cases) {
        // Tags any failure with the row's format string, so the failing row can be found in the
        // output.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(SFormatV(c.format, c.args), c.expected);
    }
}

TEST(Format, ArgumentsOfEveryKindTurnIntoText) {
    // A bool prints as "true", and signed, unsigned and long long values print in decimal.
    EXPECT_EQ(SFormat("%1 %2 %3 %4", true, -5, 42u, 7LL), "true -5 42 7");
    // UTF-16 arguments come out as UTF-8, so U+00E4 becomes the two bytes C3 A4.
    EXPECT_EQ(SFormat("%1|%2", SWCharString(u"\u00E4"), std::u16string(u"b")), "\xC3\xA4|b");
    // A null const char* argument gives empty text instead of failing.
    EXPECT_EQ(SFormat("%1", static_cast<const char*>(nullptr)), "");
}

TEST(Format, DoublesGiveTheShortestTextThatReadsBack) {
    EXPECT_EQ(SFormatArg(0.1).text(), "0.1");
    EXPECT_EQ(SFormatArg(2.5).text(), "2.5");
    EXPECT_EQ(SFormatArg(-3.0).text(), "-3");
    const double third = 1.0 / 3.0;
    // One third has no short decimal form, so the check is that std::stod reads the text back to
    // the very same double, not that it matches a fixed string.
    EXPECT_EQ(std::stod(SFormatArg(third).text()), third);
    EXPECT_EQ(std::stod(SFormatArg(1e300).text()), 1e300);
}

// ---- trace ---------------------------------------------------------------------------------

class TraceTest : public testing::Test {
protected:
    void SetUp() override {
        // Level 10 is above every level these tests trace at (the highest is 6), so nothing is
        // filtered unless a test lowers it.
        STrace::SetLevel(10);
        STrace::SetSink([this](const TraceRecord& r) { lines.push_back(r); });
    }
    void TearDown() override {
        // Clearing the sink here stops later traces from pushing into the `lines` vector of a
        // fixture that is gone, since the lambda captured `this`.
        STrace::SetSink({});
        STrace::SetLevel(10);
    }
    std::vector<TraceRecord> lines;
};

// Counts calls of CountedArgument, so a test can tell whether a trace or assert macro evaluated
// its arguments at all.
int g_evaluations = 0;
int CountedArgument() {
    ++g_evaluations;
    return 1;
}

TEST_F(TraceTest, LineCarriesLevelPlaceAndFormattedMessage) {
    DEPLOY_TRACE(2, "Error reading plugin in file %s.", "/p/x_pin.xml");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].message, "Error reading plugin in file /p/x_pin.xml.");
    // The record's file is the call site's __FILE__, so it contains this file's name.
    EXPECT_NE(std::string(lines[0].file).find("test_format_trace.cpp"), std::string::npos);
    EXPECT_GT(lines[0].line, 0);
}

TEST_F(TraceTest, WhenOffNoArgumentIsEvaluated) {
    // With an empty sink g_traceIsOff is set, and DEPLOY_TRACE then skips its arguments entirely,
    // leaving the count at 0.
    STrace::SetSink({});
    EXPECT_TRUE(g_traceIsOff.load());
    g_evaluations = 0;
    DEPLOY_TRACE(0, "value %1", CountedArgument());
    EXPECT_EQ(g_evaluations, 0);

    // Installing a sink again clears the flag, so the same call now evaluates its argument once
    // and writes one line.
    STrace::SetSink([this](const TraceRecord& r) { lines.push_back(r); });
    EXPECT_FALSE(g_traceIsOff.load());
    DEPLOY_TRACE(0, "value %1", CountedArgument());
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(TraceTest, LinesAboveTheLevelAreDroppedUnevaluated) {
    // At level 2, lines at levels 0 and 2 pass and level 6 is dropped. The dropped line's argument
    // is not evaluated either, so the count is 2, not 3. ShouldTrace applies the same rule: a line
    // passes when its level is at most the set level.
    STrace::SetLevel(2);
    g_evaluations = 0;
    DEPLOY_TRACE(0, "zero %1", CountedArgument());
    DEPLOY_TRACE(2, "two %1", CountedArgument());
    DEPLOY_TRACE(6, "six %1", CountedArgument());
    EXPECT_EQ(g_evaluations, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "zero 1");
    EXPECT_EQ(lines[1].message, "two 1");
    EXPECT_TRUE(STrace::ShouldTrace(2, __FILE__, __LINE__));
    EXPECT_FALSE(STrace::ShouldTrace(3, __FILE__, __LINE__));
}

TEST_F(TraceTest, ScopeTraceMarksEntryAndExit) {
    {
        // Writes "name {" on entry and "name }" when the scope ends, both at the given level.
        DEPLOY_SCOPE_TRACE(6, "CDeploy::LoadPluginInfo");
        DEPLOY_TRACE(0, "inside");
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "CDeploy::LoadPluginInfo {");
    EXPECT_EQ(lines[1].message, "inside");
    EXPECT_EQ(lines[2].message, "CDeploy::LoadPluginInfo }");
    EXPECT_EQ(lines[2].level, 6);
}

TEST_F(TraceTest, ScopeTraceBelowTheLevelWritesNothingEvenIfTheLevelRises) {
    STrace::SetLevel(2);
    {
        // The decision is made on entry: level 6 is above 2, so nothing is written. Raising the
        // level inside the scope must not produce an orphaned exit line.
        DEPLOY_SCOPE_TRACE(6, "CDeploy::LoadPluginInfo");
        STrace::SetLevel(10);
    }
    EXPECT_TRUE(lines.empty()) << "an exit line without its entry line";
}

TEST_F(TraceTest, ConcurrentWritersLoseNoLine) {
    // The sink is a plain vector: the trace lock must serialise the calls.
    constexpr int PerThread = 2000;
    // Four threads each write 2000 lines, so 8000 records are expected. A push_back lost to a race
    // would show up as a smaller count.
    auto writer = [](int id) {
        for (int i = 0; i < PerThread; ++i) DEPLOY_TRACE(0, "thread %1 line %2", id, i);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(writer, t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(lines.size(), 4u * PerThread);
}

TEST_F(TraceTest, SinkMayTraceWithoutDeadlock) {
    // This sink traces again from inside its own call. The nested call must neither block nor be
    // lost: it arrives after "outer", giving two records.
    STrace::SetSink([this](const TraceRecord& r) {
        lines.push_back(r);
        if (r.message == "outer") DEPLOY_TRACE(0, "inner");
    });
    DEPLOY_TRACE(0, "outer");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "inner");
}

// ---- assertions and event log -------------------------------------------------------------

TEST(Assertion, ReportsOnlyWithASinkAndNeverStops) {
    std::vector<AssertRecord> reports;
    // Without an assertion sink ShouldAssert is false, and DEPLOY_ASSERT does not evaluate its
    // message arguments.
    SAssertion::SetSink({});
    EXPECT_FALSE(ShouldAssert());
    g_evaluations = 0;
    DEPLOY_ASSERT(1 == 2, "message %1", CountedArgument());
    EXPECT_EQ(g_evaluations, 0);

    SAssertion::SetSink([&](const AssertRecord& r) { reports.push_back(r); });
    EXPECT_TRUE(ShouldAssert());
    // A condition that holds reports nothing. Of the four calls that follow, the three failing
    // ones give the three reports checked below.
    DEPLOY_ASSERT(1 == 1, "holds");
    DEPLOY_ASSERT(1 == 2, "broken %1", "here");
    // DEPLOY_ASSERT_MSG tests no condition. Its first argument is reported as the condition text,
    // and the rest is formatted into the message.
    DEPLOY_ASSERT_MSG("Invalid file extention for pin file", "%1", "C_PIN.XML");
    // SAssert reports directly with the given file, line and condition text, and an empty message.
    SAssert("somefile.cpp", 12, "condition text");
    // Cleared before the checks so the sink, which captures the local vector by reference, does
    // not outlive it.
    SAssertion::SetSink({});

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].condition, "1 == 2");
    EXPECT_EQ(reports[0].message, "broken here");
    EXPECT_NE(reports[0].file.find("test_format_trace.cpp"), std::string::npos);
    EXPECT_EQ(reports[1].condition, "Invalid file extention for pin file");
    EXPECT_EQ(reports[1].message, "C_PIN.XML");
    EXPECT_EQ(reports[2].file, "somefile.cpp");
    EXPECT_EQ(reports[2].line, 12);
    EXPECT_EQ(reports[2].message, "");
}

// Reports held back on one thread come out later, traces and assertions in the
// order they were made, as if made then; nothing reaches a sink before.
TEST(ReportCapture, HeldBackReportsComeOutInTheirOrderWhenReplayed) {
    std::vector<std::string> out;
    STrace::SetLevel(10);
    STrace::SetSink([&](const TraceRecord& r) { out.push_back("trace " + std::to_string(r.level) + " " + r.message); });
    SAssertion::SetSink([&](const AssertRecord& r) { out.push_back("assert " + r.condition + " " + r.message); });
    // While a Scope on a capture is open on a thread, that thread's traces and assertions go into
    // the capture instead of the sinks. A nested Scope redirects to the inner capture until it
    // closes, then to the outer one again.
    SReportCapture outer;
    SReportCapture inner;

    // Capturing happens on its own thread, so the main thread's trace afterwards goes straight to
    // the sink, and only that line is in `out` before the replay.
    std::thread([&] {
        SReportCapture::Scope capturing(outer);
        DEPLOY_TRACE(0, "first %1", 1);
        DEPLOY_ASSERT_MSG("cond", "second");
        {
            SReportCapture::Scope nested(inner);
            DEPLOY_TRACE(2, "to the inner capture");
        }
        DEPLOY_TRACE(2, "third");
    }).join();
    DEPLOY_TRACE(0, "not captured: this thread has no capture");
    EXPECT_EQ(out, std::vector<std::string>{"trace 0 not captured: this thread has no capture"});
    // Active() is null on the main thread, because scopes belong to the thread that opened them.
    EXPECT_EQ(SReportCapture::Active(), nullptr);
    out.clear();

    // Replay sends the outer capture's records to the current sinks in the order they were made,
    // traces and asserts interleaved. The line held by the inner capture is not among them.
    outer.Replay();
    STrace::SetSink({});
    SAssertion::SetSink({});

    EXPECT_EQ(out, (std::vector<std::string>{"trace 0 first 1", "assert cond second", "trace 2 third"}));
    EXPECT_TRUE(outer.Empty()) << "a replay empties the capture";
    // The inner capture was never replayed, so it still holds its one record.
    EXPECT_FALSE(inner.Empty());
}

TEST(EventLog, EntriesReachTheSinkWithTheirNumbers) {
    std::vector<EventRecord> events;
    // With no event-log sink the entry is dropped. Only the entry made between setting and
    // clearing the sink arrives.
    SLog(2, 28, 35730, "dropped: no sink yet");
    SEventLog::SetSink([&](const EventRecord& r) { events.push_back(r); });
    SLog(2, 28, 35730, "commit failed");
    SEventLog::SetSink({});
    SLog(2, 28, 35730, "dropped again");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, 2);
    EXPECT_EQ(events[0].category, 28);
    EXPECT_EQ(events[0].number, 35730);
    EXPECT_EQ(events[0].text, "commit failed");
}

}  // namespace
