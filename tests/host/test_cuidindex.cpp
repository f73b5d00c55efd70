// The memory store's CUID index against a plain ordered map: every look-up,
// replacement and removal must give what the map gives, through growth and
// the moves that a removal makes inside a run of occupied slots.
#include "cuidindex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using host::CuidIndex;

// `count` distinct CUIDs drawn from `random`.
std::vector<SGUID> RandomCuids(std::mt19937& random, size_t count) {
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
    std::map<SGUID, bool> seen;
    std::vector<SGUID> cuids;
    while (cuids.size() < count) {
        std::string text(1, "ABCD"[random() % 4]);
        for (size_t i = 1; i < SGUID::TextLength; ++i)
            text += Alphabet[random() % 64];
        SGUID cuid(text.c_str());
        if (!cuid.IsNULL() && seen.emplace(cuid, true).second)
            cuids.push_back(cuid);
    }
    return cuids;
}

void ExpectSameAs(const CuidIndex& index, const std::map<SGUID, OBJECT_ID>& model, const std::vector<SGUID>& pool,
                  size_t step) {
    ASSERT_EQ(index.size(), model.size()) << "after step " << step;
    for (const SGUID& cuid : pool) {
        auto expected = model.find(cuid);
        std::optional<OBJECT_ID> found = index.Find(cuid);
        if (expected == model.end())
            ASSERT_FALSE(found.has_value()) << cuid.ToUtf8() << " after step " << step;
        else
            ASSERT_EQ(found, expected->second) << cuid.ToUtf8() << " after step " << step;
    }
}

TEST(CuidIndex, AnswersAsAnOrderedMapThroughInsertsReplacementsAndRemovals) {
    std::mt19937 random(20261213);
    // A pool a few times larger than what is stored at once: sets meet stored
    // and unstored CUIDs alike, and removals leave holes inside runs of slots.
    const std::vector<SGUID> pool = RandomCuids(random, 3000);
    CuidIndex index;
    std::map<SGUID, OBJECT_ID> model;
    for (size_t step = 1; step <= 40000; ++step) {
        const SGUID& cuid = pool[random() % pool.size()];
        const OBJECT_ID id = 1000 + random() % 50;
        // Fill up first (growth), then mix sets and removals.
        const unsigned action = step < 4000 ? 0 : random() % 3;
        if (action == 0) {
            index.Set(cuid, id);
            model[cuid] = id;
        } else {
            auto stored = model.find(cuid);
            // Half the removals name the id the CUID holds, half another one.
            const OBJECT_ID holder = stored != model.end() && action == 1 ? stored->second : id;
            const bool expectErased = stored != model.end() && stored->second == holder;
            ASSERT_EQ(index.EraseIfHeldBy(cuid, holder), expectErased) << "step " << step;
            if (expectErased)
                model.erase(stored);
        }
        if (step % 997 == 0 || step == 4000)
            ExpectSameAs(index, model, pool, step);
    }
    ExpectSameAs(index, model, pool, 0);

    // Emptied entry by entry, the index finds nothing any more.
    for (const auto& [cuid, id] : model)
        ASSERT_TRUE(index.EraseIfHeldBy(cuid, id)) << cuid.ToUtf8();
    EXPECT_EQ(index.size(), 0u);
    for (const SGUID& cuid : pool)
        ASSERT_FALSE(index.Find(cuid).has_value());
}

TEST(CuidIndex, TheNullCuidIsNeverStored) {
    CuidIndex index;
    EXPECT_FALSE(index.Find(SGUID()).has_value());
    index.Set(SGUID(), 1001);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.Find(SGUID()).has_value());
    EXPECT_FALSE(index.EraseIfHeldBy(SGUID(), 1001));

    const SGUID cuid("AWiHvq39Xe9FtwJZUWJ31h0");
    index.Set(cuid, 1002);
    EXPECT_FALSE(index.Find(SGUID()).has_value());
    EXPECT_EQ(index.Find(cuid), 1002u);
}

}  // namespace
