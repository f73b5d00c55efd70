/*
 * Finds the descriptor files of a plugin directory by their name suffix, reads each one whole, and
 * pulls property values out of it with regular expressions rather than an XML parser.
 * ScanDescriptorText tracks how deeply property bags nest. It keeps the first SI_CUID, SI_NAME and
 * SI_PLUGIN_KIND of the outermost bag and puts every other non-empty property value into
 * references. ScanDescriptorFiles then sorts the results by case-folded name.
 */
#include "descriptorscan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace deployhost {
namespace {

// The cast through unsigned char keeps bytes above 127 valid arguments to std::tolower.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Suffixes are matched on the lower-cased name, so "A_PIN.XML" is a Plugin; a name that matches
// none of them is not a descriptor.
std::optional<DescriptorKind> KindOf(const std::string& name) {
    const std::string lower = Lower(name);
    if (EndsWith(lower, "_pin.xml"))
        return DescriptorKind::Plugin;
    if (EndsWith(lower, "_dfo.xml"))
        return DescriptorKind::DefaultObject;
    if (EndsWith(lower, "_idx.xml"))
        return DescriptorKind::IndexObject;
    if (EndsWith(lower, ".pin"))
        return DescriptorKind::LegacyPlugin;
    return std::nullopt;
}

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    // Text of only spaces, tabs and line ends trims to empty, and the caller then skips it.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The few entities a descriptor value is likely to carry.
std::string Unescape(std::string text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // &amp; is replaced last, so "&amp;lt;" becomes the text "&lt;" and not "<". Each search
    // resumes one past the spot just replaced.
    for (const auto& [entity, plain] : entities)
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), plain);
    return text;
}

std::string Attribute(const std::string& attributes, const std::string& name) {
    std::smatch match;
    // The name goes into the pattern as it stands and is matched case-insensitively after a word
    // boundary. The first match wins, and an absent attribute gives an empty string.
    std::regex pattern("\\b" + name + "\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
    return std::regex_search(attributes, match, pattern) ? Unescape(match[1].str()) : std::string();
}

}  // namespace

DescriptorFile ScanDescriptorText(const std::string& fileName, DescriptorKind kind, const std::string& text) {
    DescriptorFile file;
    file.name = fileName;
    file.kind = kind;
    // Tags of bags and properties, with the text of a property up to its end tag.
    static const std::regex tag(R"(<(/?)(propertybag|property)\b([^>]*?)(/?)>(?:([^<]*)</property\s*>)?)", std::regex::icase);
    int depth = 0;  // 1 inside the object's own bag
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // Group 1 is the closing slash, 2 the tag name, 3 the attributes, 4 a self-closing slash
        // and 5 a property's text, which matches only when no other tag comes before </property>.
        const bool closing = m[1].length() > 0;
        const bool isBag = Lower(m[2].str()) == "propertybag";
        const bool selfClosing = m[4].length() > 0;
        if (isBag) {
            if (closing)
                depth = std::max(0, depth - 1);
            else if (!selfClosing)
                ++depth;
            continue;
        }
        // A property whose text holds another tag leaves group 5 unmatched and is skipped, as is
        // one with an empty value.
        if (closing || !m[5].matched)
            continue;
        const std::string name = Attribute(m[3].str(), "name");
        const std::string value = Trim(Unescape(m[5].str()));
        if (value.empty())
            continue;
        const std::string upper = Lower(name);
        // Only the first of each name at depth 1 is kept; a second SI_CUID, or one in a nested
        // bag, lands in references.
        if (depth == 1 && upper == "si_cuid" && file.cuid.empty())
            file.cuid = value;
        else if (depth == 1 && upper == "si_name" && file.objectName.empty())
            file.objectName = value;
        else if (depth == 1 && upper == "si_plugin_kind" && file.kindName.empty())
            file.kindName = value;
        else
            file.references.push_back(value);
    }
    return file;
}

std::vector<DescriptorFile> ScanDescriptorFiles(const std::string& directory) {
    std::vector<DescriptorFile> files;
    std::error_code error;
    // With the error_code overload, an unreadable directory yields no files rather than an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (!entry.is_regular_file(error))
            continue;
        const std::string name = entry.path().filename().string();
        std::optional<DescriptorKind> kind = KindOf(name);
        if (!kind)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        DescriptorFile file = ScanDescriptorText(name, *kind, text.str());
        // The kind was found on the lower-cased name, but the ".xml" test uses the name as
        // written, so "Foo_PIN.XML" is a Plugin with refusedExtension set.
        file.refusedExtension = *kind == DescriptorKind::Plugin && !EndsWith(name, ".xml");
        files.push_back(std::move(file));
    }
    // The module lists files without regard to case, ties in byte order.
    std::sort(files.begin(), files.end(), [](const DescriptorFile& a, const DescriptorFile& b) {
        const std::string la = Lower(a.name), lb = Lower(b.name);
        // Names equal in lower case fall back to byte order: "A_pin.xml" sorts before "a_pin.xml",
        // and both sort before "b.pin".
        return la != lb ? la < lb : a.name < b.name;
    });
    return files;
}

}  // namespace deployhost
