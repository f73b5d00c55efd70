// String resources: one process-wide table that the host installs.
#include "foundation/resources.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex& TableLock() {
    static std::shared_mutex lock;
    return lock;
}

std::map<uint32_t, SWCharString>& Table() {
    static std::map<uint32_t, SWCharString> table;
    return table;
}

std::atomic<int> s_initCount{0};

// The argument that placeholder `digit` ('1'..'9') names, or nothing when missing.
const SWCharString* ArgumentFor(char16_t digit, const std::vector<SWCharString>& args) {
    const size_t index = static_cast<size_t>(digit - u'1');
    return index < args.size() ? &args[index] : nullptr;
}

bool IsPlaceholderDigit(char16_t c) { return c >= u'1' && c <= u'9'; }

// Fills in "%1".."%9"; "%%" is a literal '%'; a '%' followed by anything else
// (or by nothing) stands for %1. Placeholders without an argument are kept.
SWCharString FillIn(const SWCharString& text, const std::vector<SWCharString>& args) {
    SWCharString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out.push_back(text[i]);
            continue;
        }
        const bool hasNext = i + 1 < text.size();
        if (hasNext && text[i + 1] == u'%') {
            out.push_back(u'%');
            ++i;
        } else if (hasNext && IsPlaceholderDigit(text[i + 1])) {
            const SWCharString* arg = ArgumentFor(text[i + 1], args);
            if (arg) out += *arg;
            else out.append(text, i, 2);
            ++i;
        } else {
            const SWCharString* arg = ArgumentFor(u'1', args);
            if (arg) out += *arg;
            else out.push_back(u'%');
        }
    }
    return out;
}

}  // namespace

void SResManager::Initialize() { s_initCount.fetch_add(1); }

void SResManager::Terminate() {
    int count = s_initCount.load();
    while (count > 0 && !s_initCount.compare_exchange_weak(count, count - 1)) {
    }
}

bool SResManager::IsInitialized() { return s_initCount.load() > 0; }

void SResManager::SetTable(std::map<uint32_t, SWCharString> table) {
    std::unique_lock guard(TableLock());
    Table() = std::move(table);
}

// The table holds one language; the language argument is accepted for callers
// that name one.
SWCharString SResManager::LoadString(uint32_t number, const SWCharString& /*language*/) {
    std::shared_lock guard(TableLock());
    const auto found = Table().find(number);
    return found == Table().end() ? SWCharString() : found->second;
}

SWCharString SResString(uint32_t number, const std::vector<SWCharString>& args) {
    const SWCharString text = SResManager::LoadString(number);
    if (!text.empty()) return FillIn(text, args);
    // An unknown resource still carries its arguments (an error message must not
    // get lost because the host's table lacks the text).
    SWCharString fallback = SWCharString("Resource ") + SWCharString::FromUInt(number);
    for (size_t i = 0; i < args.size(); ++i) fallback += (i == 0 ? u": " : u", ") + args[i];
    return fallback;
}
