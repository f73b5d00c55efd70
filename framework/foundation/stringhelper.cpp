// Base64 text form of binary file contents.
#include "foundation/stringhelper.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character in Alphabet; -1 for anything else, '=' included.
int DigitValue(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return 26 + (c - u'a');
    if (c >= u'0' && c <= u'9') return 52 + (c - u'0');
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

}  // namespace

namespace SStringHelper {

SWCharString toString(const std::string& bytes) {
    std::u16string text;
    // Every started 3-byte group becomes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t available = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Missing bytes of the last group count as zero, so the first byte still sits in bits
            // 23..16.
            const uint32_t byte = k < available ? static_cast<unsigned char>(bytes[i + k]) : 0;
            group = (group << 8) | byte;
        }
        for (size_t k = 0; k < 4; ++k) {
            // One byte 0x4D gives group 0x4D0000; digits 0 and 1 are 'T' and 'Q', digits 2 and 3
            // are '=', so "TQ==".
            const bool padding = k > available;  // n bytes fill n + 1 digits
            text.push_back(padding ? u'=' : static_cast<char16_t>(Alphabet[(group >> (18 - 6 * k)) & 0x3F]));
        }
    }
    return SWCharString(std::move(text));
}

// Refuses text that is not a whole number of 4-digit groups, holds characters
// outside the alphabet, or has '=' anywhere but at the end of the last group.
bool fromString(const SWCharString& text, std::string& bytes) {
    // Empty text passes and yields no bytes.
    if (text.size() % 4 != 0) return false;
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool lastGroup = i + 4 == text.size();
        size_t padding = 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char16_t c = text[i + k];
            int value = 0;
            // '=' counts only in places 2 and 3 of the last group and adds zero bits; a digit
            // after it fails the padding check below.
            if (c == u'=' && lastGroup && k >= 2) {
                ++padding;
            } else {
                value = DigitValue(c);
                if (value < 0 || padding > 0) return false;
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        // Each '=' drops one byte from the group's three, so "TQ==" gives back one byte.
        for (size_t k = 0; k < 3 - padding; ++k) decoded.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    }
    // The output is written only on success, so refused text leaves the caller's bytes unchanged.
    bytes = std::move(decoded);
    return true;
}

}  // namespace SStringHelper
