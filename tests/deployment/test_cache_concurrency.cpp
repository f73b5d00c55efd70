// The plugin info cache under concurrent use: the change callback replaces a
// plugin's record while other threads read the cache. Every record a reader
// gets must be whole and stay valid while the reader holds it. Run under
// ThreadSanitizer (the tsan preset picks suites whose name holds "Concurren").
#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace plugintest;

namespace {

constexpr OBJECT_ID kPluginId = 1001;
constexpr ObjectType kPluginType = 2001;
constexpr int kCommits = 200;
constexpr int kReaders = 3;

std::string Revision(int n) { return "revision " + std::to_string(n); }

TEST(PluginCacheConcurrency, CommitsRefreshTheCachedRecordWhileReadersHoldOlderOnes) {
    testsupport::HostOptions quiet;
    quiet.traceLevel = 0;
    testsupport::TestHost host(quiet);
    PutPluginFolders(host);
    CInfoObject plugin = PluginObject(kPluginId, kPluginType, "Busy.Report", "Busy");
    plugin.SetPropString(PropIds::SI_VALUE, SWCharString(Revision(0)));
    host.Put(plugin);
    StartedDeploy deploy(host);
    deploy->AddPlugin(host.Get(kPluginId));
    deploy->RefreshCachedInfo(*host.Get(kPluginId));

    std::atomic<bool> writing{true};
    std::atomic<int> badRecords{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            int lastSeen = 0;
            while (writing.load()) {
                PluginInfoPtr record;
                if (!deploy->GetCachedInfo(kPluginType, record) || !record) {
                    ++badRecords;
                    continue;
                }
                // A whole record of this plugin, never older than one seen before.
                const std::string value = record->m_pluginString.ToUtf8();
                const int revision = value.rfind("revision ", 0) == 0 ? std::stoi(value.substr(9)) : -1;
                if (record->m_progId.ToUtf8() != "Busy.Report" || record->m_type != kPluginType || revision < lastSeen)
                    ++badRecords;
                lastSeen = std::max(lastSeen, revision);
            }
        });
    }

    for (int n = 1; n <= kCommits; ++n) {
        InfoObjectPtr writable;
        host.ObjSys().GetWritableCopy(writable, host.Get(kPluginId));
        writable->SetPropString(PropIds::SI_VALUE, SWCharString(Revision(n)));
        ConstInfoObjectPtr stored;
        host.ObjSys().Commit(stored, writable);
    }
    writing = false;
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(badRecords.load(), 0);
    PluginInfoPtr last;
    ASSERT_TRUE(deploy->GetCachedInfo(kPluginType, last));
    EXPECT_EQ(last->m_pluginString.ToUtf8(), Revision(kCommits));
}

}  // namespace
