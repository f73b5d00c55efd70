// Containment check for file names taken from plugin descriptors.
#include "pluginfilepath.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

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

// A plain name (one component, neither "." nor "..") of an entry in the
// canonical `base` that is not a symbolic link, or of no entry at all, is
// canonical as `base`/name: one status call instead of one or two for every
// component of the path. False leaves the name to the general resolution.
bool ResolvePlainName(const fs::path& base, const fs::path& relative, fs::path& full) {
    if (relative.has_parent_path() || relative == "." || relative == "..") return false;
    const fs::path candidate = base / relative;
    struct stat info;
    if (::lstat(candidate.c_str(), &info) == 0 ? S_ISLNK(info.st_mode) : errno != ENOENT) return false;
    full = candidate;
    return true;
}

}  // namespace

bool ResolvePluginFile(const SWCharString& directory, const SWCharString& name, SWCharString& resolved) {
    const fs::path relative(name.ToUtf8());
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;

    std::error_code error;
    const fs::path base = WithoutTrailingSeparator(fs::weakly_canonical(fs::path(directory.ToUtf8()), error));
    if (error) return false;
    fs::path full;
    if (!ResolvePlainName(base, relative, full)) {
        full = WithoutTrailingSeparator(fs::weakly_canonical(base / relative, error));
        if (error) return false;
    }
    if (!IsStrictlyBelow(base, full)) return false;

    resolved = SWCharString::FromUtf8(full.string());
    return true;
}
