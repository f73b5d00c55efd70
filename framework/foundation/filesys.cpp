// File system access over POSIX calls. Paths are UTF-16 inside the program and
// UTF-8 for the operating system.
#include "foundation/filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string Quoted(const SWCharString& path) { return "\"" + path.ToUtf8() + "\""; }

bool StatPath(const SWCharString& path, struct stat& info) { return ::stat(path.ToUtf8().c_str(), &info) == 0; }

// Appends the case-folded code points of `text` to `out`, so that patterns
// compare one character (not one UTF-16 unit) at a time.
void AppendFoldedCodePoints(std::u16string_view text, std::u32string& out) {
    const SWCharString folded = SWCharString(text).Folded();
    out.reserve(out.size() + folded.size());
    for (size_t i = 0; i < folded.size(); ++i) {
        char32_t c = folded[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < folded.size() && folded[i + 1] >= 0xDC00 && folded[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (folded[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
}

std::u32string FoldedCodePoints(std::u16string_view text) {
    std::u32string out;
    AppendFoldedCodePoints(text, out);
    return out;
}

// Folds a name as the directory gives it (UTF-8) into `out`, reusing its
// storage: listings fold every entry, and nearly every name is plain ASCII,
// which folds here without allocating. Other names take the full Unicode fold.
void FoldRawName(std::string_view raw, std::u32string& out) {
    out.clear();
    for (const char byte : raw) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80) {
            out.clear();
            AppendFoldedCodePoints(SWCharString::FromUtf8(raw), out);
            return;
        }
        out.push_back((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
}

// Greedy matching of folded texts that returns to the last '*' on a mismatch:
// linear in practice and never exponential.
bool MatchesFolded(std::u32string_view text, std::u32string_view pat) {
    size_t t = 0, p = 0;
    size_t starPos = std::u32string_view::npos, starText = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == U'?' || pat[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pat.size() && pat[p] == U'*') {
            starPos = p++;
            starText = t;
        } else if (starPos != std::u32string_view::npos) {
            p = starPos + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

bool IsDirectoryEntry(const struct dirent& entry, const SWCharString& directory, const SWCharString& name) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
    struct stat info;  // a link counts as what it points to
    return StatPath(MakePath(directory, name), info) && S_ISDIR(info.st_mode);
}

// Folded code points first (the order of CompareNoCase), then the exact name.
bool FoldedEntryLess(const SFoldedFileSysEntry& a, const SFoldedFileSysEntry& b) {
    const int folded = a.folded.compare(b.folded);  // one pass over the names, not two
    return folded != 0 ? folded < 0 : a.entry.name < b.entry.name;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit(entry, rawName)` for every entry of `directory` but "." and "..".
template <typename Visit>
void ForEachEntry(const SWCharString& directory, Visit visit) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.ToUtf8().c_str()));
    if (!dir) throw SFileSysException("Cannot list directory " + Quoted(directory) + ": " + ErrnoText(errno));
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) throw SFileSysException("Cannot read directory " + Quoted(directory) + ": " + ErrnoText(errno));
            return;
        }
        const std::string_view rawName = entry->d_name;
        if (rawName == "." || rawName == "..") continue;
        visit(*entry, rawName);
    }
}

}  // namespace

// ---- SFileSys ---------------------------------------------------------------------

bool SFileSys::MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
    return MatchesFolded(FoldedCodePoints(name), FoldedCodePoints(pattern));
}

void SFileSys::listing(const SWCharString& directory, const SWCharString& pattern, std::vector<SFileSysEntry>& out) {
    listing(directory, std::vector<SWCharString>{pattern}, out);
}

void SFileSys::listing(const SWCharString& directory, const std::vector<SWCharString>& patterns,
                       std::vector<SFileSysEntry>& out) {
    std::vector<std::u32string> foldedPatterns;
    for (const SWCharString& pattern : patterns) foldedPatterns.push_back(FoldedCodePoints(pattern));
    std::u32string foldedName;  // reused for every entry
    // Matches keep their folded names, so that sorting compares code points
    // instead of folding both names at every comparison; one list per pattern.
    std::vector<std::vector<SFoldedFileSysEntry>> found(patterns.size());
    ForEachEntry(directory, [&](const struct dirent& entry, std::string_view rawName) {
        FoldRawName(rawName, foldedName);
        std::optional<SFileSysEntry> listed;
        for (size_t i = 0; i < foldedPatterns.size(); ++i) {
            if (!MatchesFolded(foldedName, foldedPatterns[i])) continue;
            if (!listed) {
                SWCharString name = SWCharString::FromUtf8(rawName);
                const bool isDirectory = IsDirectoryEntry(entry, directory, name);
                listed = SFileSysEntry{std::move(name), isDirectory};
            }
            found[i].push_back(SFoldedFileSysEntry{foldedName, *listed});
        }
    });
    for (auto& matches : found) {
        std::sort(matches.begin(), matches.end(), FoldedEntryLess);
        out.reserve(out.size() + matches.size());
        for (auto& match : matches) out.push_back(std::move(match.entry));
    }
}

bool SFileSys::exists(const SWCharString& path) {
    struct stat info;
    return StatPath(path, info);
}

bool SFileSys::isDir(const SWCharString& path) {
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool SFileSys::isFile(const SWCharString& path) {
    struct stat info;
    return StatPath(path, info) && S_ISREG(info.st_mode);
}

SDateTime SFileSys::getLastModifiedTime(const SWCharString& path) {
    struct stat info;
    if (!StatPath(path, info))
        throw SFileSysException("Cannot read the modification time of " + Quoted(path) + ": " + ErrnoText(errno));
    return SDateTime(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
}

// ---- SDirectoryIndex ----------------------------------------------------------------

// Ordering by folded code points is the order of CompareNoCase, so the index
// keeps the order SFileSys::listing gives.
SDirectoryIndex::SDirectoryIndex(const SWCharString& directory) : m_directory(directory) {
    ForEachEntry(directory, [&](const struct dirent& entry, std::string_view rawName) {
        SFoldedFileSysEntry indexed;
        FoldRawName(rawName, indexed.folded);
        indexed.entry.name = SWCharString::FromUtf8(rawName);
        indexed.entry.isDirectory = IsDirectoryEntry(entry, directory, indexed.entry.name);
        m_entries.push_back(std::move(indexed));
    });
    std::sort(m_entries.begin(), m_entries.end(), FoldedEntryLess);
}

// Only names that start with the pattern's literal prefix (the text before its
// first wildcard) can match, and they lie side by side in the sorted entries.
void SDirectoryIndex::listing(const SWCharString& pattern, std::vector<SFileSysEntry>& out) const {
    const std::u32string foldedPattern = FoldedCodePoints(pattern);
    const std::u32string_view prefix = std::u32string_view(foldedPattern).substr(0, foldedPattern.find_first_of(U"*?"));
    auto candidate = std::lower_bound(m_entries.begin(), m_entries.end(), prefix,
                                      [](const SFoldedFileSysEntry& e, std::u32string_view key) { return std::u32string_view(e.folded) < key; });
    for (; candidate != m_entries.end() && std::u32string_view(candidate->folded).starts_with(prefix); ++candidate) {
        if (MatchesFolded(candidate->folded, foldedPattern)) out.push_back(candidate->entry);
    }
}

// ---- SFile ------------------------------------------------------------------------

int OpenRegularFile(const SWCharString& path, std::string& whyNot) {
    const int fd = ::open(path.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        whyNot = ErrnoText(errno);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) whyNot = ErrnoText(errno);
    else if (S_ISDIR(info.st_mode)) whyNot = ErrnoText(EISDIR);
    else if (!S_ISREG(info.st_mode)) whyNot = "it is not a regular file";
    else return fd;  // the non-blocking flag changes nothing for the reads of a regular file
    ::close(fd);
    return -1;
}

SFile::SFile(const SWCharString& path) { open(path); }

SFile::~SFile() { close(); }

void SFile::open(const SWCharString& path) {
    close();
    std::string whyNot;
    const int fd = OpenRegularFile(path, whyNot);
    if (fd < 0) throw SFileException("Cannot open file " + Quoted(path) + ": " + whyNot);
    m_fd = fd;
    m_path = path;
}

void SFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

uint64_t SFile::size() const {
    if (!isOpen()) throw SFileException("Cannot get the size of a file that is not open");
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        throw SFileException("Cannot get the size of file " + Quoted(m_path) + ": " + ErrnoText(errno));
    return static_cast<uint64_t>(info.st_size);
}

// Reads until `count` bytes are in or the file ends, so that a short count
// always means the end of the file.
size_t SFile::read(void* buffer, size_t count) {
    if (!isOpen()) throw SFileException("Cannot read from a file that is not open");
    auto* bytes = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(m_fd, bytes + total, count - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw SFileException("Cannot read file " + Quoted(m_path) + ": " + ErrnoText(errno));
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

// Sized by what the file holds now, with one byte more to see the end in the
// same read, but never beyond the limit: a sparse file that claims a terabyte
// costs one piece past the limit, not the terabyte. A file that grows
// meanwhile is read on in chunks.
std::string SFile::readAll(size_t limit) {
    if (!isOpen()) throw SFileException("Cannot read from a file that is not open");
    constexpr size_t Chunk = 64 * 1024;
    size_t expected = Chunk;
    struct stat info;
    if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
        const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
        if (position >= 0 && position <= info.st_size) expected = static_cast<size_t>(info.st_size - position) + 1;
    }
    const size_t pieceLimit = limit == SIZE_MAX ? limit : limit + 1;  // one byte more shows the file is too large
    std::string content;
    size_t wanted = std::min(expected, pieceLimit);
    for (;;) {
        const size_t used = content.size();
        content.resize(used + wanted);
        const size_t got = read(content.data() + used, wanted);
        content.resize(used + got);
        if (content.size() > limit)
            throw SFileException("File " + Quoted(m_path) + " is larger than the limit of " + std::to_string(limit) + " bytes");
        if (got < wanted) return content;
        wanted = std::min(Chunk, pieceLimit - content.size());
    }
}

SWCharString SFile::readString(size_t limit) {
    if (!isOpen()) throw SFileException("Cannot read from a file that is not open");
    if (::lseek(m_fd, 0, SEEK_SET) < 0)
        throw SFileException("Cannot read file " + Quoted(m_path) + ": " + ErrnoText(errno));
    return TextOf(readAll(limit));
}

SWCharString SFile::TextOf(std::string_view bytes) {
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (bytes.substr(0, ByteOrderMark.size()) == ByteOrderMark) bytes.remove_prefix(ByteOrderMark.size());
    return SWCharString::FromUtf8(bytes);
}

// ---- paths ------------------------------------------------------------------------

SWCharString MakePath(const SWCharString& directory, const SWCharString& name) {
    if (directory.empty()) return name;
    if (name.empty()) return directory;
    std::u16string_view dir = directory;
    std::u16string_view rest = name;
    while (dir.size() > 1 && dir.back() == u'/') dir.remove_suffix(1);
    while (!rest.empty() && rest.front() == u'/') rest.remove_prefix(1);
    SWCharString path(dir);
    if (path.back() != u'/') path.push_back(u'/');
    path += rest;
    return path;
}

void SplitPathEx(const SWCharString& path, SWCharString& directory, SWCharString& baseName, SWCharString& extension,
                 char16_t separator) {
    size_t cut = std::u16string_view::npos;
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == u'/' || path[i] == separator) {
            cut = i;
            break;
        }
    }
    const std::u16string_view whole = path;
    // The directory keeps no trailing separator, except when it is the root.
    directory = cut == std::u16string_view::npos ? SWCharString() : SWCharString(whole.substr(0, cut == 0 ? 1 : cut));
    const std::u16string_view name = cut == std::u16string_view::npos ? whole : whole.substr(cut + 1);
    // A leading dot starts a name, not an extension (".profile").
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0) {
        baseName = SWCharString(name);
        extension.clear();
    } else {
        baseName = SWCharString(name.substr(0, dot));
        extension = SWCharString(name.substr(dot));
    }
}

SWCharString CSharedLibrary::DllName2FileName(const SWCharString& name) {
    return SWCharString(u"lib") + name + SWCharString(u".so");
}
