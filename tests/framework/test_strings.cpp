// Wide strings: UTF-8 conversion, strict number conversion, trimming, case
// folding; and the base64 text form of binary contents.
#include "foundation/stringhelper.h"
#include "foundation/wstring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace {

// ---- UTF-8 <-> UTF-16 ------------------------------------------------------------------

TEST(Utf8Conversion, WellFormedTextRoundTrips) {
    // Each case pairs UTF-8 bytes with the UTF-16 units they must become, so one table drives both
    // directions.
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"Stra\xC3\x9F" "e", u"Stra\u00DFe"},                 // two-byte sequence
        {"\xE2\x82\xAC 5", u"\u20AC 5"},                       // three-byte sequence
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},                 // four bytes -> surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                   // the last code point
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // an embedded NUL is a character
    };
    // Decoding with FromUtf8 and encoding back with ToUtf8 must both reproduce the table exactly,
    // which makes each case a full round trip.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(std::u16string(SWCharString::FromUtf8(c.utf8)), c.utf16);
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    }
    // The std::string constructor must take the length from the string rather than stop at the
    // first NUL; the three-unit result shows the 'b' after it survived.
    EXPECT_EQ(std::u16string(SWCharString(std::string("a\0b", 3))), std::u16string(u"a\0b", 3));
}

// Decoding never fails: every ill-formed byte run is replaced and decoding carries on after it.
TEST(Utf8Conversion, IllFormedBytesBecomeReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    // The expected counts differ by kind: a sequence cut short whose bytes so far could still be
    // valid becomes a single U+FFFD, while an overlong, surrogate or out-of-range sequence becomes
    // one U+FFFD per byte.
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},                    // byte that never occurs
        {"a\x80" "b", u"a\uFFFDb"},                    // stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},       // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                       // cut short at the end
        {"\xE2\x82x", u"\uFFFDx"},                     // cut short: the next character survives
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the raw bytes, so the trace stays readable when a case fails.
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(std::u16string(SWCharString::FromUtf8(c.utf8)), c.expected);
    }
}

// Encoding is lenient in the same way: a surrogate without its partner yields one replacement
// sequence, and the characters around it pass through unchanged.
TEST(Utf8Conversion, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8(std::u16string{char16_t(0xD83D)}), "\xEF\xBF\xBD");  // high surrogate at the end
}

// ---- numbers ----------------------------------------------------------------------------

TEST(DecimalConversion, Int32AcceptsOnlyPlainDecimalsInRange) {
    // The value field is only compared when ok is true; failing cases carry 0 as a placeholder.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The range is asymmetric: "-2147483648" must pass while "2147483648" fails. Signs, leading
    // zeros and "-0" are accepted, but white space, fractions, hex, exponents and non-ASCII digits
    // are refused.
    const Case cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-0", true, 0},
        {"+7", true, 7},
        {"-17", true, -17},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"+-1", false, 0},
        {"--1", false, 0},
        {"12abc", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.0", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"\xD9\xA3", false, 0},  // ARABIC-INDIC DIGIT THREE is not a decimal digit here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 12345 is a sentinel: any write on a failing conversion shows up as a changed value.
        int32_t value = 12345;
        EXPECT_EQ(SWCharString(c.text).ToInt32(value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345) << "a failed conversion must leave the value alone";
    }
}

// The same strict rules hold at 64 bits, with the limits moved to the int64 range.
TEST(DecimalConversion, Int64RangeIsChecked) {
    int64_t value = 0;
    EXPECT_TRUE(SWCharString("9223372036854775807").ToInt64(value));
    EXPECT_EQ(value, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(SWCharString("-9223372036854775808").ToInt64(value));
    EXPECT_EQ(value, std::numeric_limits<int64_t>::min());
    // One past INT64_MAX is refused here just as one past INT32_MAX is refused by ToInt32.
    EXPECT_FALSE(SWCharString("9223372036854775808").ToInt64(value));
    // 2147483648 is past the int32 range, so this proves ToInt64 does not share the 32-bit limit.
    EXPECT_TRUE(SWCharString("2147483648").ToInt64(value));
    EXPECT_EQ(value, 2147483648LL);
    EXPECT_FALSE(SWCharString("12abc").ToInt64(value));
}

// FromInt and FromUInt write digits with no padding or grouping, and only the negative branch adds
// a sign.
TEST(DecimalConversion, FromIntWritesPlainDecimals) {
    EXPECT_EQ(SWCharString::FromInt(-42).ToUtf8(), "-42");
    // INT64_MIN has no positive counterpart in int64, so negating it before writing the digits
    // would overflow; the expected text shows every digit intact.
    EXPECT_EQ(SWCharString::FromInt(std::numeric_limits<int64_t>::min()).ToUtf8(), "-9223372036854775808");
    // 18446744073709551615 is UINT64_MAX, so FromUInt must cover the whole unsigned range.
    EXPECT_EQ(SWCharString::FromUInt(18446744073709551615ULL).ToUtf8(), "18446744073709551615");
}

TEST(DecimalConversion, DoubleIsLocaleNeutralAndWholeTextOnly) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1.5", true, 1.5},   {"-0.25", true, -0.25}, {"+3", true, 3.0},   {"1e3", true, 1000.0},
        {"2.5E-1", true, 0.25}, {".5", true, 0.5},    {"7.", true, 7.0},
        {"1,5", false, 0},    {"", false, 0},         {" 1.5", false, 0},  {"1.5 ", false, 0},
        {"1.5x", false, 0},   {"+-1", false, 0},      {"inf", false, 0},   {"nan", false, 0},
        {"1e999", false, 0},  {"0x1p3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 99.0 is the sentinel that shows a failed conversion left the output alone.
        double value = 99.0;
        EXPECT_EQ(SWCharString(c.text).ToDouble(value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 99.0);
    }
}

// ---- trimming -----------------------------------------------------------------------------

TEST(Trimming, RemovesXmlWhiteSpaceAtBothEndsOnly) {
    // Only the ends are stripped: the inner space in "a b" stays.
    EXPECT_EQ(SWCharString(" \t\r\n a b \n\t").Trimmed().ToUtf8(), "a b");
    // A string of nothing but white space trims to empty rather than failing.
    EXPECT_EQ(SWCharString(" \t\r\n").Trimmed().ToUtf8(), "");
    EXPECT_EQ(SWCharString("").Trimmed().ToUtf8(), "");
    EXPECT_EQ(SWCharString("x").Trimmed().ToUtf8(), "x");
    // A no-break space is not XML white space.
    EXPECT_EQ(SWCharString("\xC2\xA0x").Trimmed().ToUtf8(), "\xC2\xA0x");
}

// ---- case folding ------------------------------------------------------------------------

TEST(CaseFolding, CompareNoCaseUsesSimpleFolding) {
    // Each pair is checked four ways (CompareNoCase, EqualsNoCase, Folded equality and
    // antisymmetry), so every case-insensitive path must agree on every case.
    struct Case {
        std::u16string a;
        std::u16string b;
        bool equal;
    };
    // Simple folding maps one code point to one code point, so a character such as ß that needs
    // expansion does not match its two-letter form.
    const Case cases[] = {
        {u"KorvaVeltrane.Destination", u"korvaveltrane.DESTINATION", true},
        {u"SI_PLUGIN_KIND", u"si_plugin_kind", true},
        {u"\u00C4BC", u"\u00E4bc", true},                // Ä / ä
        {u"\u0391\u03A9", u"\u03B1\u03C9", true},        // Greek capitals / small letters
        {u"\u03A3", u"\u03C2", true},                    // capital sigma / final sigma fold alike
        {u"\u212A", u"k", true},                         // KELVIN SIGN folds to 'k'
        {u"\U00010400", u"\U00010428", true},            // Deseret, outside the BMP (surrogate pairs)
        {u"Stra\u00DFe", u"STRASSE", false},             // ß expands only under full folding
        {u"abc", u"abd", false},
        {u"abc", u"abcd", false},
        {u"", u"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
        EXPECT_EQ(CompareNoCase(c.a, c.b) == 0, c.equal);
        EXPECT_EQ(SWCharString(c.a).EqualsNoCase(c.b), c.equal);
        EXPECT_EQ(SWCharString(c.a).Folded() == SWCharString(c.b).Folded(), c.equal);
        // Swapping the arguments must negate the result exactly, not just flip its sign; an
        // ordering that is not antisymmetric would break sorted containers.
        EXPECT_EQ(CompareNoCase(c.a, c.b), -CompareNoCase(c.b, c.a));
    }
}

// When one text is a case-insensitive prefix of the other, the shorter one orders first.
TEST(CaseFolding, OrderIsConsistentAndShorterPrefixComesFirst) {
    EXPECT_LT(CompareNoCase(u"abc", u"ABCD"), 0);
    EXPECT_GT(CompareNoCase(u"ABCD", u"abc"), 0);
    // Letter order wins over case: "Apple" before "banana" and "apple" before "BANANA", though a
    // plain code-unit comparison would put every uppercase letter before every lowercase one.
    EXPECT_LT(CompareNoCase(u"Apple", u"banana"), 0);
    EXPECT_LT(CompareNoCase(u"apple", u"BANANA"), 0);
    // A supplementary character orders after every BMP character, as code points do.
    EXPECT_LT(CompareNoCase(u"\uFFFD", u"\U00010428"), 0);
}

TEST(CaseFolding, CaseInsensitiveStringsOrderAsCompareNoCase) {
    // SWCharStringCI compares its folded text; the order must stay CompareNoCase's,
    // including where supplementary characters meet U+E000..U+FFFF.
    const std::vector<SWCharString> texts{u"abc", u"ABCD", u"Apple", u"banana", u"\uFFFD", u"\U00010428", u"\uE000x",
                                          u"\U00010400", u"", u"\u00C4rger", u"\u00E4RGER", u"Z"};
    // CompareNoCase guarantees only the sign, so its result is reduced to -1, 0 or 1 before
    // comparison.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    // All 144 ordered pairs are checked, including each text against itself.
    for (const SWCharString& a : texts) {
        for (const SWCharString& b : texts) {
            const int expected = sign(CompareNoCase(a, b));
            const SWCharStringCI ca(a), cb(b);
            // A three-way result is derived from operator< used in both directions, which is all
            // an ordered container ever asks of the type.
            const int actual = ca < cb ? -1 : (cb < ca ? 1 : 0);
            EXPECT_EQ(actual, expected) << a.ToUtf8() << " vs " << b.ToUtf8();
            EXPECT_EQ(ca == cb, expected == 0) << a.ToUtf8() << " vs " << b.ToUtf8();
        }
    }
}

// Simple folds map one code point to one, so the folded text keeps its length; the Deseret capital
// folds to another surrogate pair.
TEST(CaseFolding, FoldedKeepsTheLengthOfSimpleFolds) {
    EXPECT_EQ(SWCharString(u"\u00C4Bc\U00010400").Folded(), SWCharString(u"\u00E4bc\U00010428"));
    // An unpaired surrogate stays as it is.
    const SWCharString lone(std::u16string{u'A', char16_t(0xD800)});
    EXPECT_EQ(lone.Folded(), SWCharString(std::u16string{u'a', char16_t(0xD800)}));
}

TEST(CaseFolding, CaseInsensitiveKeysFindEachOther) {
    // Keys that fold alike land in one map slot.
    std::map<SMapStringCaseInsensitive, int> byKind;
    byKind[SWCharStringCI("Folder")] = 1;
    // operator[] finds the existing "Folder" entry and overwrites only its value, so the stored
    // key keeps its spelling.
    byKind[SWCharStringCI("FOLDER")] = 2;  // the same key
    byKind[SWCharStringCI("\u00C4rger")] = 3;
    EXPECT_EQ(byKind.size(), 2u);
    EXPECT_EQ(byKind.at(SWCharStringCI("folder")), 2);
    EXPECT_EQ(byKind.at(SWCharStringCI(u"\u00E4RGER")), 3);
    // "Folder" sorts before the other key because its folded first letter, 'f', is below the
    // folded Ä.
    EXPECT_EQ(byKind.begin()->first.str().ToUtf8(), "Folder") << "the key keeps the text first given";

    // CaseInsensitiveLess is transparent, so count() accepts a u16string_view without building an
    // SWCharString.
    std::set<SWCharString, CaseInsensitiveLess> names{SWCharString("Beta"), SWCharString("alpha")};
    EXPECT_EQ(names.count(std::u16string_view(u"ALPHA")), 1u);
    // "alpha" orders before "Beta" because case is ignored, although 'B' is below 'a' in plain
    // code units.
    EXPECT_EQ(names.begin()->ToUtf8(), "alpha");
}

TEST(CaseFolding, InternedKeysAreOrdinaryKeysThatShareTheirTexts) {
    const SWCharStringCI interned = SWCharStringCI::Interned(u"Folder");
    EXPECT_EQ(interned, SWCharStringCI("FOLDER"));
    EXPECT_LT(interned, SWCharStringCI("group"));
    EXPECT_LT(SWCharStringCI("eXtra"), interned);
    // Two Interned calls with the same spelling must return the same text object, so its address
    // is the same.
    EXPECT_EQ(&SWCharStringCI::Interned(u"Folder").str(), &interned.str()) << "one text per spelling";
    // Interning keys on the exact spelling, not the folded text, so "FOLDER" gets its own text.
    EXPECT_EQ(SWCharStringCI::Interned(u"FOLDER").str().ToUtf8(), "FOLDER") << "spellings stay apart";
    EXPECT_TRUE(SWCharStringCI::Interned(u"").empty());
}

// The copy and the moved-to key are both read after the original's scope has ended, so neither may
// refer to storage owned by the original.
TEST(CaseFolding, CopiesKeepTheTextsAliveAfterTheOriginalIsGone) {
    SWCharStringCI copy, moved;
    {
        SWCharStringCI original(u"\u00C4rger");
        copy = original;
        moved = std::move(original);
    }
    EXPECT_EQ(copy.str(), SWCharString(u"\u00C4rger"));
    // folded() gives the case-folded text that comparisons use.
    EXPECT_EQ(moved.folded(), std::u16string(u"\u00E4rger"));
    EXPECT_TRUE(SWCharStringCI().empty());
    // A default key and one built from "" must compare equal, so default construction means empty
    // text.
    EXPECT_EQ(SWCharStringCI(), SWCharStringCI(""));
}

// ---- base64 --------------------------------------------------------------------------------

TEST(Base64, KnownVectorsAndRoundTrip) {
    // Padding follows the byte count: one leftover byte gives two characters plus "==", two give
    // one '=', and a full group of three gives none.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00\x01", 4), "//4AAQ=="},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SStringHelper::toString(bytes).ToUtf8(), text);
        // "junk" in the output shows that decoding replaces the whole buffer rather than
        // appending.
        std::string decoded = "junk";
        ASSERT_TRUE(SStringHelper::fromString(SWCharString(text), decoded));
        EXPECT_EQ(decoded, bytes);
    }
    std::string all;
    // 769 bytes: i*7 cast to char wraps modulo 256, and since 7 is odd the first 256 values cover
    // every byte. 769 = 3*256 + 1 leaves one trailing byte, so the final group is padded.
    for (int i = 0; i < 256 * 3 + 1; ++i) all.push_back(static_cast<char>(i * 7));
    std::string back;
    ASSERT_TRUE(SStringHelper::fromString(SStringHelper::toString(all), back));
    EXPECT_EQ(back, all);
}

TEST(Base64, MalformedTextIsRefusedAndLeavesOutputAlone) {
    // The cases cover wrong or missing padding, padding at the start or middle, a character
    // outside the alphabet, embedded white space and data after '='.
    const char* cases[] = {"Zg=", "Zg", "Z===", "=Zg=", "Zg==Zm8=", "Zm9v!A==", "Zm9v YmFy", "Zg=a"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // The sentinel proves a refused decode writes nothing, not even a partial prefix.
        std::string out = "unchanged";
        EXPECT_FALSE(SStringHelper::fromString(SWCharString(text), out));
        EXPECT_EQ(out, "unchanged");
    }
}

}  // namespace
