// The event log: entries go to the host's sink; without a sink they are dropped.
//
// The sink is called under a recursive lock: calls never overlap, and once
// SetSink returns the previous sink is no longer running.
#include "foundation/eventlog.h"

#include <mutex>

namespace {

std::recursive_mutex& EventLock() {
    static std::recursive_mutex lock;
    return lock;
}

EventSink& Sink() {
    static EventSink sink;
    return sink;
}

}  // namespace

namespace SEventLog {

void SetSink(EventSink sink) {
    std::lock_guard guard(EventLock());
    Sink() = std::move(sink);
}

}  // namespace SEventLog

void SLog(int level, int category, int number, const std::string& text) {
    std::lock_guard guard(EventLock());
    if (!Sink()) return;
    Sink()(EventRecord{level, category, number, text});
}
