// Right collections per object type, the plugin cache initialisation at the end of
// start-up, and reading rights and limits from a plugin's bags.
#include "query_test_support.h"

#include <gtest/gtest.h>

namespace {

using querytest::BindToRootFolder;
using querytest::DeployTest;
using querytest::Object;
using querytest::Pairs;
using querytest::PluginObject;
using querytest::Right;
using querytest::SetRights;
using RightPairs = std::vector<std::pair<int32_t, int32_t>>;

constexpr int32_t kFlag29 = 0x20000000;
constexpr int32_t kType42 = 42 << 16;

class RightCollections : public DeployTest {
protected:
    // Root folders named by CUID, as descriptor files name them.
    void BindToRootFolders(CInfoObject& plugin, const std::vector<OBJECT_ID>& folders) {
        std::vector<std::string> cuids;
        // host.Get is dereferenced without a check, so every folder passed in must already be
        // stored.
        for (OBJECT_ID folder : folders) cuids.push_back(host.Get(folder)->GetCUID().ToUtf8());
        // The flag is set along with the CUID list, because a plugin without the flag gets no root
        // folders at all.
        plugin.SetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, true);
        querytest::SetStringArray(plugin, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, cuids);
    }
    void PutFolder(OBJECT_ID id, bool application) {
        // A type 1 folder under object 4. The only thing the cases below vary is whether it is an
        // application object.
        CInfoObject folder = Object(id, 1, 4, "Root folder");
        folder.IsApplicationObject(application);
        host.Put(folder);
    }
};

// A stored SI_PLUGIN_RIGHT_COLLECTION of -2 or 5 is returned as it is, and 6 is reported and gives
// 0. With nothing stored, no root folder gives 4, and folder 23 anywhere in the list gives 4 even
// beside application folder 57. Otherwise any application-object folder gives 2, and other or
// missing folders give 3.
TEST_F(RightCollections, FollowTheStoredValueOrTheRootFolders) {
    PutFolder(23, false);
    PutFolder(57, true);
    PutFolder(58, false);
    struct Case {
        const char* name;
        std::function<void(CInfoObject&)> arrange;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"stored 5 wins over root folders", [](CInfoObject& p) { p.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, 5); BindToRootFolder(p, 57); }, 5},
        {"stored negative value stands", [](CInfoObject& p) { p.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, -2); }, -2},
        {"stored 6 is invalid", [](CInfoObject& p) { p.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, 6); }, 0},
        {"no root folders", [](CInfoObject&) {}, 4},
        {"23 among the root folders", [this](CInfoObject& p) { BindToRootFolders(p, {23, 57}); }, 4},
        {"an application object root folder", [this](CInfoObject& p) { BindToRootFolders(p, {58, 57}); }, 2},
        {"other root folders", [](CInfoObject& p) { BindToRootFolder(p, 58); }, 3},
        {"a root folder that does not exist", [](CInfoObject& p) { BindToRootFolder(p, 59); }, 3},
    };
    // Each case gets its own type, counting up from 200, and plugin id type + 100, so no case
    // replaces another's registration.
    ObjectType type = 200;
    for (const Case& c : cases) {
        CInfoObject plugin = PluginObject(type + 100, type, c.name, c.name);
        c.arrange(plugin);
        AddPlugin(plugin);
        // The plugin is read back from the host so that the query sees the stored object rather
        // than the local copy.
        EXPECT_EQ(deploy->ObjectTypeToRightCollection(*host.Get(plugin.GetId())), c.expected) << c.name;
        ++type;
    }
    // Only the stored-6 case asserts. Its message names the plugin by the case name, which is
    // passed as both text arguments of PluginObject.
    EXPECT_EQ(host.CountAsserts("CDeploy::ObjectTypeToRightCollection: Invalid right collection (6) for plugin stored 6 is invalid"), 1u);
}

TEST_F(RightCollections, StartUpRecordsEveryHostTypeAndFillsThePluginCache) {
    CInfoObject stored = PluginObject(300, 200, "Test.Stored", "Stored");
    stored.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, 2);
    AddPlugin(stored);
    AddPlugin(PluginObject(301, 201, "Test.Plain", "Plain"));
    // A plugin object of the repository that was never registered, and one whose record cannot be built.
    host.Put(PluginObject(302, 202, "Test.Unregistered", "Unregistered"));
    AddPlugin(PluginObject(303, 203, "Test.WrongParent", "WrongParent", 99));

    // One call both fills the type-to-collection map and caches the plugin records; the checks
    // below cover each half.
    deploy->BuildObjectTypeToRightCollectionMapAndInitPluginCache();

    EXPECT_EQ(deploy->GetRightCollection(200), 2);
    // Nothing is stored for 201 and it has no root folders, so it takes 4.
    EXPECT_EQ(deploy->GetRightCollection(201), 4);
    // Type 202 was only put into the host and never passed to AddPlugin, yet it is mapped, and to
    // 3 rather than 4.
    EXPECT_EQ(deploy->GetRightCollection(202), 3);
    EXPECT_TRUE(host.HasAssert("CDeploy::ObjectTypeToRightCollection: Cannot find plugin object 0"));
    // Type 0 has no plugin object, and the build asserts, but it still records 1 for it, so this
    // lookup does not throw the way 999 does below.
    EXPECT_EQ(deploy->GetRightCollection(0), 1);

    PluginInfoPtr cached;
    EXPECT_TRUE(deploy->GetCachedInfo(200, cached));
    EXPECT_EQ(cached->m_progId, SWCharString("Test.Stored"));
    EXPECT_TRUE(deploy->GetCachedInfo(201, cached));
    // The unregistered 202 is in the map but has no cache entry.
    EXPECT_FALSE(deploy->GetCachedInfo(202, cached));
    // The plugin whose record cannot be built costs its own cache entry only.
    EXPECT_FALSE(deploy->GetCachedInfo(203, cached));
    // The failure is only traced, and 200 and 201 were still cached, so the build goes on past it.
    EXPECT_TRUE(host.HasTrace("Cannot cache plugin Test.WrongParent (type 203)"));
}

TEST_F(RightCollections, UnknownTypeThrowsItsLookupError) {
    auto error = plugintest::ErrorOf([&] { deploy->GetRightCollection(999); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), 42027);
    EXPECT_EQ(error->category(), 5122);
    EXPECT_EQ(error->message(), "Unknown plugin or invalid SI_OBTYPE");
    // The unknown type comes back as the error's only argument, as text.
    EXPECT_EQ(error->args(), std::vector<std::string>{"999"});
}

// A Right element is {id, value, flag, no-type}. A flag that is present sets or clears bit 29, and
// an empty one leaves it alone. A true no-type field drops the type bits, and a type-independent
// plugin drops them even when the element asks for them. For example, 7 with the flag set gives 7
// + 2752512 + 536870912 = 539623431.
TEST_F(RightCollections, RightElementsCarryTypeAndFlagBits) {
    struct Case {
        const char* name;
        Right right;
        bool typeIndependentPlugin;
        int32_t expectedId;
    };
    const std::vector<Case> cases = {
        {"plain", {7, 0, {}, {}}, false, 7 + kType42},
        {"flag 29 set", {7, 0, true, {}}, false, 7 + kType42 + kFlag29},
        {"flag 29 cleared", {7 | kFlag29, 0, false, {}}, false, 7 + kType42},
        {"right without type", {7, 0, {}, true}, false, 7},
        {"right explicitly typed", {7, 0, {}, false}, false, 7 + kType42},
        {"type-independent plugin", {7, 0, true, false}, true, 7 + kFlag29},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh bag and output set, so each one expects exactly one pair.
        CWireObject bag;
        querytest::FillRightsArray(bag, {c.right});
        IDeploymentSubsystem::RightInfoSet out;
        deploy->GetRightsFromBag(bag, 42, c.typeIndependentPlugin, out);
        EXPECT_EQ(Pairs(out), (RightPairs{{c.expectedId, 0}})) << c.name;
    }
}

TEST_F(RightCollections, MalformedRightBagsAreReportedAndSkipped) {
    CWireObject empty;
    // SI_TOTAL is present but 0, yet the trace says it was not found, so a zero count is treated
    // like a missing one.
    empty.SetPropLong(PropIds::SI_TOTAL, 0);
    IDeploymentSubsystem::RightInfoSet out;
    deploy->GetRightsFromBag(empty, 42, false, out);
    EXPECT_TRUE(host.HasTrace("CDeploy::GetRightsFromBag: SI_TOTAL not found in SI_RIGHTS bag for obtype 42"));

    CWireObject withBadId;
    // The first element has id 0 and is reported as lacking SI_ID at index 1. The second, with
    // value 9, is still read.
    querytest::FillRightsArray(withBadId, {{0, 0, {}, {}}, {3, 9, {}, {}}});
    deploy->GetRightsFromBag(withBadId, 42, false, out);
    EXPECT_TRUE(host.HasAssert("CDeploy::GetRightsFromBag: SI_ID not found for right with index 1 for obtype 42"));
    // out is shared with the empty bag above, which added nothing, so only this bag's second
    // element is in it.
    EXPECT_EQ(Pairs(out), (RightPairs{{3 + kType42, 9}}));
}

TEST_F(RightCollections, RightsAndLimitsListsReadThePluginBags) {
    CInfoObject plugin = PluginObject(300, 42, "Test.Report", "Report");
    // Right 8 carries the flag, so its id gets both the type bits and bit 29.
    SetRights(plugin, PropIds::SI_RIGHTS, {{7, 0, {}, {}}, {8, 0, true, {}}});
    SetRights(plugin, PropIds::SI_LIMITS, {{3, 100, {}, {}}});
    AddPlugin(plugin);
    // Rights of a plugin that lives only under folder 30 carry no type.
    CInfoObject independent = PluginObject(301, 43, "Test.Independent", "Independent", 30);
    BindToRootFolder(independent, 30);
    SetRights(independent, PropIds::SI_RIGHTS, {{7, 0, {}, {}}});
    AddPlugin(independent);

    IDeploymentSubsystem::RightInfoSet rights, limits, independentRights, none;
    deploy->GetRightsList(42, rights);
    deploy->GetLimitsList(42, limits);
    deploy->GetRightsList(43, independentRights);
    // Type 43 declares no limits and 999 is unknown, so none stays empty. Neither call throws,
    // unlike GetRightCollection.
    deploy->GetLimitsList(43, none);
    deploy->GetRightsList(999, none);  // unknown types answer nothing

    EXPECT_EQ(Pairs(rights), (RightPairs{{7 + kType42, 0}, {8 + kType42 + kFlag29, 0}}));
    EXPECT_EQ(Pairs(limits), (RightPairs{{3 + kType42, 100}}));
    EXPECT_EQ(Pairs(independentRights), (RightPairs{{7, 0}}));
    EXPECT_TRUE(none.empty());
}

TEST_F(RightCollections, AMissingElementEndsTheListButKeepsWhatWasRead) {
    CInfoObject plugin = PluginObject(300, 42, "Test.Report", "Report");
    SetRights(plugin, PropIds::SI_RIGHTS, {{7, 0, {}, {}}, {8, 0, {}, {}}});
    // SI_TOTAL is raised to 3 while only elements 1 and 2 exist, so the reader meets a missing
    // element.
    plugin.Props().GetPropBag(PropIds::SI_RIGHTS).SetPropLong(PropIds::SI_TOTAL, 3);
    AddPlugin(plugin);

    IDeploymentSubsystem::RightInfoSet rights;
    deploy->GetRightsList(42, rights);

    EXPECT_EQ(Pairs(rights), (RightPairs{{7 + kType42, 0}, {8 + kType42, 0}}));
    // The trace names the missing element 3. Only the text around the id is checked, not the id
    // itself.
    EXPECT_TRUE(host.HasTrace("GetRightsList: PropError, id="));
    EXPECT_TRUE(host.HasTrace(", name=3"));
}

}  // namespace
