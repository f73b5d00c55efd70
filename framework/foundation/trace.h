// Trace output: levelled, formatted lines that go to a sink the host chooses.
//
// Level 0 is for errors and important events, 2 for warnings about skipped items,
// 6 for the scope traces of the start-up steps. A line is written when tracing is
// on and its level is at or below the configured level. When g_traceIsOff is
// true, the TRACE macros cost one load and a branch: no argument is evaluated.
// Tracing is off until a sink is set. Sinks are called one at a time under the
// trace lock (from whichever thread traces), so a sink needs no lock of its own.
#pragma once

#include "foundation/format.h"

#include <atomic>
#include <functional>
#include <string>

struct TraceRecord {
    int level;
    const char* file;
    int line;
    std::string message;
};

using TraceSink = std::function<void(const TraceRecord&)>;

extern std::atomic<bool> g_traceIsOff;

namespace STrace {
void SetSink(TraceSink sink);       // an empty sink switches tracing off
void SetLevel(int maxLevel);        // lines above this level are dropped
int GetLevel();
bool ShouldTrace(int level, const char* file, int line);
void Write(int level, const char* file, int line, const std::string& message);
}  // namespace STrace

#define DEPLOY_TRACE(level, ...)                                                                 \
    do {                                                                                       \
        if (!g_traceIsOff.load(std::memory_order_relaxed) && STrace::ShouldTrace((level), __FILE__, __LINE__)) \
            STrace::Write((level), __FILE__, __LINE__, SFormat(__VA_ARGS__));                    \
    } while (0)

// Writes "<name> {" on entry and "<name> }" on exit at the given level.
class SScopeTrace {
public:
    SScopeTrace(int level, const char* file, int line, std::string name);
    ~SScopeTrace();
    SScopeTrace(const SScopeTrace&) = delete;
    SScopeTrace& operator=(const SScopeTrace&) = delete;

private:
    int m_level;
    const char* m_file;
    int m_line;
    std::string m_name;
    bool m_active;
};

#define DEPLOY_SCOPE_CAT2(a, b) a##b
#define DEPLOY_SCOPE_CAT(a, b) DEPLOY_SCOPE_CAT2(a, b)
#define DEPLOY_SCOPE_TRACE(level, name) SScopeTrace DEPLOY_SCOPE_CAT(scopeTrace_, __LINE__)((level), __FILE__, __LINE__, (name))
