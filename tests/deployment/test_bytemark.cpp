// The byte-order mark against the declared encoding: which pairs are refused.
#include "bytemark.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `ascii` as UTF-16 with the given byte order, after its mark.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    // The mark comes first, FE FF for big-endian and FF FE for little-endian, so the bytes that
    // follow must be read in the order it announces.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // Each ASCII character becomes one two-byte code unit: the zero byte goes before it for
        // big-endian and after it for little-endian, so "<" gives 00 3C or 3C 00.
        if (bigEndian) bytes.push_back('\0');
        bytes.push_back(c);
        if (!bigEndian) bytes.push_back('\0');
    }
    return bytes;
}

TEST(ByteOrderMark, ADeclarationThatNamesAnotherEncodingIsAContradiction) {
    const std::string bom8 = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string head;
        // Each case pairs a mark with a declaration. A declared name is compared without regard to
        // case, quoting or spaces around "=". A UTF-16 mark with UTF-16LE declared counts as a
        // contradiction.
        std::string contradiction;  // empty: none
    };
    const Case cases[] = {
        {"UTF-8 mark, Latin-1 declared", bom8 + "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p/>",
         "the byte-order mark says UTF-8 but the XML declaration says ISO-8859-1"},
        {"UTF-8 mark, UTF-8 declared in any case", bom8 + "<?xml version='1.0' encoding = 'utf-8'?><p/>", ""},
        {"UTF-8 mark, nothing declared", bom8 + "<?xml version=\"1.0\"?><p/>", ""},
        {"UTF-8 mark, no declaration", bom8 + "<p/>", ""},
        {"no mark, Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p/>", ""},
        {"UTF-16 little-endian mark, UTF-8 declared",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-8\"?><p/>", false),
         "the byte-order mark says UTF-16 but the XML declaration says UTF-8"},
        {"UTF-16 big-endian mark, UTF-16 declared", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><p/>", true), ""},
        {"UTF-16 big-endian mark, UTF-16LE declared",
         Utf16("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><p/>", true),
         "the byte-order mark says UTF-16 but the XML declaration says UTF-16LE"},
        {"a declaration cut short", bom8 + "<?xml version=\"1.0\" encoding=\"ISO", ""},
        {"only the mark", bom8, ""},
    };
    // value_or("") turns "no contradiction" into an empty text, so every case compares with one
    // EXPECT_EQ. This includes a declaration cut off inside its encoding name, and a mark with
    // nothing after it.
    for (const Case& c : cases) {
        const auto found = ByteOrderMarkContradiction(c.head.data(), c.head.size());
        EXPECT_EQ(found.value_or(""), c.contradiction) << c.what;
    }
}

}  // namespace
