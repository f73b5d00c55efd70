// The plugin record cache on its own: each thread hands out references of its
// own, so these tests check that no thread keeps serving a record after it was
// replaced or removed, and that two caches never serve each other's records.
#include "plugininfocache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

constexpr ObjectType kType = 1001;

PluginInfoPtr Record(const std::string& progId) {
    auto record = std::make_shared<DeploymentSubsystem::PluginInfo>();
    record->m_progId = SWCharString(progId);
    record->m_type = kType;
    return record;
}

std::string ProgIdIn(const PluginInfoCache& cache, ObjectType type) {
    PluginInfoPtr record;
    if (!cache.Get(type, record)) return "(none)";
    return record ? record->m_progId.ToUtf8() : "(null)";
}

// What another thread, one that asked before, is served now.
std::string ProgIdOnOtherThread(const PluginInfoCache& cache, ObjectType type) {
    std::string seen;
    std::thread([&] { seen = ProgIdIn(cache, type); }).join();
    return seen;
}

TEST(PluginInfoCache, ServesTheRecordStoredLast) {
    PluginInfoCache cache;
    EXPECT_EQ(ProgIdIn(cache, kType), "(none)");

    const PluginInfoPtr first = Record("Old.Report");
    cache.Set(kType, first);
    PluginInfoPtr held;
    ASSERT_TRUE(cache.Get(kType, held));
    EXPECT_EQ(held.get(), first.get()) << "the stored record itself, not a copy";

    cache.Set(kType, Record("New.Report"));
    EXPECT_EQ(ProgIdIn(cache, kType), "New.Report");
    EXPECT_EQ(held->m_progId.ToUtf8(), "Old.Report") << "a held record stays valid after its replacement";
}

TEST(PluginInfoCache, AThreadThatAskedBeforeSeesReplacementsAndRemovals) {
    PluginInfoCache cache;
    cache.Set(kType, Record("Old.Report"));
    std::string before, afterReplace, afterRemove;
    std::thread reader([&] {
        before = ProgIdIn(cache, kType);  // wraps the record for this thread
        cache.Set(kType, Record("New.Report"));
        afterReplace = ProgIdIn(cache, kType);
        cache.Set(kType, nullptr);
        afterRemove = ProgIdIn(cache, kType);
    });
    reader.join();
    EXPECT_EQ(before, "Old.Report");
    EXPECT_EQ(afterReplace, "New.Report");
    EXPECT_EQ(afterRemove, "(none)");

    // The same from the other side: this thread asked first, another replaces.
    cache.Set(kType, Record("Third.Report"));
    EXPECT_EQ(ProgIdIn(cache, kType), "Third.Report");
    std::thread([&] { cache.Set(kType, Record("Fourth.Report")); }).join();
    EXPECT_EQ(ProgIdIn(cache, kType), "Fourth.Report");
    EXPECT_EQ(ProgIdOnOtherThread(cache, kType), "Fourth.Report");
}

TEST(PluginInfoCache, CachesNeverServeEachOthersRecords) {
    PluginInfoCache one, two;
    one.Set(kType, Record("One.Report"));
    two.Set(kType, Record("Two.Report"));
    EXPECT_EQ(ProgIdIn(one, kType), "One.Report");
    EXPECT_EQ(ProgIdIn(two, kType), "Two.Report");
    EXPECT_EQ(ProgIdIn(one, kType), "One.Report");

    // A cache made where a destroyed one lived starts empty.
    auto first = std::make_unique<PluginInfoCache>();
    first->Set(kType, Record("Gone.Report"));
    EXPECT_EQ(ProgIdIn(*first, kType), "Gone.Report");
    first.reset();
    auto second = std::make_unique<PluginInfoCache>();
    EXPECT_EQ(ProgIdIn(*second, kType), "(none)");
}

}  // namespace
