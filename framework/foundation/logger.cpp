// The foundation logger's switches and the stack walk attached to errors.
#include "foundation/logger.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

std::atomic<int> s_initCount{0};
std::atomic<bool> s_stackDumps{false};  // stack walks are slow: off until the host allows them

}  // namespace

void SLogger::Initialize() { s_initCount.fetch_add(1); }

void SLogger::Terminate() {
    int count = s_initCount.load();
    while (count > 0 && !s_initCount.compare_exchange_weak(count, count - 1)) {
    }
}

bool SLogger::IsInitialized() { return s_initCount.load() > 0; }

bool SLogger::CanStackDump() { return s_stackDumps.load(); }

void SLogger::SetStackDumps(bool allowed) { s_stackDumps.store(allowed); }

namespace SStackWalk {

std::string StackWalkAll() {
    constexpr int MaxFrames = 64;
    void* frames[MaxFrames];
    const int count = backtrace(frames, MaxFrames);
    if (count <= 1) return {};
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    if (!symbols) return {};
    std::string text;
    for (int i = 1; i < count; ++i) {  // frame 0 is this function
        text += symbols.get()[i];
        text += '\n';
    }
    return text;
}

}  // namespace SStackWalk
