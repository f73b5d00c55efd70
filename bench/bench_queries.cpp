// Micro-benchmarks of the hot query operations (cached plugin information, ProgID
// lookup, allowed child types, applicable rights) at 100 and 2,000 plugin types,
// single- and multi-threaded, and of building the type graph when a tenth of 2,000
// types link to all others.
#include "deploy.h"
#include "testhost.h"
#include "typegraph.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr OBJECT_ID kServerObject = 4;
constexpr OBJECT_ID kFirstRootFolder = 1000;
constexpr int kRootFolders = 10;
constexpr ObjectType kFirstType = 2000;
constexpr OBJECT_ID kFirstPluginObject = 10000;
constexpr OBJECT_ID kQueryObject = 5000;  // an object of the first plugin type under the first root folder

std::string ProgIdOf(int i) { return "Bench.Type" + std::to_string(i); }

CInfoObject MakeObject(OBJECT_ID id, ObjectType type, OBJECT_ID parent, const std::string& name) {
    CInfoObject object;
    object.SetId(id);
    object.SetType(type);
    object.SetParent(parent);
    object.SetName(SWCharString(name));
    object.SetCUID(SGUID::Create());
    return object;
}

void SetArray(CWireObject& array, const std::vector<std::string>& values) {
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(values.size()));
    for (size_t n = 1; n <= values.size(); ++n)
        array.SetPropString(CWireObject::ElementId(static_cast<uint32_t>(n)), SWCharString(values[n - 1]));
}

void SetRightIds(CWireObject& array, std::initializer_list<int32_t> ids) {
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(ids.size()));
    uint32_t n = 0;
    for (int32_t id : ids) array.SetPropBag(CWireObject::ElementId(++n)).SetPropLong(PropIds::SI_ID, id);
}

// A plugin type with rights and limits, two child types, and (two types in three)
// one of ten root folders. The child types chain every type to every other: each
// closure holds all types, the worst case for the queries that walk results.
CInfoObject MakePlugin(int i, int types) {
    CInfoObject plugin = MakeObject(kFirstPluginObject + i, static_cast<ObjectType>(kFirstType + i), 27, ProgIdOf(i));
    plugin.SetFlag(7, true);
    plugin.SetPropString(PropIds::SI_PLUGIN_KIND, SWCharString("Kind" + std::to_string(i)));
    SetArray(plugin.Props().SetPropBag(PropIds::SI_PLUGIN_CHILD_TYPES), {ProgIdOf((i + 1) % types), ProgIdOf((i + 2) % types)});
    SetRightIds(plugin.Props().SetPropBag(PropIds::SI_RIGHTS), {1, 2, 3});
    SetRightIds(plugin.Props().SetPropBag(PropIds::SI_LIMITS), {4});
    if (i % 3 != 0) {
        plugin.SetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, true);
        plugin.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, static_cast<int32_t>(kFirstRootFolder + i % kRootFolders));
    }
    return plugin;
}

// A started deployment subsystem with `types` plugin types, as after start-up.
class World {
public:
    explicit World(int types) : m_host(testsupport::HostOptions{"bench", {}, -1}) {
        m_host.Put(MakeObject(kServerObject, 13, 0, "server"));
        for (OBJECT_ID folder = 25; folder <= 30; ++folder) m_host.Put(MakeObject(folder, 1, folder == 25 ? 4 : 25, "plugins"));
        for (int r = 0; r < kRootFolders; ++r) m_host.Put(MakeObject(kFirstRootFolder + r, 1, kServerObject, "root"));
        m_host.Put(MakeObject(kQueryObject, kFirstType, kFirstRootFolder, "query object"));

        m_deploy = new CDeploy();
        m_deploy->Init(&m_host.Manager());
        CInfoObject infoFolder = MakeObject(kFirstPluginObject - 1, kFirstType - 1, 27, "KorvaVeltrane.InfoObjectsFolder");
        infoFolder.SetFlag(7, true);
        infoFolder.SetPropString(PropIds::SI_PLUGIN_KIND, u"InfoObjectsFolder");
        AddPlugin(infoFolder);
        for (int i = 0; i < types; ++i) AddPlugin(MakePlugin(i, types));

        std::vector<PluginInfoPtr> records;
        std::set<ObjectType> all;
        m_deploy->GetAllObjectTypes(all);
        for (ObjectType type : all) {
            PluginInfoPtr info;
            m_deploy->GetPluginInfo(-1, type, info, true);
            records.push_back(info);
        }
        m_deploy->BuildObjectTypeGraph(records);
        m_deploy->BuildObjectTypeToRightCollectionMapAndInitPluginCache();
    }
    ~World() { m_deploy->Terminate(); }

    CDeploy& Deploy() { return *m_deploy; }

private:
    void AddPlugin(const CInfoObject& plugin) {
        m_host.Put(plugin);
        m_deploy->AddPlugin(m_host.Get(plugin.GetId()));
    }

    testsupport::TestHost m_host;
    CDeploy* m_deploy = nullptr;
};

std::mutex g_worldsMutex;
std::map<int, std::unique_ptr<World>> g_worlds;

World& WorldOf(int types) {
    std::lock_guard lock(g_worldsMutex);
    std::unique_ptr<World>& world = g_worlds[types];
    if (!world) world = std::make_unique<World>(types);
    return *world;
}

// Each thread walks all types, starting at its own share of them: threads
// that asked for the same record at the same moment would measure the
// record's reference count, which every caller holding the record shares,
// not the cache.
void BM_GetPluginInfoFromCache(benchmark::State& state) {
    const int types = static_cast<int>(state.range(0));
    CDeploy& deploy = WorldOf(types).Deploy();
    int i = state.thread_index() * types / state.threads();
    for (auto _ : state) {
        PluginInfoPtr info;
        deploy.GetPluginInfo(-1, static_cast<ObjectType>(kFirstType + i++ % types), info, false);
        benchmark::DoNotOptimize(info);
    }
}

void BM_GetTypeByProgId(benchmark::State& state) {
    const int types = static_cast<int>(state.range(0));
    CDeploy& deploy = WorldOf(types).Deploy();
    std::vector<SWCharString> progIds;
    for (int i = 0; i < types; ++i) progIds.push_back(SWCharString(ProgIdOf(i)));
    size_t i = static_cast<size_t>(state.thread_index());
    for (auto _ : state) benchmark::DoNotOptimize(deploy.GetTypeByProgId(progIds[i++ % progIds.size()]));
}

void BM_GetAllowedChildTypes(benchmark::State& state) {
    CDeploy& deploy = WorldOf(static_cast<int>(state.range(0))).Deploy();
    const SWCharString progId(ProgIdOf(0));
    size_t answered = 0;
    for (auto _ : state) {
        ProgIdSet out;
        deploy.GetAllowedChildTypes(kQueryObject, progId, out);
        answered = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["child_types"] = static_cast<double>(answered);  // the size of one answer
}

void BM_GetApplicableRightsLists(benchmark::State& state) {
    CDeploy& deploy = WorldOf(static_cast<int>(state.range(0))).Deploy();
    for (auto _ : state) {
        IDeploymentSubsystem::RightInfoSet rights, limits;
        deploy.GetApplicableRightsLists(kQueryObject, rights, limits);
        benchmark::DoNotOptimize(rights);
    }
}

// Bytes the allocator has handed out and not taken back (heap and mapped blocks).
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// 2,000 types with two declared children each; every tenth type stands above (or,
// alternately, below) all types that share a root folder with it.
void BM_BuildTypeGraph(benchmark::State& state) {
    const int types = static_cast<int>(state.range(0));
    std::set<ObjectTypeGraph::ProgId> known;
    std::map<ObjectTypeGraph::ProgId, std::set<OBJECT_ID>> mapping;
    for (int i = 0; i < types; ++i) {
        known.insert(ObjectTypeGraph::ProgId(ProgIdOf(i).c_str()));
        if (i % 3 != 0) mapping[ObjectTypeGraph::ProgId(ProgIdOf(i).c_str())] = {kFirstRootFolder + i % kRootFolders};
    }
    auto build = [&](ObjectTypeGraph& graph) {
        graph.SetTypesAndRootFolders(known, mapping);
        for (int i = 0; i < types; ++i) {
            const ObjectTypeGraph::ProgId type(ProgIdOf(i).c_str());
            graph.AddEdge(type, ObjectTypeGraph::ProgId(ProgIdOf((i + 1) % types).c_str()));
            graph.AddEdge(type, ObjectTypeGraph::ProgId(ProgIdOf((i + 2) % types).c_str()));
            if (i % 10 == 0) graph.LinkToAllTypes(type, (i / 10) % 2 == 0);
        }
        graph.ComputeClosure();
    };
    for (auto _ : state) {
        ObjectTypeGraph graph;
        build(graph);
        benchmark::DoNotOptimize(graph);
    }
    // What one built graph holds: the heap in use while it lives, less before.
    const size_t before = HeapInUse();
    {
        ObjectTypeGraph graph;
        build(graph);
        state.counters["graph_heap_MiB"] = static_cast<double>(HeapInUse() - before) / (1024.0 * 1024.0);
    }
}

BENCHMARK(BM_GetPluginInfoFromCache)->Arg(100)->Arg(2000)->Threads(1)->Threads(2);
BENCHMARK(BM_GetTypeByProgId)->Arg(100)->Arg(2000)->Threads(1)->Threads(2);
BENCHMARK(BM_GetAllowedChildTypes)->Arg(100)->Arg(2000)->Threads(1)->Threads(2);
BENCHMARK(BM_GetApplicableRightsLists)->Arg(100)->Arg(2000)->Threads(1)->Threads(2);
BENCHMARK(BM_BuildTypeGraph)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A server process always runs several threads. The C++ library counts
    // references without atomic instructions for as long as a process has
    // only ever had one thread, which would make the single-thread figures
    // those of a process that does not exist: start (and end) one thread
    // first, so every figure is taken with the atomic counts a server pays.
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_worlds.clear();
    benchmark::Shutdown();
    return 0;
}
