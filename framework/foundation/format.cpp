// Message formatting with numbered and sequential placeholders.
#include "foundation/format.h"

#include <charconv>

SFormatArg::SFormatArg(double v) {
    // The shortest text that reads back as the same value.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    m_text.assign(buffer, result.ptr);
}

std::string SFormatV(const std::string& format, const std::vector<SFormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t nextSequential = 0;  // the argument the next %s / %d takes
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        const char marker = format[i + 1];
        if (marker == '%') {
            out.push_back('%');
            ++i;
        } else if (marker >= '1' && marker <= '9') {
            const size_t index = static_cast<size_t>(marker - '1');
            if (index < args.size()) out += args[index].text();
            else out.append(format, i, 2);  // no such argument: keep the placeholder
            ++i;
        } else if (marker == 's' || marker == 'd') {
            if (nextSequential < args.size()) out += args[nextSequential++].text();
            else out.append(format, i, 2);
            ++i;
        } else {
            out.push_back('%');  // not a placeholder: the '%' stays as written
        }
    }
    return out;
}
