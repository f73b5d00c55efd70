/*
 * Receives trace, assertion and event records through sink lambdas and handles each under one
 * mutex. Records are kept for Assertions, Events and the ordered Reports list, and copied to
 * optional files. Each sink captures this, so ReportSinks must outlive every use of the sinks it
 * hands out. BeginCapture and EndCapture bracket a call whose trace messages are diverted into a
 * list, with the global trace level raised meanwhile.
 */
#include "reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace deployhost {
namespace {

void OpenOrThrow(std::ofstream& out, const std::string& path, const char* what) {
    // An empty path leaves the stream closed; the is_open checks then skip every write to it.
    if (path.empty())
        return;
    // trunc overwrites a file left from an earlier run.
    out.open(path, std::ios::out | std::ios::trunc);
    if (!out)
        throw std::runtime_error(std::string("Cannot write the ") + what + " file " + path +
                                 ": check that its directory exists and is writable");
}

// Keeps only the part after the last '/', so "src/a/b.cpp" gives "b.cpp"; a null file gives "".
std::string BaseName(const char* file) {
    std::string path = file ? file : "";
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Traces at any level while a capture runs.
constexpr int CaptureLevel = 1000;

}  // namespace

ReportSinks::ReportSinks(const ReportOptions& options) : m_options(options) {
    OpenOrThrow(m_traceOut, options.traceFile, "trace");
    OpenOrThrow(m_assertOut, options.assertFile, "assertion");
    OpenOrThrow(m_eventsOut, options.eventsFile, "event");
}

TraceSink ReportSinks::Trace() {
    return [this](const TraceRecord& record) { OnTrace(record); };
}

AssertSink ReportSinks::Assert() {
    return [this](const AssertRecord& record) { OnAssert(record); };
}

EventSink ReportSinks::Event() {
    return [this](const EventRecord& record) { OnEvent(record); };
}

void ReportSinks::OnTrace(const TraceRecord& record) {
    std::lock_guard lock(m_mutex);
    // While a capture runs, a trace goes to the captured list instead of Reports. It still reaches
    // the trace file if its level is within traceLevel.
    if (m_capturing)
        m_captured.push_back(record.message);
    else if (m_options.collectReports && record.level <= ReportTraceLevel)
        m_reports.push_back({ReportEntry::Source::Trace, record.level, BaseName(record.file) + ":" + std::to_string(record.line), {},
                             record.message});
    if (m_traceOut.is_open() && record.level <= m_options.traceLevel)
        m_traceOut << record.level << '\t' << BaseName(record.file) << ':' << record.line << '\t' << record.message << '\n';
}

void ReportSinks::OnAssert(const AssertRecord& record) {
    std::lock_guard lock(m_mutex);
    m_assertions.push_back(record);
    m_reports.push_back({ReportEntry::Source::Assertion, 0, BaseName(record.file.c_str()) + ":" + std::to_string(record.line),
                         record.condition, record.message});
    if (m_assertOut.is_open())
        m_assertOut << nlohmann::ordered_json{{"file", record.file}, {"line", record.line}, {"condition", record.condition},
                                      {"message", record.message}}
                           .dump()
                    << '\n';
}

void ReportSinks::OnEvent(const EventRecord& record) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(record);
    m_reports.push_back({ReportEntry::Source::Event, record.level, "event " + std::to_string(record.number), {}, record.text});
    if (m_eventsOut.is_open())
        m_eventsOut << nlohmann::ordered_json{{"level", record.level}, {"category", record.category}, {"number", record.number},
                                      {"text", record.text}}
                           .dump()
                    << '\n';
}

std::vector<AssertRecord> ReportSinks::Assertions() const {
    std::lock_guard lock(m_mutex);
    return m_assertions;
}

// With a trace file at level 4 and collectReports the result is 4; with only collectReports it is
// 2; with neither it is -1.
int ReportSinks::ConsumedTraceLevel() const {
    int level = -1;
    if (m_traceOut.is_open())
        level = m_options.traceLevel;
    if (m_options.collectReports)
        level = std::max(level, ReportTraceLevel);
    return level;
}

std::vector<ReportEntry> ReportSinks::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<EventRecord> ReportSinks::Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void ReportSinks::BeginCapture() {
    {
        std::lock_guard lock(m_mutex);
        m_capturing = true;
        m_captured.clear();
    }
    // The global level is saved in a single member, so captures do not nest: a second BeginCapture
    // would overwrite the saved level.
    m_levelBeforeCapture = STrace::GetLevel();
    STrace::SetLevel(CaptureLevel);
}

std::vector<std::string> ReportSinks::EndCapture() {
    // The level is restored before the lock is taken. The moved-from list is cleared again by the
    // next BeginCapture.
    STrace::SetLevel(m_levelBeforeCapture);
    std::lock_guard lock(m_mutex);
    m_capturing = false;
    return std::move(m_captured);
}

}  // namespace deployhost
