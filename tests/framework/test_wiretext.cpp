// The text form of property bags: lossless round trip, canonical output,
// strict and safe loading.
#include "propbag/wireobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace PropIds;

namespace {

CWireObject RoundTrip(const CWireObject& bag) {
    CWireObject loaded;
    loaded.LoadURLA(bag.MakeURLA());
    return loaded;
}

double DoubleFromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct ValueCase {
    const char* label;
    std::function<void(CWireObject&)> fill;
};

TEST(WireText, EveryValueTypeSurvivesTheRoundTrip) {
    using L = std::numeric_limits<double>;
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
    const char16_t loneLowThenHigh[] = {0xDC00, 0xD800, 0};
    const char16_t withNul[] = {u'a', 0, u'b'};
    const ValueCase cases[] = {
        {"empty string", [](CWireObject& b) { b.SetPropString(SI_NAME, u""); }},
        {"delimiters", [](CWireObject& b) { b.SetPropString(SI_NAME, u"a&b=c(d)e:f%g#h+i j/k?"); }},
        {"non-ascii", [](CWireObject& b) { b.SetPropString(SI_NAME, u"Grüße – 日本"); }},
        {"surrogate pair", [&](CWireObject& b) { b.SetPropString(SI_NAME, pair); }},
        {"lone surrogates", [&](CWireObject& b) {
             b.SetPropString(SI_NAME, loneHigh);
             b.SetPropString(SI_DESCRIPTION, loneLowThenHigh);
         }},
        {"NUL code unit", [&](CWireObject& b) { b.SetPropString(SI_NAME, std::u16string(withNul, 3)); }},
        {"control and high bytes", [](CWireObject& b) { b.SetPropString(SI_NAME, u"\x01\x7F\x80\xFF\uFFFF"); }},
        {"long limits", [](CWireObject& b) {
             b.SetPropLong(1, std::numeric_limits<int32_t>::min());
             b.SetPropLong(2, std::numeric_limits<int32_t>::max());
             b.SetPropLong(3, 0);
         }},
        {"short limits", [](CWireObject& b) {
             b.SetPropShort(1, std::numeric_limits<int16_t>::min());
             b.SetPropShort(2, std::numeric_limits<int16_t>::max());
         }},
        {"int64 limits", [](CWireObject& b) {
             b.SetPropInt64(1, std::numeric_limits<int64_t>::min());
             b.SetPropInt64(2, std::numeric_limits<int64_t>::max());
         }},
        {"booleans", [](CWireObject& b) {
             b.SetPropBoolean(1, true);
             b.SetPropBoolean(2, false);
         }},
        {"date times", [](CWireObject& b) {
             b.SetPropDateTime(1, SDateTime(0));
             b.SetPropDateTime(2, SDateTime(-1));
             b.SetPropDateTime(3, SDateTime(std::numeric_limits<int64_t>::max()));
             b.SetPropDateTime(4, SDateTime(std::numeric_limits<int64_t>::min()));
         }},
        {"finite doubles", [](CWireObject& b) {
             const double values[] = {0.0, -0.0, 0.1, -1.5e-300, 1e21, L::max(), L::lowest(), L::min(), L::denorm_min(), L::epsilon(), 123456789.125};
             PropId id = 1;
             for (double v : values)
                 b.SetPropDouble(id++, v);
         }},
        {"special doubles", [](CWireObject& b) {
             b.SetPropDouble(1, L::infinity());
             b.SetPropDouble(2, -L::infinity());
             b.SetPropDouble(3, L::quiet_NaN());
             b.SetPropDouble(4, -L::quiet_NaN());
             b.SetPropDouble(5, DoubleFromBits(0x7FF0000000000001ull));  // signalling NaN with a payload
             b.SetPropDouble(6, DoubleFromBits(0xFFF8DEADBEEF0001ull));
         }},
        {"flags", [](CWireObject& b) {
             b.SetPropLong(1, 1, 0xFFFFFFFFu);
             b.SetPropString(2, u"", 0x80000);
             b.SetPropBag(3, 12345);
         }},
        {"empty bags", [](CWireObject& b) {
             b.SetPropBag(SI_RIGHTS);
             b.SetPropBag(SI_LIMITS).SetPropBag(CWireObject::ElementId(1));
         }},
        {"array of mixed elements", [](CWireObject& b) {
             CWireObject& arr = b.SetPropBag(SI_VLT_GROUP_MEMBERS);
             arr.SetPropLong(SI_TOTAL, 4);
             arr.SetPropLong(CWireObject::ElementId(1), 12);
             arr.SetPropString(CWireObject::ElementId(2), u"AXNWWTizCNNBrOt2AVUPfyE");
             CWireObject& edge = arr.SetPropBag(CWireObject::ElementId(3));
             edge.SetPropLong(SI_ID, 7);
             edge.SetPropString(u"SI_EDGE_ATTRIBUTE_FOR_TEXT_TEST", u"x");
             arr.SetPropLong(CWireObject::ElementId(0), -1);
         }},
        {"unusual names", [](CWireObject& b) {
             b.SetPropString(u"name with & = ( ) % : # chars", u"v");
             b.SetPropString(u"ünïcödé_näme", u"v");
             b.SetPropString(u"#17", u"not an id");  // a real name that looks like the id form
             b.SetPropString(u"01", u"not an element");
             b.SetPropString(u"", u"empty name");
         }},
        {"ids without a name", [](CWireObject& b) {
             b.SetPropLong(4999, 1);
             b.SetPropLong(-7, 2);
             b.SetPropLong(0, 3);
         }},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        CWireObject bag;
        c.fill(bag);
        std::string text = bag.MakeURLA();
        for (char ch : text)
            ASSERT_TRUE(ch > 0x20 && ch < 0x7F) << "not printable ASCII: " << text;
        CWireObject loaded = RoundTrip(bag);
        EXPECT_EQ(loaded, bag) << text;
        EXPECT_EQ(loaded.MakeURLA(), text);
    }
}

CWireObject Nested(int levels) {
    CWireObject outer;
    CWireObject* current = &outer;
    for (int i = 1; i < levels; ++i)
        current = &current->SetPropBag(CWireObject::ElementId(1));
    current->SetPropString(SI_NAME, u"bottom");
    return outer;
}

TEST(WireText, NestingUpToTheLimitRoundTripsAndDeeperIsRefused) {
    for (int levels : {2, 10, CWireObject::MaxTextNesting}) {
        CWireObject bag = Nested(levels);
        EXPECT_EQ(RoundTrip(bag), bag) << levels;
    }
    EXPECT_THROW(Nested(CWireObject::MaxTextNesting + 1).MakeURLA(), CWireObject::PropError);

    std::string deep = "3:";
    for (int i = 1; i <= CWireObject::MaxTextNesting; ++i)
        deep += "1=P0:(";
    deep += "";
    for (int i = 1; i <= CWireObject::MaxTextNesting; ++i)
        deep += ")";
    CWireObject bag;
    EXPECT_THROW(bag.LoadURLA(deep), CWireObject::PropError);
    EXPECT_TRUE(bag.empty());
}

TEST(WireText, ExactFormOfASmallBag) {
    CWireObject bag;
    bag.SetPropLong(SI_TOTAL, 2, 1);
    bag.SetPropString(CWireObject::ElementId(1), u"a b&");
    bag.SetPropBag(CWireObject::ElementId(2)).SetPropBoolean(SI_DISABLED, true);
    bag.SetPropDouble(SI_VALUE, 0.5);
    EXPECT_EQ(bag.MakeURLA(), "3:1=S0:a%20b%26&2=P0:(SI_DISABLED=B0:1)&SI_TOTAL=L1:2&SI_VALUE=D0:0.5");
    EXPECT_EQ(CWireObject().MakeURLA(), "3:");
}

TEST(WireText, OrderDependsOnNamesNotOnInsertionOrIds) {
    // Registered in reverse alphabetical order, so their ids ascend the other way.
    SWCharString late = u"ZZ_TEXT_ORDER_REGISTERED_FIRST";
    SWCharString early = u"AA_TEXT_ORDER_REGISTERED_SECOND";
    PropId lateId = CWireObject::LookupProperty(late);
    PropId earlyId = CWireObject::LookupProperty(early);
    ASSERT_LT(lateId, earlyId);

    CWireObject forward, backward;
    const PropId ids[] = {SI_TOTAL, CWireObject::ElementId(10), CWireObject::ElementId(2), CWireObject::ElementId(1), lateId, earlyId, SI_NAME, 4999};
    for (PropId id : ids)
        forward.SetPropLong(id, 1);
    for (auto it = std::rbegin(ids); it != std::rend(ids); ++it)
        backward.SetPropLong(*it, 1);
    EXPECT_EQ(forward.MakeURLA(), backward.MakeURLA());
    // Elements numerically, then names sorted without regard to case (each
    // written as registered), then bare ids.
    EXPECT_EQ(forward.MakeURLA(),
              "3:1=L0:1&2=L0:1&10=L0:1&AA_TEXT_ORDER_REGISTERED_SECOND=L0:1&SI_NAME=L0:1&SI_TOTAL=L0:1"
              "&ZZ_TEXT_ORDER_REGISTERED_FIRST=L0:1&#4999=L0:1");
}

// A name the process meets first in a text keeps that text's spelling, also
// when it is written again, and other spellings find it.
TEST(WireText, ANameKeepsTheSpellingItWasFirstMetIn) {
    CWireObject bag;
    bag.LoadURLA("3:Acme_Text_Spelling_Kept=S0:x");
    PropId id = 0;
    ASSERT_TRUE(CWireObject::FindProperty(u"ACME_TEXT_SPELLING_KEPT", id));
    EXPECT_EQ(CWireObject::PropertyName(id), SWCharString(u"Acme_Text_Spelling_Kept"));
    EXPECT_EQ(bag.MakeURLA(), "3:Acme_Text_Spelling_Kept=S0:x");
    // Text written case-folded by earlier versions still loads into the same property.
    CWireObject folded;
    folded.LoadURLA("3:acme_text_spelling_kept=S0:y");
    SWCharString value;
    EXPECT_TRUE(folded.GetPropString(id, value));
    EXPECT_EQ(value, SWCharString(u"y"));
}

TEST(WireText, LoadingReplacesTheContentAndMatchesNamesWithoutCase) {
    CWireObject bag;
    bag.SetPropLong(7, 7);
    bag.LoadURLA("3:si_total=L0:3&Si_Name=S0:x");
    EXPECT_FALSE(bag.isExistingPropName(7));
    int32_t total = 0;
    EXPECT_TRUE(bag.GetPropLong(SI_TOTAL, total));
    EXPECT_EQ(total, 3);
    // Lenient in what does not matter: lower-case escapes, escaped plain
    // characters and any order load to the same bag.
    CWireObject lenient;
    lenient.LoadURLA("3:%53I_NAME=S0:%78&SI_TOTAL=L0:3");
    EXPECT_EQ(lenient, bag);
    lenient.LoadURLA("3:1=S0:%c3%bc");
    SWCharString s;
    EXPECT_TRUE(lenient.GetPropString(CWireObject::ElementId(1), s));
    EXPECT_EQ(s, u"ü");
}

// Each text names properties "a", "A" or "b" before or where it goes wrong.
const char* const kMalformedTexts[] = {
        "",                                // no version prefix
        "3",                               //
        "2:",                              // unknown version
        "3:a",                             // no '='
        "3:a=",                            // no type
        "3:a=S",                           // no flags
        "3:a=S0",                          // no ':'
        "3:a=Sx:b",                        // flags not a number
        "3:a=S-1:b",                       // negative flags
        "3:a=S4294967296:b",               // flags beyond 32 bits
        "3:a=X0:1",                        // unknown type
        "3:a=S0:%",                        // truncated escape
        "3:a=S0:%4",                       //
        "3:a=S0:%zz",                      // bad hex
        "3:a=S0:a b",                      // raw character that must be escaped
        "3:a=S0:%C0%80",                   // overlong UTF-8
        "3:a=S0:%80",                      // stray continuation byte
        "3:a=S0:%E2%82",                   // truncated sequence
        "3:a=S0:%F4%90%80%80",             // beyond U+10FFFF
        "3:a=S0:%ED%A0%BD%ED%B8%80",       // a pair written as two sequences
        "3:a=L0:",                         // empty number
        "3:a=L0:2147483648",               // out of range
        "3:a=L0:1x",                       //
        "3:a=L0:+1",                       //
        "3:a=H0:32768",                    //
        "3:a=I0:9223372036854775808",      //
        "3:a=T0:1.5",                      //
        "3:a=B0:2",                        //
        "3:a=B0:true",                     //
        "3:a=D0:",                         //
        "3:a=D0:nan",                      // NaN only with its bits
        "3:a=D0:infinity",                 //
        "3:a=D0:0x1p3",                    //
        "3:a=D0:1e999",                    //
        "3:a=D0:nan.0000000000000000",     // bits of a number, not a NaN
        "3:a=D0:nan.7ff800000000000",      // too few digits
        "3:a=P0:(",                        // unclosed bag
        "3:a=P0:()x",                      //
        "3:a=P0:)",                        //
        "3:a=P0:x",                        //
        "3:a=L0:1&",                       // dangling '&'
        "3:&a=L0:1",                       //
        "3:a=L0:1&a=L0:2",                 // duplicate
        "3:a=L0:1&A=L0:2",                 // duplicate, names ignore case
        "3:1=L0:1&#1073741825=L0:2",       // duplicate: element 1 by name and by id
        "3:#=L0:1",                        // '#' without a number
        "3:#x=L0:1",                       //
        "3:#2147483648=L0:1",              //
        "3:a=P0:(b=L0:1&b=L0:2)",          // duplicate inside a nested bag
        "3:)",                             //
        "3:a=S0:x)",                       //
        "3:a=L0:1=2",                      //
};

// Loading `text` into `bag` throws an error that names property `id` and the offset.
void ExpectRefusedAt(CWireObject& bag, const char* text, PropId id, size_t offset) {
    try {
        bag.LoadURLA(text);
        ADD_FAILURE() << "no exception for " << text;
    } catch (const CWireObject::PropError& e) {
        EXPECT_EQ(e.id(), id) << text;
        EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(offset)), std::string::npos) << e.what();
    }
}

void ExpectEveryMalformedTextRefused() {
    CWireObject original;
    original.SetPropString(SI_NAME, u"keep");
    original.SetPropBag(SI_RIGHTS).SetPropLong(SI_TOTAL, 0);
    for (const char* text : kMalformedTexts) {
        CWireObject bag = original;
        EXPECT_THROW(bag.LoadURLA(text), CWireObject::PropError) << '"' << text << '"';
        EXPECT_EQ(bag, original) << '"' << text << '"';
    }
    // Bytes that are not ASCII at all, and an embedded NUL.
    CWireObject bag = original;
    EXPECT_THROW(bag.LoadURLA(std::string_view("3:a=S0:\xff", 8)), CWireObject::PropError);
    EXPECT_THROW(bag.LoadURLA(std::string_view("3:a=S0:x\0y", 10)), CWireObject::PropError);
    EXPECT_EQ(bag, original);
}

TEST(WireText, MalformedTextThrowsAndLeavesTheBagUnchanged) {
    ExpectEveryMalformedTextRefused();
}

// A text whose names the map knows is built in one pass; an error found
// part-way through must still leave the bag as it was and name the same offset.
TEST(WireText, MalformedTextNamingKnownPropertiesIsRefusedAlike) {
    CWireObject scratch;
    scratch.LoadURLA("3:a=L0:1&b=L0:1");
    ExpectEveryMalformedTextRefused();

    CWireObject bag;
    bag.SetPropLong(SI_TOTAL, 7);
    ExpectRefusedAt(bag, "3:SI_NAME=S0:x&SI_RIGHTS=P0:(SI_TOTAL=L0:1)&SI_TOTAL=L0:x", SI_TOTAL, 56);
    CWireObject expected;
    expected.SetPropLong(SI_TOTAL, 7);
    EXPECT_EQ(bag, expected);
}

TEST(WireText, MalformedTextRegistersNoNames) {
    CWireObject bag;
    EXPECT_THROW(bag.LoadURLA("3:text_form_name_of_a_failed_load=L0:1&b=X0:1"), CWireObject::PropError);
    PropId id = 0;
    EXPECT_FALSE(CWireObject::FindProperty(u"TEXT_FORM_NAME_OF_A_FAILED_LOAD", id));
    bag.LoadURLA("3:text_form_name_of_a_good_load=L0:1");
    EXPECT_TRUE(CWireObject::FindProperty(u"TEXT_FORM_NAME_OF_A_GOOD_LOAD", id));
    EXPECT_TRUE(bag.isLongProp(id));
}

TEST(WireText, ErrorsNameTheOffset) {
    CWireObject bag;
    ExpectRefusedAt(bag, "3:SI_TOTAL=L0:x", SI_TOTAL, 14);
}

}  // namespace
