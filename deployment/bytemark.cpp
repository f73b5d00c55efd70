/*
 * Reports a document whose byte-order mark and XML declaration name different encodings.
 * ByteOrderMarkContradiction tries each entry of kMarks against the start of the bytes. On the
 * first match it passes the rest of the bytes to DeclarationText, which reads the declaration one
 * character at a time at the mark's width, then to DeclaredEncoding, which extracts the encoding
 * value, and finally to Agrees, which compares the names without regard to case. A missing
 * declaration or encoding name counts as agreement.
 */
#include "bytemark.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

struct Mark {
    std::string_view bytes;
    const char* encoding;
    int width;       // bytes per character of the declaration
    int lowByte;     // where the character's byte sits within it
};

constexpr Mark kMarks[] = {
    {"\xEF\xBB\xBF", "UTF-8", 1, 0},
    {"\xFE\xFF", "UTF-16", 2, 1},  // big-endian
    {"\xFF\xFE", "UTF-16", 2, 0},  // little-endian
};

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The declaration's characters as ASCII, up to its end ("?>"); a character
// outside ASCII ends it too.
std::string DeclarationText(std::string_view body, const Mark& mark) {
    std::string text;
    // A UTF-16 little-endian declaration arrives as pairs (character, zero) with lowByte 0, and a
    // big-endian one as (zero, character) with lowByte 1. Reading stops at a nonzero byte outside
    // lowByte, at a non-ASCII byte, at "?>", or after 512 characters.
    for (size_t i = 0; i + mark.width <= body.size() && text.size() < 512; i += mark.width) {
        for (int b = 0; b < mark.width; ++b)
            if (b != mark.lowByte && body[i + b] != 0) return text;
        const char c = body[i + mark.lowByte];
        if (static_cast<unsigned char>(c) > 0x7F) return text;
        text.push_back(c);
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "?>") == 0) break;
    }
    return text;
}

// The value of `encoding="..."` in an XML declaration; empty when it names none.
std::string DeclaredEncoding(const std::string& declaration) {
    if (declaration.rfind("<?xml", 0) != 0) return {};
    size_t at = declaration.find("encoding");
    if (at == std::string::npos) return {};
    at = declaration.find_first_not_of(" \t\r\n", at + 8);
    if (at == std::string::npos || declaration[at] != '=') return {};
    at = declaration.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string::npos) return {};
    return declaration.substr(at + 1, end - at - 1);
}

bool Agrees(const Mark& mark, const std::string& declared) {
    const std::string name = Upper(declared);
    if (std::string_view(mark.encoding) == "UTF-8") return name == "UTF-8" || name == "UTF8";
    // A UTF-16 mark also accepts the one endian-specific name that matches its byte order, so a
    // little-endian mark declared "UTF-16BE" is reported.
    return name == "UTF-16" || name == "UTF16" || name == (mark.lowByte == 1 ? "UTF-16BE" : "UTF-16LE");
}

}  // namespace

std::optional<std::string> ByteOrderMarkContradiction(const char* head, size_t length) {
    const std::string_view bytes(head, length);
    for (const Mark& mark : kMarks) {
        if (bytes.substr(0, mark.bytes.size()) != mark.bytes) continue;
        const std::string_view body = bytes.substr(mark.bytes.size());
        // Two zero bytes after the two-byte mark are taken as a UTF-32 mark, which this check does
        // not judge.
        if (mark.width == 2 && body.substr(0, 2) == std::string_view("\0\0", 2)) return std::nullopt;  // a UTF-32 mark
        const std::string declared = DeclaredEncoding(DeclarationText(body, mark));
        if (declared.empty() || Agrees(mark, declared)) return std::nullopt;
        return std::string("the byte-order mark says ") + mark.encoding + " but the XML declaration says " + declared;
    }
    return std::nullopt;
}
