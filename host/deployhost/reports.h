// Where deployhost sends trace, assertion and event-log reports: optional
// files (--trace-file, --assert-file, --events-file), counts and records for
// the summary, and a capture of trace lines for the queries that answer by
// tracing. The sinks may be called from any thread.
#pragma once

#include "foundation/assertion.h"
#include "foundation/eventlog.h"
#include "foundation/trace.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace deployhost {

// One report of the run, in the order the reports were made: every assertion
// and event-log entry, and every trace up to ReportTraceLevel (0 errors, 2 warnings).
struct ReportEntry {
    enum class Source { Assertion, Trace, Event, Startup };  // Startup: a start-up step failed
    Source source = Source::Trace;
    int level = 0;           // trace or event level; 0 for assertions
    std::string origin;      // source file and line of the module, or "event NUMBER"
    std::string condition;   // assertions only
    std::string message;
};

constexpr int ReportTraceLevel = 2;

struct ReportOptions {
    int traceLevel = 2;        // for --trace-file
    bool collectReports = false;  // keep traces up to ReportTraceLevel for Reports() (check)
    std::string traceFile;
    std::string assertFile;
    std::string eventsFile;
};

class ReportSinks {
public:
    // Opens the files; throws std::runtime_error naming a file that cannot be written.
    explicit ReportSinks(const ReportOptions& options);

    TraceSink Trace();
    AssertSink Assert();
    EventSink Event();

    std::vector<AssertRecord> Assertions() const;
    std::vector<EventRecord> Events() const;
    std::vector<ReportEntry> Reports() const;

    // The highest trace level anything here consumes, -1 when none: with no
    // trace file and no report collection the module's traces are not even
    // formatted.
    int ConsumedTraceLevel() const;

    // Collects every trace line (at any level) until EndCapture.
    void BeginCapture();
    std::vector<std::string> EndCapture();

private:
    void OnTrace(const TraceRecord& record);
    void OnAssert(const AssertRecord& record);
    void OnEvent(const EventRecord& record);

    ReportOptions m_options;
    mutable std::mutex m_mutex;
    std::ofstream m_traceOut, m_assertOut, m_eventsOut;
    std::vector<AssertRecord> m_assertions;
    std::vector<EventRecord> m_events;
    std::vector<ReportEntry> m_reports;
    bool m_capturing = false;
    int m_levelBeforeCapture = 0;
    std::vector<std::string> m_captured;
};

}  // namespace deployhost
