#include "pendingwork.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace {

constexpr const char* kRefreshWord = "refresh-relations";

PendingWork::Entry Merged(const PendingWork::Entry& a, const PendingWork::Entry& b) {
    PendingWork::Entry merged;
    // kCreated is below every version: the earlier start wins, a created object stays created.
    merged.fromVersion = std::min(a.fromVersion, b.fromVersion);
    if (!a.waitingFor.empty() && !b.waitingFor.empty()) {
        merged.waitingFor = a.waitingFor;
        merged.waitingFor.insert(b.waitingFor.begin(), b.waitingFor.end());
    }
    return merged;
}

void AppendWaits(std::string& out, const std::set<SGUID>& waits) {
    const char* separator = "@";
    for (const SGUID& cuid : waits) {
        out += separator;
        out += cuid.ToUtf8();
        separator = ",";
    }
}

bool ParseWaits(std::string_view text, std::set<SGUID>& out) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        SGUID cuid;
        if (!SGUID::TryParse(SWCharString::FromUtf8(text.substr(0, comma)), cuid) || cuid.IsNULL()) return false;
        out.insert(cuid);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string PendingWork::Format() const {
    std::string out;
    auto separate = [&out] {
        if (!out.empty()) out += ' ';
    };
    for (const auto& [cuid, entry] : defaultObjects) {
        separate();
        out += cuid.ToUtf8() + "=" + std::to_string(entry.fromVersion);
        AppendWaits(out, entry.waitingFor);
    }
    for (const auto& [id, entry] : builtIns) {
        separate();
        out += "#" + std::to_string(id);
        AppendWaits(out, entry.waitingFor);
    }
    if (relationsRefresh) {
        separate();
        out += kRefreshWord;
    }
    return out;
}

PendingWork PendingWork::Parse(const std::string& text, size_t* unreadable) {
    PendingWork work;
    size_t bad = 0;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (word == kRefreshWord) {
            work.relationsRefresh = true;
            continue;
        }
        const size_t at = word.find('@');
        const std::string_view head = std::string_view(word).substr(0, at);
        Entry entry;
        const bool waitsRead = at == std::string::npos || (at + 1 < word.size() && ParseWaits(std::string_view(word).substr(at + 1), entry.waitingFor));
        if (!waitsRead) {
            ++bad;
            continue;
        }
        if (head.starts_with('#')) {
            entry.fromVersion = 0;  // built-in objects have no file version
            OBJECT_ID id = 0;
            if (ParseNumber(head.substr(1), id) && id != 0) work.AddBuiltIn(id, entry);
            else ++bad;
            continue;
        }
        const size_t equals = head.find('=');
        SGUID cuid;
        if (equals == std::string_view::npos || !SGUID::TryParse(SWCharString::FromUtf8(head.substr(0, equals)), cuid) ||
            cuid.IsNULL() || !ParseNumber(head.substr(equals + 1), entry.fromVersion) || entry.fromVersion < kCreated) {
            ++bad;
            continue;
        }
        work.AddDefaultObject(cuid, entry);
    }
    if (unreadable) *unreadable = bad;
    return work;
}

std::set<SGUID> PendingWork::WaitedFor() const {
    std::set<SGUID> cuids;
    for (const auto& [cuid, entry] : defaultObjects) cuids.insert(entry.waitingFor.begin(), entry.waitingFor.end());
    for (const auto& [id, entry] : builtIns) cuids.insert(entry.waitingFor.begin(), entry.waitingFor.end());
    return cuids;
}

void PendingWork::Split(const std::set<SGUID>& existing, PendingWork& due, PendingWork& waiting) const {
    auto isDue = [&existing](const Entry& entry) {
        return entry.waitingFor.empty() ||
               std::any_of(entry.waitingFor.begin(), entry.waitingFor.end(), [&](const SGUID& cuid) { return existing.count(cuid) != 0; });
    };
    for (const auto& [cuid, entry] : defaultObjects) (isDue(entry) ? due : waiting).defaultObjects[cuid] = entry;
    for (const auto& [id, entry] : builtIns) (isDue(entry) ? due : waiting).builtIns[id] = entry;
    due.relationsRefresh = due.relationsRefresh || relationsRefresh;
}

void PendingWork::Merge(const PendingWork& other) {
    for (const auto& [cuid, entry] : other.defaultObjects) AddDefaultObject(cuid, entry);
    for (const auto& [id, entry] : other.builtIns) AddBuiltIn(id, entry);
    relationsRefresh = relationsRefresh || other.relationsRefresh;
}

void PendingWork::AddDefaultObject(const SGUID& cuid, const Entry& entry) {
    auto [it, inserted] = defaultObjects.emplace(cuid, entry);
    if (!inserted) it->second = Merged(it->second, entry);
}

void PendingWork::AddBuiltIn(OBJECT_ID id, const Entry& entry) {
    auto [it, inserted] = builtIns.emplace(id, entry);
    if (!inserted) it->second = Merged(it->second, entry);
}
