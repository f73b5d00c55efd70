// Timestamps: ISO 8601 text form in UTC and local-time fields.
#include "foundation/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Each case runs both ways: the count must print as the text, and the text must parse back to the
// same count. The -1 case prints as the last millisecond of the previous second, so printing has
// to round negative counts down, not toward zero.
TEST(DateTimeIso, PrintsAndParsesBack) {
    struct Case {
        int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797098991123LL, "2026-12-12T18:09:51.123Z"},
        {951782400000LL, "2000-02-29T00:00:00.000Z"},   // leap day
        {-1, "1969-12-31T23:59:59.999Z"},               // before the epoch
        {-86400000LL * 365, "1969-01-01T00:00:00.000Z"},
        {253402300799999LL, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SDateTime(c.ms).ToIso8601(), c.text);
        SDateTime parsed;
        // An ASSERT inside the loop returns from the whole test body, so a failed parse also stops
        // the cases after it.
        ASSERT_TRUE(SDateTime::FromIso8601(c.text, parsed));
        EXPECT_EQ(parsed.Milliseconds(), c.ms);
    }
}

// Digits after the point are cut, not rounded: ".5" gives 500 ms and ".123999" gives 123, not 124.
// With no fraction at all the milliseconds are 0.
TEST(DateTimeIso, FractionIsOptionalAndTruncatedToMilliseconds) {
    SDateTime t;
    ASSERT_TRUE(SDateTime::FromIso8601("2026-12-12T18:09:51Z", t));
    EXPECT_EQ(t.Milliseconds(), 1797098991000LL);
    ASSERT_TRUE(SDateTime::FromIso8601("2026-12-12T18:09:51.5Z", t));
    EXPECT_EQ(t.Milliseconds(), 1797098991500LL);
    ASSERT_TRUE(SDateTime::FromIso8601("2026-12-12T18:09:51.123999Z", t));
    EXPECT_EQ(t.Milliseconds(), 1797098991123LL);
}

TEST(DateTimeIso, MalformedTextIsRefusedAndLeavesOutputAlone) {
    const char* cases[] = {
        "",
        "2026-12-12",
        "2026-12-12T18:09:51.123",     // no zone
        "2026-12-12T18:09:51.123+01:00",
        "2026-12-12 18:09:51.123Z",
        "2026-13-01T00:00:00.000Z",
        "2026-02-29T00:00:00.000Z",    // not a leap year
        "2026-12-12T24:00:00.000Z",
        "2026-12-12T18:60:00.000Z",
        "2026-12-12T18:09:51.Z",
        "2026-12-12T18:09:51.123Zjunk",
        "26-12-12T18:09:51.123Z",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Starting from 42 ms lets the check below catch a parse that writes to the output before
        // it refuses the text.
        SDateTime t(42);
        EXPECT_FALSE(SDateTime::FromIso8601(text, t));
        EXPECT_EQ(t.Milliseconds(), 42);
    }
}

// Runs the test body under a time zone and restores the previous one.
class TimeZoneTest : public testing::Test {
protected:
    void SetUp() override {
        // The value is kept only when TZ is set, so TearDown can tell an unset variable from one
        // that was set, and unset it again.
        if (const char* tz = std::getenv("TZ")) saved = tz;
    }
    void TearDown() override {
        // tzset follows every change so the C library rereads TZ; without it, local conversions
        // could keep using the zone of an earlier test.
        if (saved) ::setenv("TZ", saved->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    void Use(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    std::optional<std::string> saved;
};

TEST_F(TimeZoneTest, LocalFieldsFollowTheZoneAndDaylightSaving) {
    Use("UTC0");
    SDateTime t;
    ASSERT_TRUE(SDateTime::FromLocal(2026, 12, 12, 18, 9, 51, 123, t));
    EXPECT_EQ(t.ToIso8601(), "2026-12-12T18:09:51.123Z");

    // This is a POSIX TZ rule: one hour east in winter, and two hours from the last Sunday of
    // March to the last Sunday of October. So noon local is 11:00 UTC in January and 10:00 UTC in
    // July.
    Use("CET-1CEST,M3.5.0,M10.5.0/3");  // one hour east, two in summer
    ASSERT_TRUE(SDateTime::FromLocal(2026, 1, 15, 12, 0, 0, 0, t));
    EXPECT_EQ(t.ToIso8601(), "2026-01-15T11:00:00.000Z");
    ASSERT_TRUE(SDateTime::FromLocal(2026, 7, 15, 12, 0, 0, 7, t));
    EXPECT_EQ(t.ToIso8601(), "2026-07-15T10:00:00.007Z");
}

TEST_F(TimeZoneTest, InvalidLocalFieldsAreRefused) {
    Use("UTC0");
    // Four invalid field sets: February 29 of a common year, month 0, hour 24 and millisecond
    // 1000. After all four refusals t must still hold 42.
    SDateTime t(42);
    EXPECT_FALSE(SDateTime::FromLocal(2026, 2, 29, 0, 0, 0, 0, t));
    EXPECT_FALSE(SDateTime::FromLocal(2026, 0, 1, 0, 0, 0, 0, t));
    EXPECT_FALSE(SDateTime::FromLocal(2026, 1, 1, 24, 0, 0, 0, t));
    EXPECT_FALSE(SDateTime::FromLocal(2026, 1, 1, 0, 0, 0, 1000, t));
    EXPECT_EQ(t.Milliseconds(), 42);
}

TEST(DateTimeNow, IsAfterTheTimeThisCodeWasWrittenAndOrdered) {
    const SDateTime before = SDateTime::GetCurrentDateTime();
    const SDateTime after = SDateTime::GetCurrentDateTime();
    // Two reads in a row can be equal on a coarse clock, so the check is "not earlier" rather than
    // "later". The first check only needs the clock past a fixed millisecond count.
    EXPECT_GT(before.Milliseconds(), 1735689600000LL);  // 2025-01-01
    EXPECT_FALSE(after < before);
    EXPECT_TRUE(SDateTime(2) > SDateTime(1));
}

}  // namespace
