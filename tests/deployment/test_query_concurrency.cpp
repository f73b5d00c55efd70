// Queries from several threads at once: the service-object caches make one
// repository query per key, and readers of the plugin info cache stay correct while
// the change callback replaces records. Run under ThreadSanitizer by the tsan preset.
#include "query_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

namespace {

using querytest::BindToRootFolder;
using querytest::DeployTest;
using querytest::Object;
using querytest::PluginObject;
using querytest::Right;

// The host's object subsystem, counting the queries it is asked per key.
class CountingObjectSubsystem : public IObjectSubsystem {
public:
    // Wraps another object subsystem. Every override hands the call to m_inner unchanged, and only
    // QueryObjects also records something, so the test sees exactly what CDeploy asked the
    // repository for.
    explicit CountingObjectSubsystem(IObjectSubsystem& inner) : m_inner(inner) {}

    // Returns a copy taken under the mutex, so the test can read the counts without racing a
    // thread that is still querying.
    std::map<std::string, int> QueryCounts() const {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }

    std::vector<ConstInfoObjectPtr> QueryObjects(const QueryArgs& args) override {
        {
            std::lock_guard lock(m_mutex);
            // Only keys that hold the SWCharString alternative are counted, stored under their
            // UTF-8 text; queries with other key kinds pass through uncounted. The inner block
            // ends before the call is forwarded, so the lock is not held while the real query
            // runs.
            if (const auto* text = std::get_if<SWCharString>(&args.key)) ++m_queries[text->ToUtf8()];
        }
        return m_inner.QueryObjects(args);
    }

    // The remaining members only pass through, so counting changes no behaviour of the wrapped
    // subsystem.
    void RegisterFilter(Filter* f, int o) override { m_inner.RegisterFilter(f, o); }
    void UnregisterFilter(Filter* f, int o) override { m_inner.UnregisterFilter(f, o); }
    void RegisterCallback(Callback* c, int o) override { m_inner.RegisterCallback(c, o); }
    void UnregisterCallback(Callback* c, int o) override { m_inner.UnregisterCallback(c, o); }
    ConstInfoObjectPtr GetObject(OBJECT_ID id, int a, int b, int c, int d) override { return m_inner.GetObject(id, a, b, c, d); }
    InfoObjectPtr& GetWritableCopy(InfoObjectPtr& out, const ConstInfoObjectPtr& o, int options) override {
        return m_inner.GetWritableCopy(out, o, options);
    }
    ConstInfoObjectPtr& Commit(ConstInfoObjectPtr& out, const InfoObjectPtr& o) override { return m_inner.Commit(out, o); }
    bool CommitBatch(const std::vector<InfoObjectPtr>& o, std::vector<CommitFailure>& f) override { return m_inner.CommitBatch(o, f); }
    ConstInfoObjectPtr& Rollback(ConstInfoObjectPtr& out, const InfoObjectPtr& w) override { return m_inner.Rollback(out, w); }
    OBJECT_ID NewObjectId() override { return m_inner.NewObjectId(); }
    ObjectType NewObjectType() override { return m_inner.NewObjectType(); }
    std::map<SGUID, OBJECT_ID> TranslateCUIDs(const std::set<SGUID>& c) override { return m_inner.TranslateCUIDs(c); }
    std::vector<OBJECT_ID> QueryIds(const QueryArgs& a) override { return m_inner.QueryIds(a); }
    std::set<OBJECT_ID> CollectDescendants(OBJECT_ID id) override { return m_inner.CollectDescendants(id); }
    bool DeleteObjects(const std::set<OBJECT_ID>& ids, std::string& e) override { return m_inner.DeleteObjects(ids, e); }
    void RegisterRootFolders(const std::set<OBJECT_ID>& ids) override { m_inner.RegisterRootFolders(ids); }
    std::string ErrorText(const ISubsystem::Error& e) override { return m_inner.ErrorText(e); }
    void BeginBatchBracket() override { m_inner.BeginBatchBracket(); }
    void EndBatchBracket() override { m_inner.EndBatchBracket(); }

private:
    IObjectSubsystem& m_inner;
    // The mutex is mutable so that the const QueryCounts can still lock it; the map is shared by
    // all querying threads.
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_queries;
};

// The test host's subsystems, with the object subsystem counted.
class CountingManager : public ISubsystemManager {
public:
    // m_objects wraps the inner manager's own object subsystem. The manager's other subsystems are
    // returned from m_inner directly.
    explicit CountingManager(ISubsystemManager& inner) : m_inner(inner), m_objects(inner.GetObjSys()) {}
    CountingObjectSubsystem& Objects() { return m_objects; }
    SWCharString GetServerName() override { return m_inner.GetServerName(); }

protected:
    // Hands out the counting wrapper in place of the inner object subsystem, so every object query
    // CDeploy makes through this manager is counted.
    IObjectSubsystem* FindObjSys() override { return &m_objects; }
    ISecuritySubsystem* FindSecuritySys() override { return &m_inner.GetSecuritySys(); }
    IPluginSubsystem* FindPluginSys() override { return &m_inner.GetPluginSys(); }
    ITypeSubsystem* FindTypeSys() override { return &m_inner.GetTypeSys(); }
    IInfoStoreSubsystem* FindInfoStoreSys() override { return &m_inner.GetInfoStoreSys(); }
    ICluster* FindCluster() override { return &m_inner.GetCluster(); }

private:
    ISubsystemManager& m_inner;
    CountingObjectSubsystem m_objects;
};

// Both tests run this many reader threads; the second test adds one barrier slot for the writing
// main thread.
constexpr int kThreads = 6;

TEST(ConcurrentQueries, EachServiceObjectIsReadFromTheRepositoryOnce) {
    testsupport::TestHost host;
    CountingManager manager(host.Manager());
    std::vector<CInfoObject> services;
    // Puts four service objects, ids 70 to 73, into the repository. Each is named "Service <id>",
    // so the name and the CUID of every service are distinct keys.
    for (OBJECT_ID id = 70; id < 74; ++id) {
        services.push_back(Object(id, 5, 52, ("Service " + std::to_string(id)).c_str()));
        host.Put(services.back());
    }
    // Init receives the counting manager rather than the host's, which is what lets the test see
    // CDeploy's repository lookups.
    CDeploy* deploy = new CDeploy();
    ASSERT_TRUE(deploy->Init(&manager));

    // All six threads block here until the last one arrives, so their first and still uncached
    // lookups overlap as much as possible.
    std::barrier start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable keeps changing while the threads run.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                for (size_t s = 0; s < services.size(); ++s) {
                    // Threads start on different objects and ask by name or by CUID.
                    const CInfoObject& service = services[(s + static_cast<size_t>(t)) % services.size()];
                    OBJECT_ID id = 0;
                    SWCharString name;
                    // (t + round) % 2 alternates the lookup kind. In round 0, even threads ask by
                    // CUID and odd threads ask by name, and the kinds swap each round, so the same
                    // service is looked up both ways at the same time.
                    const bool found = (t + round) % 2 ? deploy->GetServiceObjectIdByName(service.GetName(), id)
                                                       : deploy->GetServiceObjectIdByCuid(service.GetCUID(), id);
                    if (!found || id != service.GetId()) ++wrong;
                    // The CUID-to-name lookup runs on every pass as well, so each service is read
                    // through all three methods.
                    if (!deploy->GetServiceObjectNameByCuid(service.GetCUID(), name) || name != service.GetName()) ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Each thread makes 20 rounds of 4 services with 2 checks, and any failed or mismatched answer
    // counts as wrong.
    EXPECT_EQ(wrong.load(), 0);
    const std::map<std::string, int> counts = manager.Objects().QueryCounts();
    for (const CInfoObject& service : services) {
        auto count = [&](const std::string& key) { return counts.count(key) ? counts.at(key) : 0; };
        // A service may first be fetched by name or by CUID, so the two counts are added. A sum of
        // 1 means only one repository query was made for it over all 6 × 20 × 2 lookups, whichever
        // key was used; any further lookup must have been answered without a counted query.
        EXPECT_EQ(count(service.GetName().ToUtf8()) + count(service.GetCUID().ToUtf8()), 1) << service.GetName().ToUtf8();
    }
    deploy->Terminate();
}

// Two plugins are registered here. The folder plugin, type 200, lists Test.Report as a child type.
// The report plugin, type 201, is bound to root folder 60 and carries SI_VALUE "v0". Object 600 is
// a type-201 object under that folder.
class ConcurrentQueriesWhileRefreshing : public DeployTest {
protected:
    ConcurrentQueriesWhileRefreshing() {
        host.Put(Object(60, 1, 4, "Reports root"));
        host.Put(Object(600, 201, 60, "A report"));
        CInfoObject folder = PluginObject(300, 200, "Test.Folder", "Folder");
        querytest::SetStringArray(folder, PropIds::SI_PLUGIN_CHILD_TYPES, {"Test.Report"});
        querytest::SetRights(folder, PropIds::SI_RIGHTS, {Right(1)});
        AddPlugin(folder);
        CInfoObject report = PluginObject(301, 201, "Test.Report", "Report");
        BindToRootFolder(report, 60);
        querytest::SetRights(report, PropIds::SI_RIGHTS, {Right(2)});
        report.SetPropString(PropIds::SI_VALUE, u"v0");
        AddPlugin(report);
        // A third plugin, type 202, is registered too. FinishStartUp comes last, so start-up sees
        // all three plugins.
        AddPlugin(PluginObject(302, 202, "KorvaVeltrane.InfoObjectsFolder", "InfoObjectsFolder"));
        FinishStartUp();
    }

    // Rewrites the report plugin through the repository; the change callback refreshes its record.
    void CommitReportVersion(int version) {
        IObjectSubsystem& objects = host.Manager().GetObjSys();
        InfoObjectPtr writable;
        // The writable copy is taken from object 301, the report plugin, and changes only its
        // SI_VALUE to "v<version>".
        objects.GetWritableCopy(writable, objects.GetObject(301, 1, 1, 0, 0), 0);
        writable->SetPropString(PropIds::SI_VALUE, SWCharString("v" + std::to_string(version)));
        ConstInfoObjectPtr committed;
        // The committed result is not checked; the test relies on the commit having triggered the
        // change callback.
        objects.Commit(committed, writable);
    }
};

TEST_F(ConcurrentQueriesWhileRefreshing, ReadersSeeWholeRecordsAndTheLastCommitWins) {
    constexpr int kVersions = 60;
    std::atomic<bool> writing{true};
    std::atomic<int> wrong{0};
    // One slot more than the readers, because the main thread also waits here; commits start only
    // once every reader is ready.
    std::barrier start(kThreads + 1);

    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&] {
            start.arrive_and_wait();
            int rounds = 0;
            // A reader keeps going while commits are running and makes at least 5 rounds, so it
            // also checks the cache after the writer has finished, even if the writer was quick.
            while (writing.load() || rounds < 5) {
                ++rounds;
                PluginInfoPtr info;
                // Any version from "v0" to "v60" is accepted. A missing record, a wrong ProgID or
                // a plugin string not starting with "v" counts as a record seen half-replaced.
                deploy->GetPluginInfo(-1, 201, info, false);
                if (!info || info->m_progId != SWCharString("Test.Report") || info->m_pluginString.substr(0, 1) != u"v") ++wrong;
                // The ProgID is given in lower case, so the lookup must still find type 201
                // without matching case while the report's record is being replaced.
                if (deploy->GetTypeByProgId(u"test.report") != 201) ++wrong;
                ProgIdSet children;
                deploy->GetAllowedChildTypes(600, u"Test.Folder", children);
                // The test expects the count of allowed child types for object 600 under
                // Test.Folder to stay at 2 during every refresh.
                if (children.size() != 2) ++wrong;
                IDeploymentSubsystem::RightInfoSet rights, limits;
                deploy->GetApplicableRightsLists(600, rights, limits);
                // The rights lists for object 600 must never come back empty while the report
                // plugin is being rewritten.
                if (rights.empty()) ++wrong;
            }
        });
    }
    start.arrive_and_wait();
    // All 60 commits run one after another on the main thread, so their order is fixed and the
    // last one is version 60.
    for (int version = 1; version <= kVersions; ++version) CommitReportVersion(version);
    // Clearing the flag lets each reader leave after its current round, once it has also done at
    // least 5 rounds.
    writing = false;
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(wrong.load(), 0);
    SWCharString last;
    // After all readers have joined, the cached plugin string must be the last committed value,
    // "v60".
    EXPECT_EQ(deploy->GetPluginStringByType(last, 201), SWCharString("v" + std::to_string(kVersions)));
}

}  // namespace
