// Message formatting with %1, %2, ... placeholders (and the older %s / %d).
#pragma once

#include "foundation/wstring.h"

#include <string>
#include <vector>

// One argument of a message, already turned into text.
class SFormatArg {
public:
    SFormatArg(const std::string& s) : m_text(s) {}
    SFormatArg(const char* s) : m_text(s ? s : "") {}
    SFormatArg(const SWCharString& s) : m_text(s.ToUtf8()) {}
    SFormatArg(const std::u16string& s) : m_text(ToUtf8(s)) {}
    SFormatArg(bool b) : m_text(b ? "true" : "false") {}
    SFormatArg(int v) : m_text(std::to_string(v)) {}
    SFormatArg(unsigned v) : m_text(std::to_string(v)) {}
    SFormatArg(long v) : m_text(std::to_string(v)) {}
    SFormatArg(unsigned long v) : m_text(std::to_string(v)) {}
    SFormatArg(long long v) : m_text(std::to_string(v)) {}
    SFormatArg(unsigned long long v) : m_text(std::to_string(v)) {}
    SFormatArg(short v) : m_text(std::to_string(v)) {}
    SFormatArg(unsigned short v) : m_text(std::to_string(v)) {}
    SFormatArg(double v);
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Replaces %1..%9 by the numbered argument; %s and %d take the arguments in
// order; %% is a literal percent sign. Placeholders without an argument are kept.
std::string SFormatV(const std::string& format, const std::vector<SFormatArg>& args);

// A source file path as reports show it: relative to the source tree, without
// the "../" steps that out-of-tree builds put in front of it.
constexpr const char* SourceFileName(const char* path) {
    if (path == nullptr) return "";
    while (true) {
        if (path[0] == '.' && path[1] == '.' && path[2] == '/') path += 3;
        else if (path[0] == '.' && path[1] == '/') path += 2;
        else return path;
    }
}

template <typename... Args>
std::string SFormat(const std::string& format, const Args&... args) {
    return SFormatV(format, std::vector<SFormatArg>{SFormatArg(args)...});
}
