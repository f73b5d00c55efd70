// Text form and creation of cluster-unique ids.
#include "foundation/guid.h"

#include <random>
#include <stdexcept>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
constexpr int DigitBits = 6;
constexpr uint64_t DigitMask = (1u << DigitBits) - 1;
constexpr int FirstDigitLimit = 4;  // the first digit carries 2 bits: 'A'..'D'

// The value of one digit, or -1 for a character outside the alphabet.
int DigitValue(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return 26 + (c - u'a');
    if (c >= u'0' && c <= u'9') return 52 + (c - u'0');
    if (c == u'_') return 62;
    if (c == u'.') return 63;
    return -1;
}

// A 134-bit number in three parts, shifted digit by digit.
struct Bits134 {
    uint8_t top = 0;
    uint64_t hi = 0;
    uint64_t lo = 0;

    void PushDigit(int digit) {
        top = static_cast<uint8_t>((top << DigitBits) | (hi >> (64 - DigitBits)));
        hi = (hi << DigitBits) | (lo >> (64 - DigitBits));
        lo = (lo << DigitBits) | static_cast<uint64_t>(digit);
    }
    int PopDigit() {
        const int digit = static_cast<int>(lo & DigitMask);
        lo = (lo >> DigitBits) | (hi << (64 - DigitBits));
        hi = (hi >> DigitBits) | (static_cast<uint64_t>(top) << (64 - DigitBits));
        top = static_cast<uint8_t>(top >> DigitBits);
        return digit;
    }
};

bool Decode(std::u16string_view text, Bits134& out) {
    if (text.size() != SGUID::TextLength) return false;
    Bits134 bits;
    for (size_t i = 0; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit < 0 || (i == 0 && digit >= FirstDigitLimit)) return false;
        bits.PushDigit(digit);
    }
    out = bits;
    return true;
}

std::mt19937_64& RandomEngine() {
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seeds{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seeds);
    }();
    return engine;
}

}  // namespace

SGUID::SGUID(std::u16string_view text) {
    if (!TryParse(text, *this)) throw std::invalid_argument("Invalid CUID text: \"" + ::ToUtf8(text) + "\"");
}

SGUID::SGUID(const char* text) {
    if (text == nullptr) throw std::invalid_argument("Invalid CUID text: null pointer");
    const SWCharString wide(text);
    if (!TryParse(wide, *this)) throw std::invalid_argument("Invalid CUID text: \"" + std::string(text) + "\"");
}

bool SGUID::TryParse(std::u16string_view text, SGUID& out) {
    Bits134 bits;
    if (!Decode(text, bits)) return false;
    out.m_top = bits.top;
    out.m_hi = bits.hi;
    out.m_lo = bits.lo;
    return true;
}

bool SGUID::IsValidText(std::u16string_view text) {
    Bits134 ignored;
    return Decode(text, ignored);
}

SGUID SGUID::Create() {
    // A marker byte 1, 128 random bits, then two zero bits to fill the last digit.
    const uint64_t randomHi = RandomEngine()();
    const uint64_t randomLo = RandomEngine()();
    SGUID id;
    id.m_top = static_cast<uint8_t>(0x4 | (randomHi >> 62));
    id.m_hi = (randomHi << 2) | (randomLo >> 62);
    id.m_lo = randomLo << 2;
    return id;
}

SWCharString SGUID::ToString() const {
    if (IsNULL()) return {};
    Bits134 bits{m_top, m_hi, m_lo};
    std::u16string text(TextLength, u'A');
    for (size_t i = TextLength; i-- > 0;) text[i] = static_cast<char16_t>(Alphabet[bits.PopDigit()]);
    return SWCharString(std::move(text));
}
