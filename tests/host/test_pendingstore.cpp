// A store that opens on a helper thread: callers on any thread wait for it and
// then reach the opened store; an opening that failed fails every call alike.
#include "hosttest_objects.h"
#include "memorystore.h"
#include "pendingstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::PendingStore;

TEST(PendingStoreConcurrency, CallsFromAnyThreadWaitForTheOpeningAndReachTheOpenedStore) {
    // The opener waits on this promise, so the readers are known to start against a store that is
    // not open yet. A shared_future lets the helper thread wait on it while the test thread keeps
    // the promise.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // `opened` is atomic because the opener's thread writes it and the reader threads read it.
    std::atomic<bool> opened{false};
    // The opener builds a MemoryStore, puts object 1001 in it and returns it. PendingStore hands
    // its calls to that store once the opener has returned.
    PendingStore store([&]() -> std::unique_ptr<host::ObjectStore> {
        released.wait();
        auto memory = std::make_unique<host::MemoryStore>();
        host::StoreWrite write;
        write.puts.push_back(hosttest::MakeObject(1001, 4, "opened", 1, "AWiHvq39Xe9FtwJZUWJ31h0"));
        memory->Apply(write);
        opened = true;
        return memory;
    });

    std::vector<std::future<std::string>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::async(std::launch::async, [&] {
            ConstInfoObjectPtr object = store.Get(1001);
            // A reader whose Get returned before the opener set `opened` says so instead of giving
            // a name. A reader that did not wait then fails the final check instead of passing by
            // chance.
            if (!opened) return std::string("answered before the store was open");
            return object ? object->GetName().ToUtf8() : std::string("not found");
        }));
    // 20 ms gives the readers time to reach Get. A zero-length wait_for then shows that none of
    // them has finished while the opener is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& reader : readers)
        EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a reader did not wait";
    release.set_value();
    for (auto& reader : readers) EXPECT_EQ(reader.get(), "opened");

    // After the readers, calls from the test thread reach the opened store. The opener's CUID
    // resolves, and the written object joins 1001, so Opened() holds two.
    EXPECT_EQ(store.FindByCuid(SGUID("AWiHvq39Xe9FtwJZUWJ31h0")), 1001u);
    host::StoreWrite write;
    write.puts.push_back(hosttest::MakeObject(1002, 4, "written"));
    store.Apply(write);
    EXPECT_EQ(store.Opened().Size(), 2u) << "writes reach the opened store";
}

TEST(PendingStoreConcurrency, AFailedOpeningFailsEveryCallWithItsError) {
    // The opener throws, so no store is ever opened. The loop runs twice to show that the second
    // round of calls fails with the same StoreError and its text, like the first.
    PendingStore store([]() -> std::unique_ptr<host::ObjectStore> { throw host::StoreError("the file is damaged"); });
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store.Size();
            ADD_FAILURE() << "Size answered";
        } catch (const host::StoreError& e) {
            EXPECT_STREQ(e.what(), "the file is damaged");
        }
        EXPECT_THROW(store.Apply(host::StoreWrite{}), host::StoreError);
        EXPECT_THROW(store.Get(1001), host::StoreError);
    }
}

TEST(PendingStoreConcurrency, AStoreDroppedWhileOpeningWaitsForTheOpening) {
    std::atomic<bool> finished{false};
    {
        // The store is destroyed while its opener still sleeps. `finished` is true right after the
        // block, so the destructor waited for the opening to return.
        PendingStore store([&]() -> std::unique_ptr<host::ObjectStore> {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = true;
            return std::make_unique<host::MemoryStore>();
        });
    }
    EXPECT_TRUE(finished) << "the opening outlived its store";
}

}  // namespace
