// String resources and the server's language.
#include "foundation/locale.h"
#include "foundation/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

class ResourceTest : public testing::Test {
protected:
    void SetUp() override {
        // Entry 61263 ends in a bare '%'. Entry 101 holds "%%" and a %3 that the cases never
        // supply.
        SResManager::SetTable({
            {61234, SWCharString("Users")},
            {61263, SWCharString("Could not commit the default object: %")},
            {100, SWCharString("%2 of %1")},
            {101, SWCharString("100%% of %1 (%3)")},
        });
    }
    // The empty table keeps these entries from leaking into other tests.
    void TearDown() override { SResManager::SetTable({}); }
};

TEST_F(ResourceTest, LoadStringGivesTheTextOrEmpty) {
    EXPECT_EQ(SResManager::LoadString(61234).ToUtf8(), "Users");
    // The language argument gives the same text here, since the table holds one text per number.
    EXPECT_EQ(SResManager::LoadString(61234, SWCharString("de-DE")).ToUtf8(), "Users");
    EXPECT_EQ(SResManager::LoadString(4711).ToUtf8(), "");
}

TEST_F(ResourceTest, ArgumentsAreFilledIn) {
    struct Case {
        uint32_t number;
        std::vector<SWCharString> args;
        const char* expected;
    };
    // Arguments fill %N by position. A bare trailing '%' and a %N with no argument stay as
    // written, "%%" becomes "%", and extra arguments are ignored. An unknown number gives
    // "Resource N", followed by ": " and its arguments joined with ", " when there are any.
    const Case cases[] = {
        {61263, {SWCharString("commit refused (42194, 0)")}, "Could not commit the default object: commit refused (42194, 0)"},
        {61263, {}, "Could not commit the default object: %"},
        {100, {SWCharString("a"), SWCharString("b")}, "b of a"},
        {101, {SWCharString("x")}, "100% of x (%3)"},
        {61234, {SWCharString("unused")}, "Users"},
        // An unknown resource keeps its arguments.
        {4711, {SWCharString("object 17"), SWCharString("disk full")}, "Resource 4711: object 17, disk full"},
        {4711, {}, "Resource 4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(SResString(c.number, c.args).ToUtf8(), c.expected);
    }
}

TEST_F(ResourceTest, InitializeAndTerminatePairUpAndKeepTheTable) {
    // Start from zero whatever ran before in this process, and put it back after.
    int held = 0;
    // Terminates until not initialised and counts the calls, so the same number of Initialize
    // calls can restore the starting state. The limit of 100 bounds the loop.
    while (SResManager::IsInitialized() && held < 100) {
        SResManager::Terminate();
        ++held;
    }
    ASSERT_FALSE(SResManager::IsInitialized());
    SResManager::Initialize();
    SResManager::Initialize();
    // Initialize and Terminate pair up: after two Initialize calls, one Terminate leaves it
    // initialised. A Terminate below zero stays at zero, and the table stays readable afterwards.
    SResManager::Terminate();
    EXPECT_TRUE(SResManager::IsInitialized());
    SResManager::Terminate();
    SResManager::Terminate();  // one too many does no harm
    EXPECT_FALSE(SResManager::IsInitialized());
    EXPECT_EQ(SResManager::LoadString(61234).ToUtf8(), "Users");
    for (int i = 0; i < held; ++i) SResManager::Initialize();
}

TEST_F(ResourceTest, ReadersRunWhileTheTableIsReplaced) {
    std::thread writer([] {
        // The writer replaces the table 200 times while this thread reads 2000 times. Every read
        // must see one whole text, never a torn or missing one.
        for (int i = 0; i < 200; ++i) SResManager::SetTable({{61234, SWCharString(i % 2 ? "Users" : "Benutzer")}});
    });
    int seen = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = SResManager::LoadString(61234).ToUtf8();
        ASSERT_TRUE(text == "Users" || text == "Benutzer") << text;
        ++seen;
    }
    writer.join();
    EXPECT_EQ(seen, 2000);
}

// ---- locale -----------------------------------------------------------------------------------

// Sets the language variables for one test and restores them afterwards.
class LocaleTest : public testing::Test {
protected:
    // Checked in this order: LC_ALL first, then LC_MESSAGES, then LANG.
    static constexpr const char* Variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void SetUp() override {
        for (size_t i = 0; i < 3; ++i) {
            // Saved values are put back in TearDown, and variables that were unset are unset
            // again. The override is cleared on both sides.
            if (const char* v = std::getenv(Variables[i])) saved[i] = v;
            ::unsetenv(Variables[i]);
        }
        SLocale::SetOverride({});
    }
    void TearDown() override {
        for (size_t i = 0; i < 3; ++i) {
            if (saved[i]) ::setenv(Variables[i], saved[i]->c_str(), 1);
            else ::unsetenv(Variables[i]);
        }
        SLocale::SetOverride({});
    }
    std::optional<std::string> saved[3];
};

TEST_F(LocaleTest, LanguageIdComesFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // The first non-empty variable wins, cut at '.' or '@', so "fr_FR@euro" gives "fr_FR". "C",
    // "C.UTF-8", "POSIX" and no variable all give "en_US". A "C" in LC_ALL does not fall through
    // to LANG.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "en_US"},
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, "fr_FR@euro", "de_DE.UTF-8", "fr_FR"},
        {"ja_JP.eucJP", "fr_FR", "de_DE", "ja_JP"},
        {"", "", "sv_SE", "sv_SE"},      // empty variables do not count
        {"C", nullptr, "de_DE", "en_US"},
        {"C.UTF-8", nullptr, nullptr, "en_US"},
        {nullptr, nullptr, "POSIX", "en_US"},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.lcAll, c.lcMessages, c.lang};
        for (size_t i = 0; i < 3; ++i) {
            if (values[i]) ::setenv(Variables[i], values[i], 1);
            else ::unsetenv(Variables[i]);
        }
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SLocale::GetFullLanguageId().ToUtf8(), c.expected);
    }
}

TEST_F(LocaleTest, OverrideWinsUntilCleared) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // The override beats the environment, and an empty override goes back to it.
    SLocale::SetOverride(SWCharString("it_IT"));
    EXPECT_EQ(SLocale::GetFullLanguageId().ToUtf8(), "it_IT");
    SLocale::SetOverride({});
    EXPECT_EQ(SLocale::GetFullLanguageId().ToUtf8(), "de_DE");
}

TEST_F(LocaleTest, TagsAndLocaleNumbersConvertBothWays) {
    struct Case {
        const char* tag;
        uint32_t lcid;
        const char* canonical;
    };
    // Rfc1766ToLcid accepts '_' or '-' in any case. In each row, LcidToRfc1766 gives the
    // lower-case, hyphen, upper-case form.
    const Case cases[] = {
        {"en-US", 1033, "en-US"}, {"en_US", 1033, "en-US"}, {"EN-us", 1033, "en-US"}, {"en-GB", 2057, "en-GB"},
        {"de_DE", 1031, "de-DE"}, {"fr-FR", 1036, "fr-FR"}, {"es-ES", 3082, "es-ES"}, {"it-IT", 1040, "it-IT"},
        {"ja-JP", 1041, "ja-JP"}, {"zh-CN", 2052, "zh-CN"}, {"nl-NL", 1043, "nl-NL"}, {"pt-BR", 1046, "pt-BR"},
        {"sv-SE", 1053, "sv-SE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(SLocale::Rfc1766ToLcid(SWCharString(c.tag)), c.lcid);
        EXPECT_EQ(SLocale::LcidToRfc1766(c.lcid).ToUtf8(), c.canonical);
    }
    // An unknown or empty tag gives 0, and 0 or an unknown number gives empty text.
    EXPECT_EQ(SLocale::Rfc1766ToLcid(SWCharString("xx-YY")), 0u);
    EXPECT_EQ(SLocale::Rfc1766ToLcid(SWCharString("")), 0u);
    EXPECT_EQ(SLocale::LcidToRfc1766(0).ToUtf8(), "");
    EXPECT_EQ(SLocale::LcidToRfc1766(99999).ToUtf8(), "");
}

TEST_F(LocaleTest, ServerLanguageTagFromTheEnvironment) {
    // The chain the index objects use: language id -> locale number -> tag.
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // "de_DE.UTF-8" gives "de_DE", then 1031, then "de-DE". Without LANG, the default "en_US"
    // gives 1033 and then "en-US".
    EXPECT_EQ(SLocale::LcidToRfc1766(SLocale::Rfc1766ToLcid(SLocale::GetFullLanguageId())).ToUtf8(), "de-DE");
    ::unsetenv("LANG");
    EXPECT_EQ(SLocale::LcidToRfc1766(SLocale::Rfc1766ToLcid(SLocale::GetFullLanguageId())).ToUtf8(), "en-US");
}

}  // namespace
