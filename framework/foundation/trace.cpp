// Trace output through the host's sink.
//
// The sink is called under the trace lock: calls from several threads never
// overlap, so a sink need not be thread-safe itself, and once SetSink returns the
// previous sink is no longer running. The lock is recursive so that a sink that
// traces does not deadlock.
#include "foundation/trace.h"

#include "foundation/reportcapture.h"

#include <mutex>

std::atomic<bool> g_traceIsOff{true};

namespace {

constexpr int DefaultLevel = 10;  // every level the code uses

std::recursive_mutex& TraceLock() {
    static std::recursive_mutex lock;
    return lock;
}

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

std::atomic<int> s_level{DefaultLevel};

}  // namespace

namespace STrace {

void SetSink(TraceSink sink) {
    std::lock_guard guard(TraceLock());
    const bool off = !sink;
    Sink() = std::move(sink);
    g_traceIsOff.store(off, std::memory_order_relaxed);
}

void SetLevel(int maxLevel) { s_level.store(maxLevel, std::memory_order_relaxed); }

int GetLevel() { return s_level.load(std::memory_order_relaxed); }

bool ShouldTrace(int level, const char* /*file*/, int /*line*/) {
    return !g_traceIsOff.load(std::memory_order_relaxed) && level <= s_level.load(std::memory_order_relaxed);
}

void Write(int level, const char* file, int line, const std::string& message) {
    if (SReportCapture* capture = SReportCapture::Active()) {
        capture->AddTrace(level, file, line, message);
        return;
    }
    std::lock_guard guard(TraceLock());
    if (!Sink() || level > GetLevel()) return;
    Sink()(TraceRecord{level, SourceFileName(file), line, message});
}

}  // namespace STrace

SScopeTrace::SScopeTrace(int level, const char* file, int line, std::string name)
    : m_level(level), m_file(file), m_line(line), m_name(std::move(name)), m_active(STrace::ShouldTrace(level, file, line)) {
    if (m_active) STrace::Write(m_level, m_file, m_line, m_name + " {");
}

SScopeTrace::~SScopeTrace() {
    // The exit line goes out only when the entry line did, so that pairs match.
    if (m_active) STrace::Write(m_level, m_file, m_line, m_name + " }");
}
