// Cluster-unique ids (CUIDs), GUIDs and RUIDs.
#pragma once

#include "foundation/wstring.h"

#include <array>
#include <cstdint>
#include <functional>

// A cluster-unique id. Its text form is 23 digits of the 64-character alphabet
// "A-Z a-z 0-9 _ ." (in that order, 'A' = 0), read as one big-endian number:
// the first digit carries 2 bits ('A'..'D'), each further digit 6 bits, 134 bits
// in all. The id keeps all 134 bits, so printing gives back exactly the text
// that was parsed. Parsing refuses any other text (wrong length, a character
// outside the alphabet, a first character after 'D').
// The text of all 'A's is the null id; the null id prints as empty text.
// New ids (Create) are a marker byte 1 followed by 128 random bits: the text
// starts with 'A' and a second character in 'Q'..'f', the form of the ids the
// server's descriptor files carry.
class SGUID {
public:
    static constexpr size_t TextLength = 23;

    SGUID() = default;  // the null id
    // Parses the text form; throws std::invalid_argument for invalid text.
    explicit SGUID(std::u16string_view text);
    explicit SGUID(const char* text);

    static bool TryParse(std::u16string_view text, SGUID& out);
    static bool IsValidText(std::u16string_view text);
    static SGUID Create();  // a new random id, never null

    SWCharString ToString() const;  // empty text for the null id
    std::string ToUtf8() const { return ToString().ToUtf8(); }
    bool IsNULL() const { return m_top == 0 && m_hi == 0 && m_lo == 0; }

    friend bool operator==(const SGUID& a, const SGUID& b) {
        return a.m_top == b.m_top && a.m_hi == b.m_hi && a.m_lo == b.m_lo;
    }
    friend bool operator!=(const SGUID& a, const SGUID& b) { return !(a == b); }
    friend bool operator<(const SGUID& a, const SGUID& b) {
        if (a.m_top != b.m_top) return a.m_top < b.m_top;
        return a.m_hi != b.m_hi ? a.m_hi < b.m_hi : a.m_lo < b.m_lo;
    }

    // The number in three parts: bits 133..128, 127..64 and 63..0.
    uint8_t Top() const { return m_top; }
    uint64_t High() const { return m_hi; }
    uint64_t Low() const { return m_lo; }

private:
    uint8_t m_top = 0;
    uint64_t m_hi = 0;
    uint64_t m_lo = 0;
};

template <>
struct std::hash<SGUID> {
    size_t operator()(const SGUID& g) const noexcept {
        return std::hash<uint64_t>()((g.High() * 31 + g.Low()) * 31 + g.Top());
    }
};
