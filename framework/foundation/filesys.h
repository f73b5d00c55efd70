// File system access of the foundation library. Paths are wide strings (UTF-16)
// and converted to UTF-8 for the operating system.
#pragma once

#include "foundation/datetime.h"
#include "foundation/wstring.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class SFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SFileSysException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SFileSysEntry {
    SWCharString name;  // the entry's name, without directory
    bool isDirectory = false;
};

// An entry with its name as case-folded code points: the sort and search key
// of listings and of the directory index.
struct SFoldedFileSysEntry {
    std::u32string folded;
    SFileSysEntry entry;
};

class SFileSys {
public:
    // Appends the entries of `directory` whose names match `pattern` ('*' any run,
    // '?' one character, compared without regard to case), sorted by name
    // (case-insensitively, then exactly) so listings are reproducible.
    // Throws SFileSysException when the directory cannot be read.
    static void listing(const SWCharString& directory, const SWCharString& pattern, std::vector<SFileSysEntry>& out);
    // The listings of several patterns, one after the other, as that many calls
    // give them, from one reading of the directory.
    static void listing(const SWCharString& directory, const std::vector<SWCharString>& patterns,
                        std::vector<SFileSysEntry>& out);
    static bool exists(const SWCharString& path);
    static bool isDir(const SWCharString& path);
    static bool isFile(const SWCharString& path);
    // Throws SFileSysException when the path cannot be examined.
    static SDateTime getLastModifiedTime(const SWCharString& path);
    static bool MatchesPattern(std::u16string_view name, std::u16string_view pattern);
};

// The entries of one directory, read once, for answering many listings of it
// without reading or scanning the whole directory again. A listing gives exactly
// what SFileSys::listing gives for the same pattern at the time the index was
// built; changes made to the directory afterwards are not seen.
class SDirectoryIndex {
public:
    // Reads `directory`; throws SFileSysException when it cannot be read.
    explicit SDirectoryIndex(const SWCharString& directory);

    const SWCharString& directory() const { return m_directory; }
    // Appends the entries whose names match `pattern`, in the order of SFileSys::listing.
    void listing(const SWCharString& pattern, std::vector<SFileSysEntry>& out) const;

private:
    SWCharString m_directory;
    std::vector<SFoldedFileSysEntry> m_entries;  // sorted by folded name, then exactly by name
};

// A file opened for reading.
// Opens a regular file for reading and returns its descriptor, or -1 with the
// reason in `whyNot`. The open never blocks: a FIFO, a device or a socket that
// happens to carry a plugin file's name is refused on the opened descriptor,
// not waited on; a directory is refused too.
int OpenRegularFile(const SWCharString& path, std::string& whyNot);

class SFile {
public:
    SFile() = default;
    explicit SFile(const SWCharString& path);  // opens; throws SFileException
    ~SFile();
    SFile(const SFile&) = delete;
    SFile& operator=(const SFile&) = delete;

    void open(const SWCharString& path);  // throws SFileException
    void close();
    bool isOpen() const { return m_fd >= 0; }
    uint64_t size() const;                       // throws SFileException
    size_t read(void* buffer, size_t count);     // bytes read; throws SFileException
    // The rest of the file as bytes; throws SFileException when it holds more
    // than `limit` bytes (read in pieces, never sized by what the file claims).
    std::string readAll(size_t limit = SIZE_MAX);
    SWCharString readString(size_t limit = SIZE_MAX);  // the whole file as UTF-8 text
    // File bytes as readString reads them: UTF-8, a byte order mark dropped.
    static SWCharString TextOf(std::string_view bytes);

private:
    int m_fd = -1;
    SWCharString m_path;
};

// Joins directory and name with '/', without doubling separators.
SWCharString MakePath(const SWCharString& directory, const SWCharString& name);

// Splits a path at the last separator (`separator`, and always '/') into
// directory, base name and extension (with its dot).
void SplitPathEx(const SWCharString& path, SWCharString& directory, SWCharString& baseName, SWCharString& extension,
                 char16_t separator = u'\\');

class CSharedLibrary {
public:
    // The platform's file name of a shared library: "lib" + name + ".so" (dots kept).
    static SWCharString DllName2FileName(const SWCharString& name);
};
