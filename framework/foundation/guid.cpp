// Text form and creation of cluster-unique ids.
#include "foundation/guid.h"

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
constexpr int DigitBits = 6;
constexpr uint64_t DigitMask = (1u << DigitBits) - 1;
constexpr int FirstDigitLimit = 4;  // the first digit carries 2 bits: 'A'..'D'

// The value of every character below 128 as a digit; -1 outside the alphabet.
constexpr std::array<int8_t, 128> DigitTable = [] {
    std::array<int8_t, 128> table{};
    table.fill(-1);
    for (int digit = 0; digit < 64; ++digit) table[static_cast<unsigned char>(Alphabet[digit])] = static_cast<int8_t>(digit);
    return table;
}();

// The value of one digit, or -1 for a character outside the alphabet.
int DigitValue(char16_t c) { return c < DigitTable.size() ? DigitTable[c] : -1; }

// A 134-bit number in three parts; printing shifts it digit by digit.
struct Bits134 {
    uint8_t top = 0;
    uint64_t hi = 0;
    uint64_t lo = 0;

    int PopDigit() {
        const int digit = static_cast<int>(lo & DigitMask);
        lo = (lo >> DigitBits) | (hi << (64 - DigitBits));
        hi = (hi >> DigitBits) | (static_cast<uint64_t>(top) << (64 - DigitBits));
        top = static_cast<uint8_t>(top >> DigitBits);
        return digit;
    }
};

// The first two digits spell bits 133..126 (the first digit two bits only),
// the other 21 digits the 126 bits below, gathered in one 128-bit number.
bool Decode(std::u16string_view text, Bits134& out) {
    if (text.size() != SGUID::TextLength) return false;
    const int first = DigitValue(text[0]);
    const int second = DigitValue(text[1]);
    if (first < 0 || first >= FirstDigitLimit || second < 0) return false;
    __extension__ using Bits128 = unsigned __int128;
    Bits128 low = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit < 0) return false;
        low = (low << DigitBits) | static_cast<unsigned>(digit);
    }
    const unsigned high = (static_cast<unsigned>(first) << DigitBits) | static_cast<unsigned>(second);
    out.top = static_cast<uint8_t>(high >> 2);
    out.hi = (static_cast<uint64_t>(high & 3u) << 62) | static_cast<uint64_t>(low >> 64);
    out.lo = static_cast<uint64_t>(low);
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
