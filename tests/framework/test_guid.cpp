// Cluster-unique ids: the text form round-trips for every id the shipped
// descriptor files use, bad text is refused, and new ids are unique.
#include "foundation/guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// Every CUID that the server's descriptor files and built-in tables name.
const char* const KnownCuids[] = {
    "AQa5hxfvK2FOgg0u6BqZ310",
    "ARyVDaEmPM5BiH1em9k6utc",
    "AS3BN0tYDc5DtiS5dx5ehNg",
    "ASHnC0S_Pw5LhKFbZ.iA_j4",
    "AS_0674gIzdIiN4JlfAJPPg",
    "ATI2BcB9RGBFuBi5s1TwL7k",
    "AVhN2krRsY1HvJfH.Js9dFk",
    "AVmJiqdOvoRBoU1vQCZydFE",
    "AVog52Tl72ZGvIReeqKndUA",
    "AW7cVzZFpgFGjOVUdCiOpfE",
    "AWiHvq39Xe9FtwJZUWJ31h0",
    "AWigQI18AAZJoXfRHLzWJ2c",
    "AX7dVpEMMhxCgyFoCMDXUJY",
    "AXNWWTizCNNBrOt2AVUPfyE",
    "AXhmigik4CBKra9ZYzR2ezE",
    "AYYjM86wh3BFpIxkt4m0XBc",
    "AYZrzZ4fpX5JufNDGCq_rBg",
    "AYehkSvrLe1CsFqhXypUQ1I",
    "AZTuljjHVn1LnsUsZK6gSos",
    "Aa.csD5VlndMiTmMDZpIy4Q",
    "AaIf8uqN5AZAn7jke7q8ffw",
    "AcUD83fMJzRDqb5l9u92aAA",
    "Acagufm667pEuwpfj0zYpaQ",
    "AccQcXgPa09ItUYKNpuwo6A",
    "AcgOFGfhCzJEg.VjnPaidmI",
    "AdOUe77Fi0pGl_B_jDkxh_c",
    "Admn54NW6iJOjdI67VDKeZk",
    "AdoctK9h1sBHp3I6uG0Sh7M",
    "AeLq4SaDG0dEqgPyY4C1Tp8",
    "AeiidL1fVJRMnQDqyKYJjC8",
    "AfJefXvM1T9Mh1GYkmoOlP8",
    "AfRWaT5_131NlLLf5bRMLKY",
    "Afa_9tCOgo9Bv3vauA.Dl_g",
};

// The 64 digits of the text form in value order: 'A' is 0 and '.' is 63. Digits uses find to turn
// a text into its digit values.
constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";

// The digit values of a text, for comparing ids by the number they spell.
std::vector<size_t> Digits(const std::string& text) {
    // Comparing these vectors orders texts of equal length by the number they spell. A plain
    // string compare would not, since '.' and '0'–'9' sort before letters in ASCII, and '_' sorts
    // before lower case.
    std::vector<size_t> digits;
    for (char c : text) digits.push_back(Alphabet.find(c));
    return digits;
}

TEST(GuidText, EveryKnownCuidParsesAndPrintsBackUnchanged) {
    for (const char* text : KnownCuids) {
        SCOPED_TRACE(text);
        // Every shipped text must be accepted by IsValidText and TryParse and print back
        // identically. The char* and UTF-16 constructors must also give the same id.
        ASSERT_TRUE(SGUID::IsValidText(SWCharString(text)));
        SGUID id;
        ASSERT_TRUE(SGUID::TryParse(SWCharString(text), id));
        EXPECT_FALSE(id.IsNULL());
        EXPECT_EQ(id.ToUtf8(), text);
        EXPECT_EQ(SGUID(text), id);
        EXPECT_EQ(SGUID(std::u16string_view(SWCharString(text))), id);
    }
}

TEST(GuidText, KnownCuidsAreDistinctAsKeys) {
    std::set<SGUID> ordered;
    std::unordered_set<SGUID> hashed;
    for (const char* text : KnownCuids) {
        // std::set uses operator< and std::unordered_set uses std::hash. Each must keep every
        // entry apart.
        ordered.insert(SGUID(text));
        hashed.insert(SGUID(text));
    }
    EXPECT_EQ(ordered.size(), std::size(KnownCuids));
    EXPECT_EQ(hashed.size(), std::size(KnownCuids));
}

TEST(GuidText, InvalidTextIsRefused) {
    // Valid text is exactly 23 characters from the alphabet. The first character may only be
    // 'A'–'D' (values 0 to 3). An embedded NUL counts as a bad character, not as the end of the
    // text.
    const std::u16string cases[] = {
        u"",
        u"AXNWWTizCNNBrOt2AVUPfy",    // 22 characters
        u"AXNWWTizCNNBrOt2AVUPfyEE",  // 24 characters
        u"AXNWWTizCNNBrOt2AVUPfy-",   // '-' is not in the alphabet
        u"AXNWWTizCNNBrOt2AVUPfy+",
        u"AXNWWTizCNNBrOt2AVUPfy/",
        u"AXNWWTizCNNB Ot2AVUPfyE",
        u"AXNWWTizCNNBrÄt2AVUPfyE",   // non-ASCII letter
        u"EXNWWTizCNNBrOt2AVUPfyE",   // the first character carries 2 bits: 'A'..'D' only
        u"aXNWWTizCNNBrOt2AVUPfyE",
        u".XNWWTizCNNBrOt2AVUPfyE",
        u"A-NWWTizCNNBrOt2AVUPfyE",   // each of the first two characters is read on its own
        u"AÄNWWTizCNNBrOt2AVUPfyE",
        std::u16string(u"AXNWWTizCNNBrOt2AVUPfy\0", 23),
    };
    // `out` starts as a valid non-null id, so a failed TryParse that wrote into its target would
    // be caught.
    const SGUID untouched("AXNWWTizCNNBrOt2AVUPfyE");
    for (const std::u16string& text : cases) {
        SCOPED_TRACE(ToUtf8(text));
        EXPECT_FALSE(SGUID::IsValidText(text));
        SGUID out = untouched;
        EXPECT_FALSE(SGUID::TryParse(text, out));
        EXPECT_EQ(out, untouched);
        // Where TryParse returns false, the string_view constructor throws std::invalid_argument.
        EXPECT_THROW(SGUID{std::u16string_view(text)}, std::invalid_argument);
    }
}

TEST(GuidText, ParseErrorNamesTheText) {
    try {
        SGUID id("not-a-cuid");
        FAIL() << "accepted " << id.ToUtf8();
    } catch (const std::invalid_argument& e) {
        // The exception text contains the refused input.
        EXPECT_NE(std::string(e.what()).find("not-a-cuid"), std::string::npos) << e.what();
    }
    // A null char pointer is refused with the same exception.
    EXPECT_THROW(SGUID(static_cast<const char*>(nullptr)), std::invalid_argument);
}

TEST(GuidText, AllOfTheRangeRoundTrips) {
    // The extremes of each digit position, including the bits that lie above 128.
    const std::string cases[] = {
        "AAAAAAAAAAAAAAAAAAAAAAB", "D......................", "DAAAAAAAAAAAAAAAAAAAAAA",
        "BAAAAAAAAAAAAAAAAAAAAAA", "A.AAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA.",
        "C_9z0aZ_9z0aZ_9z0aZ_9z.",
    };
    // "D" followed by 22 '.' is the largest value, and "AAAAAAAAAAAAAAAAAAAAAAB" is the smallest
    // non-null one. Each case must survive the round trip unchanged.
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SGUID(text.c_str()).ToUtf8(), text);
    }
    // Ids that differ only in their first digit are different ids.
    EXPECT_NE(SGUID("BAAAAAAAAAAAAAAAAAAAAAA"), SGUID("CAAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_NE(std::hash<SGUID>()(SGUID("BAAAAAAAAAAAAAAAAAAAAAA")), std::hash<SGUID>()(SGUID("CAAAAAAAAAAAAAAAAAAAAAA")));
}

TEST(GuidText, NullIdIsTheAllZeroText) {
    // A default id is null and prints as empty text. The all-'A' text parses to that same id,
    // while a non-zero first or last digit makes it non-null.
    const SGUID null;
    EXPECT_TRUE(null.IsNULL());
    EXPECT_EQ(null.ToString(), SWCharString());
    const SGUID zeros("AAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_TRUE(zeros.IsNULL());
    EXPECT_EQ(zeros, null);
    EXPECT_FALSE(SGUID("AAAAAAAAAAAAAAAAAAAAAAB").IsNULL());
    EXPECT_FALSE(SGUID("BAAAAAAAAAAAAAAAAAAAAAA").IsNULL());
}

TEST(GuidOrder, FollowsTheNumberTheTextSpells) {
    // The known ids, some extremes, and a known id with its last digit raised by one are sorted
    // two ways: as SGUIDs by operator<, and as texts by digit value. The two orders must match at
    // every position.
    std::vector<std::string> texts(std::begin(KnownCuids), std::end(KnownCuids));
    texts.insert(texts.end(), {"AAAAAAAAAAAAAAAAAAAAAAB", "A......................", "BAAAAAAAAAAAAAAAAAAAAAA",
                               "D......................", "AQa5hxfvK2FOgg0u6BqZ311"});
    std::vector<SGUID> ids;
    for (const std::string& t : texts) ids.emplace_back(t.c_str());
    std::sort(ids.begin(), ids.end());
    std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return Digits(a) < Digits(b); });
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i].ToUtf8(), texts[i]) << "position " << i;
        if (i > 0) {
            // operator< must be strict: of two neighbours, only the earlier one is less.
            EXPECT_TRUE(ids[i - 1] < ids[i]);
            EXPECT_FALSE(ids[i] < ids[i - 1]);
        }
    }
}

TEST(GuidCreate, NewIdsAreUniqueValidAndShapedLikeShippedIds) {
    std::set<SGUID> seen;
    for (int i = 0; i < 2000; ++i) {
        const SGUID id = SGUID::Create();
        ASSERT_FALSE(id.IsNULL());
        const std::string text = id.ToUtf8();
        ASSERT_EQ(text.size(), SGUID::TextLength);
        EXPECT_EQ(SGUID(text.c_str()), id);
        // Created ids match the shape of shipped ids. The first digit is 'A' (0). The second digit
        // lies between 'Q' and 'f', values 16 to 31. The last digit is a multiple of 4, so its two
        // low bits are zero.
        EXPECT_EQ(text[0], 'A');
        const size_t second = Alphabet.find(text[1]);
        EXPECT_TRUE(second >= Alphabet.find('Q') && second <= Alphabet.find('f')) << text;
        EXPECT_EQ(Alphabet.find(text.back()) % 4, 0u) << text;
        // insert returns false on a repeat, which flags a duplicate among the 2000 ids.
        EXPECT_TRUE(seen.insert(id).second) << "duplicate " << text;
    }
}

TEST(GuidCreate, ThreadsDoNotRepeatEachOther) {
    std::vector<SGUID> first, second;
    auto fill = [](std::vector<SGUID>& out) {
        for (int i = 0; i < 500; ++i) out.push_back(SGUID::Create());
    };
    std::thread a(fill, std::ref(first));
    std::thread b(fill, std::ref(second));
    a.join();
    b.join();
    std::set<SGUID> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    // Two threads of 500 ids each must give 1000 distinct ids. Any repeat, within a thread or
    // across the two, shrinks the set.
    EXPECT_EQ(all.size(), 1000u);
}

}  // namespace
