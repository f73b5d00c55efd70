// UTF-16 strings: UTF-8 conversion, strict number conversion and case folding.
#include "foundation/wstring.h"

#include <algorithm>
#include <unicode/uchar.h>

#include <charconv>
#include <mutex>
#include <unordered_map>
#include <cmath>
#include <system_error>

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `pos` and advances past it. An ill-formed
// sequence yields U+FFFD and consumes only its longest well-formed prefix (at
// least one byte), so the next valid character is never swallowed.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80) return lead;

    size_t length;
    char32_t c;
    unsigned char lowSecond = 0x80, highSecond = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) lowSecond = 0xA0;   // no overlong forms
        if (lead == 0xED) highSecond = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) lowSecond = 0x90;   // no overlong forms
        if (lead == 0xF4) highSecond = 0x8F;  // nothing above U+10FFFF
    } else {
        return ReplacementChar;
    }

    for (size_t i = 1; i < length; ++i) {
        if (pos >= s.size()) return ReplacementChar;
        const auto b = static_cast<unsigned char>(s[pos]);
        const bool inRange = i == 1 ? (b >= lowSecond && b <= highSecond) : IsContinuation(b);
        if (!inRange) return ReplacementChar;
        c = (c << 6) | (b & 0x3F);
        ++pos;
    }
    return c;
}

// Reads the code point at `pos` and advances past it; an unpaired surrogate
// stands for itself.
char32_t NextCodePoint(std::u16string_view s, size_t& pos) {
    const char32_t c = s[pos++];
    if (IsHighSurrogate(c) && pos < s.size() && IsLowSurrogate(s[pos])) {
        const char32_t low = s[pos++];
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    return c;
}

char32_t FoldCodePoint(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// The text as plain ASCII, or nothing when it holds any other character.
std::optional<std::string> AsciiOnly(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        if (c >= 0x80) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Strict decimal integer: optional sign, at least one digit, nothing else.
template <typename Int>
bool ParseDecimal(std::u16string_view text, Int& out) {
    auto ascii = AsciiOnly(text);
    if (!ascii || ascii->empty()) return false;
    std::string_view digits = *ascii;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // from_chars takes a '-' but no '+'; keep the sign attached for the range check.
    const char* first = negative ? digits.data() - 1 : digits.data();
    const char* last = digits.data() + digits.size();
    Int value{};
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last) return false;
    out = value;
    return true;
}

bool IsXmlWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

SWCharString::SWCharString(const char* utf8) : SWCharString(FromUtf8(utf8 ? std::string_view(utf8) : std::string_view())) {}

SWCharString::SWCharString(const std::string& utf8) : SWCharString(FromUtf8(utf8)) {}

SWCharString SWCharString::FromUtf8(std::string_view utf8) {
    // Plain ASCII (almost every text here) widens unit by unit without decoding.
    size_t ascii = 0;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
    std::u16string out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(ascii));
    if (ascii == utf8.size()) return SWCharString(std::move(out));
    out.reserve(utf8.size());
    size_t pos = ascii;
    while (pos < utf8.size()) AppendUtf16(out, DecodeUtf8(utf8, pos));
    return SWCharString(std::move(out));
}

std::string SWCharString::ToUtf8() const { return ::ToUtf8(*this); }

SWCharString SWCharString::FromInt(int64_t value) { return SWCharString(std::to_string(value)); }

SWCharString SWCharString::FromUInt(uint64_t value) { return SWCharString(std::to_string(value)); }

bool SWCharString::ToInt32(int32_t& out) const { return ParseDecimal(*this, out); }

bool SWCharString::ToInt64(int64_t& out) const { return ParseDecimal(*this, out); }

bool SWCharString::ToDouble(double& out) const {
    auto ascii = AsciiOnly(*this);
    if (!ascii || ascii->empty()) return false;
    std::string_view text = *ascii;
    // from_chars takes no '+'; allow one, but not in front of another sign.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    // "inf" and "nan" are not numbers a descriptor can mean.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

std::u16string_view TrimmedView(std::u16string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsXmlWhiteSpace(text[first])) ++first;
    while (last > first && IsXmlWhiteSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

SWCharString SWCharString::Trimmed() const { return SWCharString(TrimmedView(*this)); }

bool SWCharString::EqualsNoCase(std::u16string_view other) const { return CompareNoCase(*this, other) == 0; }

SWCharString SWCharString::Folded() const {
    std::u16string out;
    FoldInto(*this, out);
    return SWCharString(std::move(out));
}

SWCharStringCI::SWCharStringCI(SWCharString s) {
    if (s.empty()) return;
    std::u16string folded = s.Folded();
    m_texts = std::make_shared<const Texts>(Texts{std::move(s), std::move(folded)});
}

SWCharStringCI SWCharStringCI::Interned(const SWCharString& s) {
    if (s.empty()) return SWCharStringCI();
    static std::mutex lock;
    static std::unordered_map<std::u16string, Texts>* table = new std::unordered_map<std::u16string, Texts>;  // never freed
    std::lock_guard<std::mutex> guard(lock);
    auto [it, added] = table->try_emplace(s);
    if (added) it->second = Texts{s, s.Folded()};
    // No control block: the texts outlive every copy, so nothing is counted.
    return SWCharStringCI(std::shared_ptr<const Texts>(std::shared_ptr<const Texts>(), &it->second));
}

const SWCharStringCI::Texts& SWCharStringCI::Empty() {
    static const Texts empty;
    return empty;
}

void FoldInto(std::u16string_view text, std::u16string& out) {
    // ASCII folds unit by unit in place; the first other character switches to
    // code-point folding for the rest (folding may change the length there).
    out.resize(text.size());
    size_t pos = 0;
    for (; pos < text.size() && text[pos] < 0x80; ++pos) {
        const char16_t c = text[pos];
        out[pos] = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
    if (pos == text.size()) return;
    out.resize(pos);
    while (pos < text.size()) AppendUtf16(out, FoldCodePoint(NextCodePoint(text, pos)));
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = FoldCodePoint(NextCodePoint(a, i));
        const char32_t cb = FoldCodePoint(NextCodePoint(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int CompareFoldedUtf16(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // Code-unit order differs from code-point order only where surrogates
        // meet U+E000..U+FFFF: move the surrogates above that range.
        auto rank = [](char16_t u) -> uint32_t {
            if (u >= 0xE000) return u - 0x800u;
            if (u >= 0xD800) return u + 0x2000u;
            return u;
        };
        return rank(a[i]) < rank(b[i]) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = NextCodePoint(s, pos);
        if (IsHighSurrogate(c) || IsLowSurrogate(c)) c = ReplacementChar;  // unpaired
        AppendUtf8(out, c);
    }
    return out;
}

SWCharString FromUtf8(std::string_view s) { return SWCharString::FromUtf8(s); }
