/*
 * Converts PendingWork to and from its one-line text form and combines records. Merged is the
 * single rule for two entries under the same key; AddDefaultObject and AddBuiltIn apply it, and
 * Parse and Merge go through them, so duplicate words or records collapse into one entry. Kind
 * names are percent-encoded so they never hold the space, '@' or ',' that the text form splits on.
 * Split decides which entries are due from the CUIDs that now name objects.
 */
#include "pendingwork.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace {

constexpr const char* kRefreshWord = "refresh-relations";

PendingWork::Entry Merged(const PendingWork::Entry& a, const PendingWork::Entry& b) {
    PendingWork::Entry merged;
    // kCreated is below every version: the earlier start wins, a created object stays created.
    merged.fromVersion = std::min(a.fromVersion, b.fromVersion);
    // Waiting only while both wait: an entry due now stays due.
    if (a.Waits() && b.Waits()) {
        merged.waitingFor = a.waitingFor;
        merged.waitingFor.insert(b.waitingFor.begin(), b.waitingFor.end());
        merged.waitingForKinds = a.waitingForKinds;
        merged.waitingForKinds.insert(b.waitingForKinds.begin(), b.waitingForKinds.end());
    }
    // When only one side waited, the merged wait sets stay empty: waits of {A} and of nothing give
    // an entry that is due at once.
    return merged;
}

constexpr char kKindMark = '!';

bool KeptInKindText(unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; }

// Uses uppercase hex, so a space (0x20) becomes %20; '@', ',' and '!' are encoded as well, so an
// encoded kind cannot break the word or list syntax.
std::string EncodeKind(const std::string& kind) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : kind) {
        if (KeptInKindText(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

bool DecodeKind(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (KeptInKindText(c)) {
            out += static_cast<char>(c);
            continue;
        }
        unsigned value = 0;
        // A '%' needs two more characters: for "%2" at the end, i + 2 equals the size and decoding
        // fails.
        if (c != '%' || i + 2 >= text.size()) return false;
        const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // end must land exactly two characters on, so a single hex digit followed by another byte
        // is rejected.
        if (error != std::errc() || end != text.data() + i + 3) return false;
        out += static_cast<char>(value);
        i += 2;
    }
    // An empty kind is refused, so a lone "!" is unreadable.
    return !out.empty();
}

void AppendWaits(std::string& out, const PendingWork::Entry& entry) {
    // '@' opens the wait list and ',' separates the rest; CUIDs come before kinds, each in set
    // order.
    const char* separator = "@";
    for (const SGUID& cuid : entry.waitingFor) {
        out += separator;
        out += cuid.ToUtf8();
        separator = ",";
    }
    for (const std::string& kind : entry.waitingForKinds) {
        out += separator;
        out += kKindMark;
        out += EncodeKind(kind);
        separator = ",";
    }
}

bool ParseWaits(std::string_view text, PendingWork::Entry& out) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view wait = text.substr(0, comma);
        if (!wait.empty() && wait.front() == kKindMark) {
            std::string kind;
            if (!DecodeKind(wait.substr(1), kind)) return false;
            out.waitingForKinds.insert(kind);
        } else {
            SGUID cuid;
            if (!SGUID::TryParse(SWCharString::FromUtf8(wait), cuid) || cuid.IsNULL()) return false;
            out.waitingFor.insert(cuid);
        }
        // After a trailing comma the rest is empty and the loop ends.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& out) {
    // The whole text must be consumed, so "12x" and an empty text both fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Default objects come first by CUID, then built-ins by id, then the refresh word, separated by
// single spaces; built-in 12 waiting for kind k gives "#12@!k".
std::string PendingWork::Format() const {
    std::string out;
    auto separate = [&out] {
        if (!out.empty()) out += ' ';
    };
    for (const auto& [cuid, entry] : defaultObjects) {
        separate();
        out += cuid.ToUtf8() + "=" + std::to_string(entry.fromVersion);
        AppendWaits(out, entry);
    }
    for (const auto& [id, entry] : builtIns) {
        separate();
        out += "#" + std::to_string(id);
        AppendWaits(out, entry);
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
    // Reading with >> splits on any whitespace, so runs of spaces or newlines between words do no
    // harm.
    for (std::string word; words >> word;) {
        if (word == kRefreshWord) {
            work.relationsRefresh = true;
            continue;
        }
        const size_t at = word.find('@');
        const std::string_view head = std::string_view(word).substr(0, at);
        Entry entry;
        // A word without '@' has no waits; one that ends in '@', or whose wait list fails to
        // parse, is counted unreadable.
        const bool waitsRead = at == std::string::npos || (at + 1 < word.size() && ParseWaits(std::string_view(word).substr(at + 1), entry));
        if (!waitsRead) {
            ++bad;
            continue;
        }
        if (head.starts_with('#')) {
            entry.fromVersion = 0;  // built-in objects have no file version
            OBJECT_ID id = 0;
            // Id 0 is refused, as is a non-number such as "#x".
            if (ParseNumber(head.substr(1), id) && id != 0) work.AddBuiltIn(id, entry);
            else ++bad;
            continue;
        }
        const size_t equals = head.find('=');
        SGUID cuid;
        // The version must be at least kCreated, which keeps Merged's rule that kCreated is the
        // lowest version.
        if (equals == std::string_view::npos || !SGUID::TryParse(SWCharString::FromUtf8(head.substr(0, equals)), cuid) ||
            cuid.IsNULL() || !ParseNumber(head.substr(equals + 1), entry.fromVersion) || entry.fromVersion < kCreated) {
            ++bad;
            continue;
        }
        // A repeated CUID merges, so the same CUID at versions 3 and 1 gives one entry from
        // version 1.
        work.AddDefaultObject(cuid, entry);
    }
    if (unreadable) *unreadable = bad;
    return work;
}

// Collects only CUIDs; kinds are left out.
std::set<SGUID> PendingWork::WaitedFor() const {
    std::set<SGUID> cuids;
    for (const auto& [cuid, entry] : defaultObjects) cuids.insert(entry.waitingFor.begin(), entry.waitingFor.end());
    for (const auto& [id, entry] : builtIns) cuids.insert(entry.waitingFor.begin(), entry.waitingFor.end());
    return cuids;
}

void PendingWork::Split(const std::set<SGUID>& existing, PendingWork& due, PendingWork& waiting) const {
    // An entry that waits only for kinds is never due here, because its CUID set is empty; one
    // that also waits for CUIDs is due once any of them exists.
    auto isDue = [&existing](const Entry& entry) {
        return !entry.Waits() ||
               std::any_of(entry.waitingFor.begin(), entry.waitingFor.end(), [&](const SGUID& cuid) { return existing.count(cuid) != 0; });
    };
    // Assignment replaces an entry already in due or waiting under the same key instead of merging
    // with it.
    for (const auto& [cuid, entry] : defaultObjects) (isDue(entry) ? due : waiting).defaultObjects[cuid] = entry;
    for (const auto& [id, entry] : builtIns) (isDue(entry) ? due : waiting).builtIns[id] = entry;
    // The refresh request goes only to due, and due keeps its own flag.
    due.relationsRefresh = due.relationsRefresh || relationsRefresh;
}

// Works entry by entry through the Add methods, so shared keys follow Merged.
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
