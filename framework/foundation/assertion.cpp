// Assertion reports through the host's sink.
//
// The sink is called under a recursive lock: calls never overlap, and once
// SetSink returns the previous sink is no longer running.
#include "foundation/assertion.h"

#include "foundation/reportcapture.h"

#include <atomic>
#include <mutex>

namespace {

std::recursive_mutex& AssertLock() {
    static std::recursive_mutex lock;
    return lock;
}

AssertSink& Sink() {
    static AssertSink sink;
    return sink;
}

std::atomic<bool> s_hasSink{false};

}  // namespace

namespace SAssertion {

void SetSink(AssertSink sink) {
    std::lock_guard guard(AssertLock());
    const bool on = static_cast<bool>(sink);
    Sink() = std::move(sink);
    s_hasSink.store(on, std::memory_order_relaxed);
}

bool ShouldAssert() { return s_hasSink.load(std::memory_order_relaxed); }

void Report(const char* file, int line, const std::string& condition, const std::string& message) {
    if (SReportCapture* capture = SReportCapture::Active()) {
        capture->AddAssertion(file, line, condition, message);
        return;
    }
    std::lock_guard guard(AssertLock());
    if (!Sink()) return;
    Sink()(AssertRecord{SourceFileName(file), line, condition, message});
}

}  // namespace SAssertion
