// Wide (UTF-16) strings of the foundation library and their case-insensitive variants.
#pragma once

#include <compare>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A UTF-16 string. Comparison is case-sensitive; SWCharStringCI and the
// case-insensitive comparators below serve property names, kinds and ProgIDs.
class SWCharString : public std::u16string {
public:
    using std::u16string::u16string;
    SWCharString() = default;
    SWCharString(const std::u16string& s) : std::u16string(s) {}
    SWCharString(std::u16string&& s) : std::u16string(std::move(s)) {}
    SWCharString(std::u16string_view s) : std::u16string(s) {}
    // Narrow text is taken as UTF-8 (plain ASCII in almost every use).
    SWCharString(const char* utf8);
    SWCharString(const std::string& utf8);

    static SWCharString FromUtf8(std::string_view utf8);
    std::string ToUtf8() const;

    static SWCharString FromInt(int64_t value);
    static SWCharString FromUInt(uint64_t value);

    // Strict decimal conversions: optional sign, digits only, no blanks, in range.
    bool ToInt32(int32_t& out) const;
    bool ToInt64(int64_t& out) const;
    // Locale-neutral real number ('.' as decimal point), the whole text must convert.
    bool ToDouble(double& out) const;

    // Copy without leading and trailing white space.
    SWCharString Trimmed() const;
    bool EqualsNoCase(std::u16string_view other) const;
    SWCharString Folded() const;  // case-folded copy, for keys and comparisons
};

// The part of `text` without leading and trailing white space (space, tab, CR, LF).
std::u16string_view TrimmedView(std::u16string_view text);

// Case-insensitive three-way comparison of UTF-16 texts (simple Unicode case folding).
int CompareNoCase(std::u16string_view a, std::u16string_view b);

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return CompareNoCase(a, b) < 0; }
};

// Compares folded UTF-16 texts in code-point order (the order CompareNoCase gives).
int CompareFoldedUtf16(std::u16string_view a, std::u16string_view b);

// A string that keeps its text as given but compares, orders and tests equality
// without regard to case. The folded text is computed once, at construction, so
// that map lookups and set inserts compare plain code units. Both texts are
// immutable and shared between copies: a copy costs one reference count, which
// lets query answers hand out thousands of keys without copying their texts.
class SWCharStringCI {
public:
    SWCharStringCI() = default;
    SWCharStringCI(SWCharString s);
    // The same key, with texts kept for the rest of the process in a table shared
    // by all: its copies count no references, so threads that copy the same keys
    // do not contend for them. Only for bounded vocabularies (registered ProgIDs),
    // since the table never shrinks.
    static SWCharStringCI Interned(const SWCharString& s);
    SWCharStringCI(const char* utf8) : SWCharStringCI(SWCharString(utf8)) {}
    SWCharStringCI(const char16_t* s) : SWCharStringCI(SWCharString(s)) {}
    const SWCharString& str() const { return m_texts ? m_texts->text : Empty().text; }
    const std::u16string& folded() const { return m_texts ? m_texts->folded : Empty().folded; }
    operator const SWCharString&() const { return str(); }
    bool empty() const { return !m_texts; }
    friend bool operator==(const SWCharStringCI& a, const SWCharStringCI& b) {
        return a.m_texts == b.m_texts || a.folded() == b.folded();
    }
    friend bool operator<(const SWCharStringCI& a, const SWCharStringCI& b) {
        return a.m_texts != b.m_texts && CompareFoldedUtf16(a.folded(), b.folded()) < 0;
    }
    friend bool operator!=(const SWCharStringCI& a, const SWCharStringCI& b) { return !(a == b); }

private:
    struct Texts {
        SWCharString text;
        std::u16string folded;
    };
    static const Texts& Empty();
    explicit SWCharStringCI(std::shared_ptr<const Texts> texts) : m_texts(std::move(texts)) {}

    std::shared_ptr<const Texts> m_texts;  // null for the empty text
};

// A case-folded text used to look up SWCharStringCI keys without building one
// (maps whose comparator is std::less<>).
struct FoldedView {
    std::u16string_view folded;
};
// Folds `text` into `out` (replacing its content; reuses its capacity).
void FoldInto(std::u16string_view text, std::u16string& out);
inline bool operator<(const SWCharStringCI& a, FoldedView b) { return CompareFoldedUtf16(a.folded(), b.folded) < 0; }
inline bool operator<(FoldedView a, const SWCharStringCI& b) { return CompareFoldedUtf16(a.folded, b.folded()) < 0; }

// Map keys: SMapString compares with regard to case, SMapStringCaseInsensitive without.
using SMapString = SWCharString;
using SMapStringCaseInsensitive = SWCharStringCI;

// Narrow helpers for messages and output.
std::string ToUtf8(std::u16string_view s);
SWCharString FromUtf8(std::string_view s);
