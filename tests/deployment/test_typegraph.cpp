// The object type graph: closure, links to all types, root folder filters, the dump,
// and the graph that CDeploy builds from registered plugins.
#include "query_test_support.h"
#include "typegraph.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using querytest::BindToRootFolder;
using querytest::DeployTest;
using querytest::Object;
using querytest::PluginObject;
using querytest::SetStringArray;
using querytest::Texts;
using ProgId = ObjectTypeGraph::ProgId;
using Strings = std::vector<std::string>;

// The graph is dumped into a string, so that tests can compare its exact text.
std::string DumpOf(const ObjectTypeGraph& graph) {
    std::ostringstream out;
    graph.Dump(out);
    return out.str();
}

// The graph collects the child types of a type under one root folder, which come back as text.
Strings Under(const ObjectTypeGraph& graph, const char* type, OBJECT_ID rootFolder) {
    ProgIdSet out;
    graph.CollectChildTypesUnderRootFolder(ProgId(type), rootFolder, out);
    return Texts(out);
}

// The set's own comparison decides which spellings count as one type.
std::set<ProgId> Known(std::initializer_list<const char*> types) {
    std::set<ProgId> known;
    for (const char* type : types) known.insert(ProgId(type));
    return known;
}

TEST(ObjectTypeGraph, ClosureFollowsEdgesThroughEveryLevelAndIncludesTheTypeItself) {
    ObjectTypeGraph graph;
    // With no root folder mapping, every type is allowed under folder 100.
    graph.SetTypesAndRootFolders(Known({"A", "B", "C", "Lone"}), {});
    graph.AddEdge("A", "B");
    graph.AddEdge("B", "C");
    graph.AddEdge("C", "A");  // a cycle does no harm
    graph.AddEdge("Lone", "Outside");  // an edge end that is no known type
    graph.ComputeClosure();

    EXPECT_EQ(Under(graph, "A", 100), (Strings{"A", "B", "C"}));
    // Lookup ignores case: "c" finds C's closure through the cycle.
    EXPECT_EQ(Under(graph, "c", 100), (Strings{"A", "B", "C"}));
    // Outside is reached through Lone's edge even though it is no known type.
    EXPECT_EQ(Under(graph, "Lone", 100), (Strings{"Lone", "Outside"}));
    EXPECT_EQ(Under(graph, "Outside", 100), Strings{});  // no closure entries of its own
    EXPECT_EQ(Under(graph, "Nobody", 100), Strings{});
}

TEST(ObjectTypeGraph, LinksToAllTypesOnlyWhereRootFoldersMeet) {
    ObjectTypeGraph graph;
    graph.SetTypesAndRootFolders(Known({"Top", "Shared", "Other", "Free", "Bottom"}),
                                 {{"Top", {100}}, {"Shared", {100, 200}}, {"Other", {200}}, {"Bottom", {300}}});
    // "top" finds Top. With true, Top gets an edge to each type sharing a folder with it; with
    // false, each such type gets an edge to Bottom.
    graph.LinkToAllTypes("top", true);
    graph.LinkToAllTypes("Bottom", false);
    graph.ComputeClosure();

    // An unbound type shares a folder with every type.
    EXPECT_TRUE(graph.SharesRootFolder("Top", "Free"));
    EXPECT_FALSE(graph.SharesRootFolder("Top", "Other"));
    // Top reaches Shared and Free; Other and Bottom are bound elsewhere.
    EXPECT_EQ(Under(graph, "Top", 100), (Strings{"Free", "Shared", "Top"}));
    // Under folder 200 only what is allowed there is reported, Top itself is not.
    EXPECT_EQ(Under(graph, "Top", 200), (Strings{"Free", "Shared"}));
    // Bottom (folder 300) may stand under Free only: the others are bound to other folders.
    EXPECT_EQ(Under(graph, "Free", 300), (Strings{"Bottom", "Free"}));
    // Shared has no outgoing edge, so its closure is Shared alone, which is bound to 100 and 200,
    // not 300.
    EXPECT_EQ(Under(graph, "Shared", 300), Strings{});
    EXPECT_FALSE(graph.IsTypeAllowedUnderRootFolder("Other", 100));
    // An unbound type is allowed under any folder id, and lookup ignores case.
    EXPECT_TRUE(graph.IsTypeAllowedUnderRootFolder("FREE", 12345));
}

TEST(ObjectTypeGraph, ObjectAboveRootFoldersGetsTheUnionAndAStrangerGetsNothing) {
    testsupport::TestHost host;
    ObjectTypeGraph graph;
    graph.SetTypesAndRootFolders(Known({"Folder", "Report", "Program"}), {{"Report", {60}}, {"Program", {61}}});
    graph.AddEdge("Folder", "Report");
    graph.AddEdge("Folder", "Program");
    // Object 50 is recorded as the parent of root folders 60 and 61.
    graph.AddRootFolderAncestor(60, 50);
    graph.AddRootFolderAncestor(61, 50);
    graph.ComputeClosure();

    // What the caller's set holds stays, in its own spelling.
    ProgIdSet above{ProgId("Existing"), ProgId("FOLDER")};
    // Above 50, Folder's closure gives Folder, Report and Program; FOLDER already stands for
    // Folder and keeps its spelling.
    graph.CollectChildTypesAboveObject("Folder", 50, above);
    EXPECT_EQ(Texts(above), (Strings{"Existing", "FOLDER", "Program", "Report"}));

    ProgIdSet stranger;
    // Object 77 is no recorded ancestor: nothing is added, and the host records an assertion.
    graph.CollectChildTypesAboveObject("Folder", 77, stranger);
    EXPECT_TRUE(stranger.empty());
    EXPECT_TRUE(host.HasAssert("range.first != range.second"));
}

TEST(ObjectTypeGraph, DumpListsEveryContainerInItsOrderWithDuplicatesAndTextAsGiven) {
    ObjectTypeGraph graph;
    // The mapping key keeps the spelling "Beta", and its folders {7, 3} print as 3 7.
    graph.SetTypesAndRootFolders(Known({"beta", "Alpha"}), {{"Beta", {7, 3}}});
    graph.AddRootFolderAncestor(3, 1);
    graph.AddRootFolderAncestor(7, 1);
    graph.AddEdge("BETA", "Alpha");
    graph.AddEdge("alpha", "beta");
    // The dump lists edges case-insensitively by parent, with equal parents kept in insertion
    // order: alpha comes first, then BETA before Beta.
    graph.AddEdge("Beta", "Alpha");  // stored twice, as a multimap would
    graph.ComputeClosure();

    EXPECT_EQ(DumpOf(graph),
              "Known types: \nAlpha \nbeta \n"
              "Root folders: \n3\n7\n"
              "\nRootfolder mapping: \nBeta: Root folders 3 7 \n"
              "Rootfolder ancestors: \n\t Object 1 is a parent of rootfolder 3\n\t Object 1 is a parent of rootfolder 7\n"
              "\nGRAPH: \n\t (alpha , beta)\n\t (BETA , Alpha)\n\t (Beta , Alpha)\n"
              "\nTransitive closure: \n"
              "\t (Alpha is a parent of Alpha)\n\t (Alpha is a parent of beta)\n"
              "\t (beta is a parent of Alpha)\n\t (beta is a parent of beta)\n");
}

// ---- the graph against a plain model of its containers ------------------------------------

// The graph kept as ordered multimaps of case-insensitive ProgIDs and closed by the
// plain walk; the compact graph must show exactly what these containers hold.
struct ContainerModel {
    // Edges, closure, known types and folder mapping of the model, all keyed by case-insensitive
    // ProgID.
    std::multimap<ProgId, ProgId> edges, closure;
    std::set<ProgId> known;
    std::map<ProgId, std::set<OBJECT_ID>> mapping;

    bool Shares(const ProgId& a, const ProgId& b) const {
        auto fa = mapping.find(a), fb = mapping.find(b);
        // An unbound type on either side counts as sharing.
        if (fa == mapping.end() || fb == mapping.end()) return true;
        for (OBJECT_ID id : fa->second)
            if (fb->second.count(id)) return true;
        return false;
    }
    void Link(const ProgId& type, bool above) {
        // The type itself is skipped. above adds type to other; otherwise other to type.
        for (const ProgId& other : known)
            if (other != type && Shares(other, type)) above ? (void)edges.emplace(type, other) : (void)edges.emplace(other, type);
    }
    // A depth-first walk with a stack of edge ranges; visited starts with the type, so it belongs
    // to its own closure, and a visited child is not pushed again, which ends cycles.
    void Close() {
        for (const ProgId& type : known) {
            std::set<ProgId> visited{type};
            std::vector<std::pair<std::multimap<ProgId, ProgId>::const_iterator, std::multimap<ProgId, ProgId>::const_iterator>> stack{
                edges.equal_range(type)};
            while (!stack.empty()) {
                auto& top = stack.back();
                if (top.first == top.second) {
                    stack.pop_back();
                    continue;
                }
                // The child is copied and the range advanced before push_back, because push_back
                // may move the element that top refers to.
                const ProgId child = (top.first++)->second;
                if (visited.insert(child).second) stack.push_back(edges.equal_range(child));
            }
            // Only known types get closure entries, so edge ends that are not known get none of
            // their own.
            for (const ProgId& v : visited) closure.emplace(type, v);
        }
    }
    Strings Under(const ProgId& type, OBJECT_ID folder) const {
        ProgIdSet out;
        for (auto [it, end] = closure.equal_range(type); it != end; ++it) {
            auto bound = mapping.find(it->second);
            // A child stays when it is unbound or bound to the asked folder.
            if (bound == mapping.end() || bound->second.count(folder)) out.insert(it->second);
        }
        return Texts(out);
    }
    std::string GraphAndClosure() const {
        std::ostringstream out;
        out << "\nGRAPH: \n";
        for (const auto& [p, c] : edges) out << "\t (" << p.str().ToUtf8() << " , " << c.str().ToUtf8() << ")\n";
        out << "\nTransitive closure: \n";
        for (const auto& [t, d] : closure) out << "\t (" << t.str().ToUtf8() << " is a parent of " << d.str().ToUtf8() << ")\n";
        return out.str();
    }
};

// Random graphs of a dozen types: declared edges (some to types that are not known),
// links to all types, root folders; with `mixedCase`, types are written in several ways.
void CompareWithModel(unsigned seed, bool mixedCase) {
    // A fixed seed makes every graph repeatable, so a failure message with the seed reproduces it.
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto name = [&](int i) {
        std::string text = "Type" + std::to_string(i);
        // About one name in three gets an upper or lower case prefix, which the case-insensitive
        // keys must treat as the same type.
        if (mixedCase && pick(3) == 0) text = pick(2) ? "TYPE" + std::to_string(i) : "type" + std::to_string(i);
        return ProgId(text.c_str());
    };

    ObjectTypeGraph graph;
    ContainerModel model;
    for (int i = 0; i < 12; ++i) model.known.insert(name(i));
    for (int i = 0; i < 12; ++i)
        if (pick(2)) model.mapping[name(i)].insert(100 + pick(3));
    graph.SetTypesAndRootFolders(model.known, model.mapping);
    for (int e = 0; e < 18; ++e) {
        // Indices 12 and 13 give edge ends that are not known types.
        const ProgId parent = name(pick(14)), child = name(pick(14));
        graph.AddEdge(parent, child);
        model.edges.emplace(parent, child);
    }
    for (int l = 0; l < 2; ++l) {
        const ProgId type = name(pick(12));
        const bool above = pick(2) == 0;
        graph.LinkToAllTypes(type, above);
        model.Link(type, above);
    }
    graph.ComputeClosure();
    model.Close();

    const std::string dump = DumpOf(graph);
    // Only the part from GRAPH onward is compared, where the edge and closure containers are
    // printed.
    EXPECT_EQ(dump.substr(dump.find("\nGRAPH: ")), model.GraphAndClosure()) << "seed " << seed;
    // Folder 999 has no type bound to it, so only unbound types pass there.
    for (const ProgId& type : model.known)
        for (OBJECT_ID folder : {100u, 101u, 102u, 999u})
            EXPECT_EQ(Under(graph, type.str().ToUtf8().c_str(), folder), model.Under(type, folder))
                << "seed " << seed << " type " << type.str().ToUtf8() << " folder " << folder;
}

TEST(ObjectTypeGraph, ShowsExactlyWhatThePlainContainersHold) {
    // Each seed runs in both plain and mixed case.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        CompareWithModel(seed, false);
        CompareWithModel(seed, true);
    }
}

// ---- the graph CDeploy builds from registered plugins -----------------------------------------

class TypeGraphBuild : public DeployTest {
protected:
    std::string CapturedDump() {
        // The dump goes to standard output, so it is captured with gtest's stdout capture.
        testing::internal::CaptureStdout();
        deploy->DumpObjectTypeGraph();
        return testing::internal::GetCapturedStdout();
    }
    Strings AllowedUnder(OBJECT_ID object, const char* progId) {
        ProgIdSet out;
        deploy->GetAllowedChildTypes(object, SWCharString(progId), out);
        return Texts(out);
    }
};

TEST_F(TypeGraphBuild, DumpsTheGraphOfDeclaredAndAllTypesLinks) {
    host.Put(Object(60, 1, 4, "Reports root"));
    CInfoObject folder = PluginObject(300, 200, "Test.Folder", "Folder");
    // The folder declares the report as its child.
    SetStringArray(folder, PropIds::SI_PLUGIN_CHILD_TYPES, {"Test.Report"});
    CInfoObject report = PluginObject(301, 201, "Test.Report", "Report");
    BindToRootFolder(report, 60);
    CInfoObject note = PluginObject(302, 202, "Test.Note", "Note");
    // The note names Folder as parent and also exists under all types, so Folder to Note arises
    // twice.
    SetStringArray(note, PropIds::SI_PLUGIN_PARENT_TYPES, {"Test.Folder"});
    note.SetPropBoolean(PropIds::SI_PLUGIN_EXISTS_UNDER_ALL_TYPES, true);
    for (const CInfoObject& plugin : {folder, report, note}) AddPlugin(plugin);

    // The graph is built from the records of the plugins added above.
    deploy->BuildObjectTypeGraph(Records());

    EXPECT_EQ(CapturedDump(),
              "Known types: \nTest.Folder \nTest.Note \nTest.Report \n"
              "Root folders: \n60\n"
              "\nRootfolder mapping: \nTest.Report: Root folders 60 \n"
              "Rootfolder ancestors: \n\t Object 4 is a parent of rootfolder 60\n"
              "\nGRAPH: \n\t (Test.Folder , Test.Report)\n\t (Test.Folder , Test.Note)\n\t (Test.Folder , Test.Note)\n"
              "\t (Test.Report , Test.Note)\n"
              "\nTransitive closure: \n"
              "\t (Test.Folder is a parent of Test.Folder)\n\t (Test.Folder is a parent of Test.Note)\n"
              "\t (Test.Folder is a parent of Test.Report)\n"
              "\t (Test.Note is a parent of Test.Note)\n"
              "\t (Test.Report is a parent of Test.Note)\n\t (Test.Report is a parent of Test.Report)\n");
    // Parents listed together with "exists under all types" are reported, and still linked.
    EXPECT_TRUE(host.HasAssert("!nParents || !info.m_existsUnderAllTypes"));
}

// Unknown child names are reported, and known ones match whatever their case.
TEST_F(TypeGraphBuild, ReportsUnknownChildTypesAndMatchesKnownOnesRegardlessOfCase) {
    host.Put(Object(60, 1, 4, "Reports root"));
    host.Put(Object(600, 201, 60, "A report"));
    CInfoObject folder = PluginObject(300, 200, "Test.Folder", "Folder");
    // "TEST.REPORT" must still resolve to Test.Report.
    SetStringArray(folder, PropIds::SI_PLUGIN_CHILD_TYPES, {"Test.Missing", "TEST.REPORT"});
    CInfoObject report = PluginObject(301, 201, "Test.Report", "Report");
    BindToRootFolder(report, 60);
    AddPlugin(folder);
    AddPlugin(report);

    deploy->BuildObjectTypeGraph(Records());

    // The unknown type is named in the host's recorded assertion.
    EXPECT_TRUE(host.HasAssert("CDeploy::BuildObjectTypeGraph: Plugin Test.Folder references unknown type Test.Missing"));
    // The child keeps the text its parent's list gave it.
    EXPECT_EQ(AllowedUnder(600, "test.folder"), (Strings{"Test.Folder", "TEST.REPORT"}));
}

// Folder 23 also admits the host's root set.
TEST_F(TypeGraphBuild, RootFolder23AcceptsTheHostRootSet) {
    host.Put(Object(23, 1, 4, "Host root"));
    CInfoObject document = PluginObject(300, 200, "Test.Document", "Document");
    // The document type is bound to root folder 23 only.
    BindToRootFolder(document, 23);
    AddPlugin(document);

    deploy->BuildObjectTypeGraph(Records());

    const ObjectTypeGraph& graph = deploy->TypeGraph();
    EXPECT_TRUE(graph.IsTypeAllowedUnderRootFolder("Test.Document", 23));
    EXPECT_TRUE(graph.IsTypeAllowedUnderRootFolder("Test.Document", 4));  // the reference host's root set is {4}
    // A folder outside the bound set and the host root set is refused.
    EXPECT_FALSE(graph.IsTypeAllowedUnderRootFolder("Test.Document", 60));
}

// The object above the root folders gets the types of all root folders below it.
TEST_F(TypeGraphBuild, ObjectAboveTheRootFoldersGetsTheTypesOfAllRootFoldersBelowIt) {
    host.Put(Object(50, 1, 4, "Above"));
    host.Put(Object(60, 1, 50, "Reports root"));
    host.Put(Object(61, 1, 50, "Programs root"));
    host.Put(Object(600, 201, 60, "A report"));
    CInfoObject folder = PluginObject(300, 200, "Test.Folder", "Folder");
    SetStringArray(folder, PropIds::SI_PLUGIN_CHILD_TYPES, {"Test.Report", "Test.Program"});
    CInfoObject report = PluginObject(301, 201, "Test.Report", "Report");
    BindToRootFolder(report, 60);
    CInfoObject program = PluginObject(302, 202, "Test.Program", "Program");
    BindToRootFolder(program, 61);
    for (const CInfoObject& plugin : {folder, report, program}) AddPlugin(plugin);

    deploy->BuildObjectTypeGraph(Records());

    // Object 50 is above both root folders, so it gets Report and Program, while object 600 below
    // folder 60 gets Report only.
    EXPECT_EQ(AllowedUnder(50, "Test.Folder"), (Strings{"Test.Folder", "Test.Program", "Test.Report"}));
    EXPECT_EQ(AllowedUnder(600, "Test.Folder"), (Strings{"Test.Folder", "Test.Report"}));
    // A missing object raises ISubsystem::Error instead of giving an empty set.
    EXPECT_THROW(AllowedUnder(9999, "Test.Folder"), ISubsystem::Error);  // the object itself is missing
}

}  // namespace
