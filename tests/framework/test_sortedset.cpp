// The sorted-vector set must answer exactly as std::set would: the same elements
// in the same order, and where equivalent keys meet, the one inserted first.
#include "foundation/sortedset.h"
#include "foundation/wstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(const auto& set) {
    std::vector<std::string> texts;
    for (const SWCharStringCI& key : set) texts.push_back(key.str().ToUtf8());
    return texts;
}

// Keys that differ only in case are the same element; which spelling a set keeps
// shows whether the first insert won.
SWCharStringCI RandomKey(std::mt19937& random) {
    static const char* const kSpellings[] = {"Alpha", "ALPHA", "beta", "Beta", "gamma", "Delta", "delta",
                                             "epsilon", "Zeta", "zeta", "eta", "\xC3\x84rger", "\xC3\xA4RGER"};
    return SWCharStringCI(kSpellings[random() % std::size(kSpellings)]);
}

TEST(SortedSet, EveryWayOfInsertingMatchesStdSet) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        SSortedSet<SWCharStringCI> sorted;
        std::set<SWCharStringCI> reference;
        for (int step = 0; step < 6; ++step) {
            switch (random() % 3) {
                case 0: {  // one key; both report whether it was new
                    const SWCharStringCI key = RandomKey(random);
                    const bool added = sorted.insert(key).second;
                    EXPECT_EQ(added, reference.insert(key).second);
                    break;
                }
                case 1: {  // with the end as hint, as ordered answers are built
                    const SWCharStringCI key = RandomKey(random);
                    sorted.insert(sorted.end(), key);
                    reference.insert(reference.end(), key);
                    break;
                }
                default: {  // a range, in any order and with repeats
                    std::vector<SWCharStringCI> keys(random() % 40);
                    for (auto& key : keys) key = RandomKey(random);
                    if (random() % 2) std::sort(keys.begin(), keys.end());
                    sorted.insert(keys.begin(), keys.end());
                    reference.insert(keys.begin(), keys.end());
                }
            }
            ASSERT_EQ(Texts(sorted), Texts(reference)) << "round " << round << ", step " << step;
        }
    }
}

TEST(SortedSet, LooksUpAndErasesWithoutRegardToCase) {
    SSortedSet<SWCharStringCI> set{SWCharStringCI("Folder"), SWCharStringCI("user"), SWCharStringCI("FOLDER")};
    EXPECT_EQ(Texts(set), (std::vector<std::string>{"Folder", "user"}));
    EXPECT_EQ(set.count(SWCharStringCI("USER")), 1u);
    ASSERT_NE(set.find(SWCharStringCI("folder")), set.end());
    EXPECT_EQ(set.find(SWCharStringCI("folder"))->str().ToUtf8(), "Folder");
    EXPECT_EQ(set.find(SWCharStringCI("group")), set.end());
    EXPECT_EQ(set.erase(SWCharStringCI("FOLDER")), 1u);
    EXPECT_EQ(set.erase(SWCharStringCI("folder")), 0u);
    EXPECT_EQ(Texts(set), (std::vector<std::string>{"user"}));
}

}  // namespace
