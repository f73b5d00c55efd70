// File system access: listings with case-insensitive patterns, file reading, paths.
#include "foundation/filesys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh directory, removed with the fixture.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters in place, so afterwards pattern holds the path of the
        // created directory. A failed ASSERT leaves SetUp before dir is set.
        std::string pattern = (fs::temp_directory_path() / "filesys_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const std::string& content) {
        const fs::path path = fs::path(dir) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    SWCharString Dir() const { return SWCharString(dir); }

    // Each entry becomes its UTF-8 name, with "/" added for directories. One vector comparison
    // then checks names, order and directory flags together.
    std::vector<std::string> List(const char* pattern) {
        std::vector<SFileSysEntry> entries;
        SFileSys::listing(Dir(), SWCharString(pattern), entries);
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name.ToUtf8() + (e.isDirectory ? "/" : ""));
        return names;
    }

    std::string dir;
};

using Names = std::vector<std::string>;

// Patterns must cover the whole name, so "a_pin.xml.bak" never matches "*_pin.xml". Case is
// ignored both ways: "*_pin.xml" takes "C_PIN.XML" and "*.PIN" takes "x.pin".
TEST_F(TempDirTest, ListingMatchesPatternsWithoutRegardToCase) {
    Write("a_pin.xml", "");
    Write("C_PIN.XML", "");
    Write("b_dfo.xml", "");
    Write("x.pin", "");
    Write("a_pin.xml.bak", "");
    // The order a, C shows that sorting ignores case; a plain byte order would put "C_PIN.XML"
    // first.
    EXPECT_EQ(List("*_pin.xml"), (Names{"a_pin.xml", "C_PIN.XML"}));
    EXPECT_EQ(List("*.PIN"), (Names{"x.pin"}));
    EXPECT_EQ(List("?_dfo.xml"), (Names{"b_dfo.xml"}));
    EXPECT_EQ(List("*_idx.xml"), Names{});
}

TEST_F(TempDirTest, ListingIsSortedAppendsAndFlagsDirectories) {
    Write("b_pin.xml", "");
    Write("B_pin.xml", "");
    Write("a_pin.xml", "");
    Write("Z_PIN.xml", "");
    // The link to a directory is expected with the directory flag, so listing follows links when
    // it flags entries.
    fs::create_directory(fs::path(dir) / "dir_pin.xml");
    fs::create_symlink(fs::path(dir) / "dir_pin.xml", fs::path(dir) / "link_pin.xml");
    Write("y.pin", "");

    std::vector<SFileSysEntry> entries;
    SFileSys::listing(Dir(), SWCharString("*.pin"), entries);
    // The second call adds to the entries of the first without clearing them, which is why "y.pin"
    // comes first in the expected vector.
    SFileSys::listing(Dir(), SWCharString("*_pin.xml"), entries);
    Names names;
    for (const auto& e : entries) names.push_back(e.name.ToUtf8() + (e.isDirectory ? "/" : ""));
    // The second listing is appended after the first; within one listing names
    // order without regard to case, and exactly where they differ only in case.
    EXPECT_EQ(names, (Names{"y.pin", "a_pin.xml", "B_pin.xml", "b_pin.xml", "dir_pin.xml/", "link_pin.xml/", "Z_PIN.xml"}));
}

// Several patterns listed from one reading of the directory give what as many
// listings one after the other give, a name matching two patterns included.
TEST_F(TempDirTest, ListingSeveralPatternsGivesTheListingsOneAfterTheOther) {
    // "notes.txt" matches only "*", and "y.pin"/"Y.PIN" and "b_pin.xml"/"B_pin.xml" are pairs that
    // differ only in case.
    for (const char* name : {"b_pin.xml", "B_pin.xml", "a_pin.xml", "y.pin", "Y.PIN", "c_dfo.xml", "notes.txt"}) Write(name, "");
    fs::create_directory(fs::path(dir) / "dir_pin.xml");
    // The cases cover reversed order and overlapping patterns; with "*.xml" then "*_pin.xml", each
    // _pin.xml name appears twice. The empty list must add nothing at all.
    const std::vector<std::vector<const char*>> cases = {
        {"*.pin", "*_pin.xml"}, {"*_pin.xml", "*.pin"}, {"*.xml", "*_pin.xml"}, {"*_idx.xml", "*.txt"}, {"*"}, {}};
    for (const auto& patterns : cases) {
        std::vector<SWCharString> texts;
        std::vector<SFileSysEntry> oneAfterTheOther;
        for (const char* pattern : patterns) {
            texts.emplace_back(pattern);
            SFileSys::listing(Dir(), texts.back(), oneAfterTheOther);
        }
        // The vector starts with one entry, "kept", to show that the several-pattern call appends.
        // That is why the size check adds 1 and the comparison below shifts by one.
        std::vector<SFileSysEntry> together{SFileSysEntry{SWCharString("kept"), false}};
        SFileSys::listing(Dir(), texts, together);
        // ASSERT stops here so the loop below never indexes past the end of a shorter result.
        ASSERT_EQ(together.size(), oneAfterTheOther.size() + 1) << patterns.size() << " patterns";
        EXPECT_EQ(together.front().name, SWCharString("kept")) << "the listing is appended";
        for (size_t i = 0; i < oneAfterTheOther.size(); ++i) {
            EXPECT_EQ(together[i + 1].name, oneAfterTheOther[i].name) << i;
            EXPECT_EQ(together[i + 1].isDirectory, oneAfterTheOther[i].isDirectory) << i;
        }
    }
}

TEST_F(TempDirTest, ListingOfAMissingDirectoryThrowsNamingIt) {
    // The exception text must hold the full path and the system message for a missing entry.
    // entries must still be empty after the throw.
    const SWCharString missing = MakePath(Dir(), SWCharString("nowhere"));
    std::vector<SFileSysEntry> entries;
    try {
        SFileSys::listing(missing, SWCharString("*"), entries);
        FAIL() << "no exception";
    } catch (const SFileSysException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(missing.ToUtf8()), std::string::npos) << what;
        EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
    }
    EXPECT_TRUE(entries.empty());
}

TEST_F(TempDirTest, ListingOfAFileThrows) {
    const std::string file = Write("plain.txt", "x");
    std::vector<SFileSysEntry> entries;
    // A regular file is not a directory that can be listed, so the call throws rather than
    // returning no entries.
    EXPECT_THROW(SFileSys::listing(SWCharString(file), SWCharString("*"), entries), SFileSysException);
}

// ---- SDirectoryIndex ------------------------------------------------------------------

std::vector<std::string> Described(const std::vector<SFileSysEntry>& entries) {
    // This renders entries the same way as List, so a wrong directory flag shows up as a name
    // mismatch.
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name.ToUtf8() + (e.isDirectory ? "/" : ""));
    return names;
}

// The index must answer exactly as a fresh listing would: same names, same
// order, same directory flags. Names include near misses around each prefix,
// names differing only in case, non-ASCII and non-UTF-8 names, and characters
// whose UTF-16 order differs from their code-point order (U+FF41 against
// U+10428), which decides where they sort.
TEST_F(TempDirTest, DirectoryIndexListsExactlyAsAListing) {
    // The near misses around the "foo." prefix (foo.xsd, fo., foobar., fop.) test where a prefix
    // scan must start and stop. The last name is not valid UTF-8.
    for (const char* name : {"foo.1.0.xsd", "FOO.2.0.XSD", "foo.xsd", "fo.1.0.xsd", "foobar.1.0.xsd", "fop.1.0.xsd",
                             "Foo_pin.xml", "a", "zzz", "\xC3\x84rger.1.0.xsd", "\xC3\xA4rger.2.0.xsd",
                             "stra\xC3\x9F" "e.xsd", "\xEF\xBD\x81.txt", "\xF0\x90\x90\x80.txt", "\xF0\x90\x90\xA8" "b.txt",
                             "\xFF" "bad.xsd"})
        Write(name, "");
    // The directory and the link to it, with foo.1.0.xsd and FOO.2.0.XSD, make the 4 matches of
    // "foo.*.*.xsd".
    fs::create_directory(fs::path(dir) / "foo.3.0.xsd");
    fs::create_symlink(fs::path(dir) / "foo.3.0.xsd", fs::path(dir) / "foo.4.0.xsd");

    struct Case {
        const char* pattern;  // UTF-8
        size_t matches;       // how many entries match, so that two empty answers cannot pass
    };
    // The counts follow from the entries: "*" gives 18, the 16 files plus the directory and the
    // link. "*.xsd" gives 12, the 10 .xsd files plus those same two.
    const Case cases[] = {
        {"foo.*.*.xsd", 4},           // literal prefix; a directory and a link to one among them
        {"FOO.*.*.XSD", 4},           // the prefix is compared folded
        {"foo.1.0.xsd", 1},           // no wildcard at all
        {"*", 18},                    // no prefix: every entry
        {"*.xsd", 12},                // leading '*'
        {"?oo.*", 5},                 // leading '?'
        {"fo?.1.0.xsd", 2},           // '?' right after the prefix
        {"\xC3\xA4RGER.*", 2},        // non-ASCII prefix, folded
        {"\xEF\xBC\xA1*", 1},        // U+FF21 folds to U+FF41
        {"\xF0\x90\x90\x80*", 2},   // U+10400 folds to U+10428, outside the BMP
        {"\xEF\xBF\xBD*", 1},        // a name that is not UTF-8 reads with U+FFFD
        {"zzzz*", 0},                 // past the last name
        {"0*", 0},                    // before the first name
        {"foo.9.*", 0},               // inside the range of names, no match
        {"", 0},
    };
    // The index is built once before every case. Each answer is compared with a fresh listing of
    // the same directory, which the loop never changes.
    const SDirectoryIndex index(Dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const SWCharString pattern = SWCharString::FromUtf8(c.pattern);
        std::vector<SFileSysEntry> fromListing;
        SFileSys::listing(Dir(), pattern, fromListing);
        // The vector is seeded with "earlier" to check that index.listing appends. The seed is
        // removed before the names are compared.
        std::vector<SFileSysEntry> fromIndex{SFileSysEntry{SWCharString("earlier"), false}};
        index.listing(pattern, fromIndex);
        ASSERT_FALSE(fromIndex.empty());
        EXPECT_EQ(Described(fromIndex).front(), "earlier") << "appends";
        fromIndex.erase(fromIndex.begin());
        EXPECT_EQ(Described(fromIndex), Described(fromListing));
        // The expected count catches the case where index and listing agree on the same wrong
        // answer, such as both empty.
        EXPECT_EQ(fromIndex.size(), c.matches);
    }
}

TEST_F(TempDirTest, DirectoryIndexOfAnEmptyOrMissingDirectory) {
    std::vector<SFileSysEntry> entries;
    // An empty directory gives an index with no entries. A missing one already throws at
    // construction, and the message must name the path.
    SDirectoryIndex(Dir()).listing(SWCharString("*"), entries);
    EXPECT_TRUE(entries.empty());

    const SWCharString missing = MakePath(Dir(), SWCharString("nowhere"));
    try {
        SDirectoryIndex index(missing);
        FAIL() << "no exception";
    } catch (const SFileSysException& e) {
        EXPECT_NE(std::string(e.what()).find(missing.ToUtf8()), std::string::npos) << e.what();
    }
}

// Matching works on UTF-16 text, ignores case and must use up the whole name. The last case ends
// in 'c', which the name lacks, so every way of spreading the name over the stars must fail.
TEST(PatternMatch, WildcardsTable) {
    struct Case {
        std::u16string name;
        std::u16string pattern;
        bool matches;
    };
    const Case cases[] = {
        {u"report_pin.xml", u"*_pin.xml", true},
        {u"_pin.xml", u"*_pin.xml", true},
        {u"report_pin.xml.old", u"*_pin.xml", false},
        {u"report_PIN.XML", u"*_pin.xml", true},
        {u"base.1.2.xsd", u"base.*.*.xsd", true},
        {u"base.1.xsd", u"base.*.*.xsd", false},
        {u"BASE.10.20.XSD", u"base.*.*.xsd", true},
        {u"a", u"?", true},
        {u"ab", u"?", false},
        {u"", u"?", false},
        {u"", u"*", true},
        {u"abc", u"a*c*", true},
        {u"\u00C4rger.txt", u"\u00E4*.TXT", true},
        {u"\U00010400x", u"?x", true},            // '?' is one character, even outside the BMP
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
    };
    for (const Case& c : cases) {
        // In "\U00010400x" the first character is two UTF-16 units. "?x" still matches, so '?'
        // takes the whole surrogate pair.
        SCOPED_TRACE(ToUtf8(c.name) + " ~ " + ToUtf8(c.pattern));
        EXPECT_EQ(SFileSys::MatchesPattern(c.name, c.pattern), c.matches);
    }
}

TEST_F(TempDirTest, ExistsIsDirIsFileFollowLinks) {
    const std::string file = Write("f.txt", "x");
    fs::create_directory(fs::path(dir) / "sub");
    fs::create_symlink(fs::path(dir) / "sub", fs::path(dir) / "sublink");
    // A dangling link reports as not existing, neither directory nor file, because its target is
    // checked rather than the link itself. "sublink" counts as a directory for the same reason.
    fs::create_symlink(fs::path(dir) / "gone", fs::path(dir) / "dangling");
    struct Case {
        std::string name;
        bool exists, isDir, isFile;
    };
    const Case cases[] = {
        {"f.txt", true, false, true},  {"sub", true, true, false},         {"sublink", true, true, false},
        {"dangling", false, false, false}, {"missing", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SWCharString path = MakePath(Dir(), SWCharString(c.name));
        EXPECT_EQ(SFileSys::exists(path), c.exists);
        EXPECT_EQ(SFileSys::isDir(path), c.isDir);
        EXPECT_EQ(SFileSys::isFile(path), c.isFile);
    }
}

TEST_F(TempDirTest, LastModifiedTimeHasMilliseconds) {
    const std::string file = Write("f.txt", "x");
    // Access and change times are both set to 1700000000 s plus 123456789 ns. The expected
    // 1700000000123 ms shows the nanoseconds cut to 123 ms, not rounded.
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(SFileSys::getLastModifiedTime(SWCharString(file)).Milliseconds(), 1700000000123LL);

    const SWCharString missing = MakePath(Dir(), SWCharString("missing.txt"));
    try {
        SFileSys::getLastModifiedTime(missing);
        FAIL() << "no exception";
    } catch (const SFileSysException& e) {
        EXPECT_NE(std::string(e.what()).find(missing.ToUtf8()), std::string::npos) << e.what();
    }
}

// ---- SFile ---------------------------------------------------------------------------------

TEST_F(TempDirTest, FileReadsSizeBytesAndText) {
    // The explicit length 4 keeps the embedded NUL and the 0xFF byte, so the reads are tested on
    // binary data.
    const std::string content("\x01\x02\x00\xFF", 4);
    const std::string path = Write("icon.ico", content);
    SFile file{SWCharString(path)};
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 4u);
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), content.substr(0, 2));
    // readAll starts at the current position: after two bytes have been read, it returns the last
    // two.
    EXPECT_EQ(file.readAll(), content.substr(2));
    // Reading at the end returns 0 rather than throwing. Only after close does read throw
    // SFileException.
    EXPECT_EQ(file.read(buffer, 8), 0u) << "at the end";
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_THROW(file.read(buffer, 1), SFileException);
}

TEST_F(TempDirTest, ReadStringTakesTheWholeFileAsUtf8) {
    // The three leading bytes are the UTF-8 byte order mark and must not appear in the text. The
    // invalid last byte becomes U+FFFD.
    const std::string path = Write("schema.xsd", "\xEF\xBB\xBF<a>\xC3\xA4</a>\xFF");
    SFile file;
    file.open(SWCharString(path));
    char first;
    // readString takes the whole file even though one byte has already been read.
    file.read(&first, 1);  // the position does not matter
    EXPECT_EQ(std::u16string(file.readString()), u"<a>\u00E4</a>\uFFFD");
}

TEST_F(TempDirTest, LargeFileIsReadWhole) {
    // The file is 307217 bytes. A letter every 1000 bytes ('a' + i % 26, so i = 1000 gives 'm')
    // makes a lost, repeated or misplaced chunk show as a mismatch.
    std::string content(300 * 1024 + 17, 'x');
    for (size_t i = 0; i < content.size(); i += 1000) content[i] = static_cast<char>('a' + i % 26);
    const std::string path = Write("big.bin", content);
    SFile file{SWCharString(path)};
    EXPECT_EQ(file.size(), content.size());
    EXPECT_EQ(file.readAll(), content);
}

TEST_F(TempDirTest, AFileThatHoldsMoreThanItsSizeSaysIsReadToTheEnd) {
    // The kernel gives such files the size 0; their text is there all the same.
    SFile file{SWCharString("/proc/self/status")};
    // The size reported is 0, yet readAll must still return the text, so reading cannot stop at
    // the reported size.
    ASSERT_EQ(file.size(), 0u);
    const std::string content = file.readAll();
    // rfind with position 0 equal to 0 means the content starts with "Name:".
    EXPECT_EQ(content.rfind("Name:", 0), 0u) << content.substr(0, 80);
    EXPECT_NE(content.find("\nPid:"), std::string::npos);
}

TEST_F(TempDirTest, OpenErrorsNameThePath) {
    fs::create_directory(fs::path(dir) / "sub");
    // A missing file and a directory both fail to open with SFileException, and the message must
    // carry the path.
    for (const char* name : {"missing.xsd", "sub"}) {
        SCOPED_TRACE(name);
        const SWCharString path = MakePath(Dir(), SWCharString(name));
        try {
            SFile file(path);
            FAIL() << "opened " << name;
        } catch (const SFileException& e) {
            EXPECT_NE(std::string(e.what()).find(path.ToUtf8()), std::string::npos) << e.what();
        }
    }
}

// ---- paths ---------------------------------------------------------------------------------

TEST(Paths, MakePathJoinsWithOneSeparator) {
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    };
    // One separator is left at the join however many there were ("/plugins//" with "/a_pin.xml").
    // An empty directory gives the name alone, an empty name gives the directory unchanged, and
    // slashes inside the name are kept.
    const Case cases[] = {
        {"/plugins", "a_pin.xml", "/plugins/a_pin.xml"}, {"/plugins/", "a_pin.xml", "/plugins/a_pin.xml"},
        {"/plugins//", "/a_pin.xml", "/plugins/a_pin.xml"}, {"/", "etc", "/etc"},
        {"", "a_pin.xml", "a_pin.xml"}, {"/plugins", "", "/plugins"}, {"rel", "sub/x", "rel/sub/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        EXPECT_EQ(MakePath(SWCharString(c.dir), SWCharString(c.name)).ToUtf8(), c.expected);
    }
}

TEST(Paths, SplitPathExTable) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
        const char* ext;
    };
    // Only the last dot of the final component starts the extension, so inner dots stay in the
    // base. Backslashes also separate directories, and "/x" keeps "/" as its directory. A leading
    // dot (".hidden") or a dot in a directory name gives no extension.
    const Case cases[] = {
        {"libKorvaVeltrane.Destination.so", "", "libKorvaVeltrane.Destination", ".so"},
        {"/opt/lib/libx.so", "/opt/lib", "libx", ".so"},
        {"C:\\plugins\\a_pin.xml", "C:\\plugins", "a_pin", ".xml"},
        {"/x", "/", "x", ""},
        {"dir/.hidden", "dir", ".hidden", ""},
        {"dir.d/noext", "dir.d", "noext", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SWCharString dir, base, ext;
        SplitPathEx(SWCharString(c.path), dir, base, ext);
        EXPECT_EQ(dir.ToUtf8(), c.dir);
        EXPECT_EQ(base.ToUtf8(), c.base);
        EXPECT_EQ(ext.ToUtf8(), c.ext);
    }
}

TEST(Paths, SharedLibraryFileNameKeepsDots) {
    // A "lib" prefix and a ".so" suffix are added, and the dot inside the name is not taken for an
    // extension.
    EXPECT_EQ(CSharedLibrary::DllName2FileName(SWCharString("KorvaVeltrane.Destination")).ToUtf8(),
              "libKorvaVeltrane.Destination.so");
}

}  // namespace
