// Containment check for file names taken from plugin descriptors.
#include "pluginfilepath.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The path without a trailing empty component ("/a/b/" -> "/a/b").
fs::path WithoutTrailingSeparator(fs::path p) {
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// True when `inner` has every component of `outer` as its leading components
// and at least one more.
bool IsStrictlyBelow(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

}  // namespace

bool ResolvePluginFile(const SWCharString& directory, const SWCharString& name, SWCharString& resolved) {
    const fs::path relative(name.ToUtf8());
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;

    std::error_code error;
    const fs::path base = WithoutTrailingSeparator(fs::weakly_canonical(fs::path(directory.ToUtf8()), error));
    if (error) return false;
    const fs::path full = WithoutTrailingSeparator(fs::weakly_canonical(base / relative, error));
    if (error) return false;
    if (!IsStrictlyBelow(base, full)) return false;

    resolved = SWCharString::FromUtf8(full.string());
    return true;
}
