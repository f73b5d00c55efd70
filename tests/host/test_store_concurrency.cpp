// Readers on other threads see whole snapshots while the object is rewritten.
#include "hosttest_objects.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(StoreConcurrency, ReadersNeverSeeAHalfWrittenObject) {
    testsupport::TestHost host;
    auto object = hosttest::MakeObject(1001, 4, "v0");
    object->SetPropLong(PropIds::SI_VALUE, 0);
    ConstInfoObjectPtr out;
    host.ObjSys().Commit(out, object);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                for (const auto& seen : host.ObjSys().QueryObjects({QueryFields::ChildrenOf, 2, int64_t{4}})) {
                    int32_t value = -1;
                    seen->GetPropLong(PropIds::SI_VALUE, value);
                    // Name, property and version are written together or not at all.
                    if (seen->GetName() != SWCharString("v" + std::to_string(value)) ||
                        seen->GetVersion() != static_cast<uint32_t>(value) + 1)
                        ++torn;
                }
            }
        });
    }
    for (int i = 1; i <= 300; ++i) {
        InfoObjectPtr writable;
        host.ObjSys().GetWritableCopy(writable, host.ObjSys().GetObject(1001));
        writable->SetName(SWCharString("v" + std::to_string(i)));
        writable->SetPropLong(PropIds::SI_VALUE, i);
        host.ObjSys().Commit(out, writable);
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(host.Get(1001)->GetVersion(), 301u);
}

}  // namespace
