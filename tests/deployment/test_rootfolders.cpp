// Root folders: resolving a plugin's root folders when it is added to the
// registry, the fallback to SI_PLUGIN_ROOTFOLDER_ID, and climbing from an object
// to the root folder it lies under.
#include "host.h"
#include "plugin_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace plugintest;
using testing::ElementsAre;

namespace {

// Objects 101 and 102 are folders that plugins name as root folders.
class RootFolderTest : public testing::Test {
protected:
    // Plugin folders come first, then the two candidate root folders, all before any plugin is
    // added.
    void SetUp() override {
        PutPluginFolders(host);
        host.Put(folder101);
        host.Put(folder102);
    }

    // A plugin object whose objects must be created under a root folder.
    static CInfoObject RootedPlugin(OBJECT_ID id, ObjectType type, const char* progId) {
        // Only the flag is set here; each test then names the folders either by CUID list or by
        // SI_PLUGIN_ROOTFOLDER_ID.
        CInfoObject plugin = PluginObject(id, type, progId, progId);
        plugin.SetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, true);
        return plugin;
    }
    void Add(const CInfoObject& plugin) {
        // The plugin is stored first and the host's copy registered. Adding the same type again
        // replaces the root folders it named before.
        host.Put(plugin);
        deploy->AddPlugin(host.Get(plugin.GetId()));
    }
    std::set<OBJECT_ID> TypeRootFolders(ObjectType type) {
        // The bool that GetTypeRootFolders returns is dropped, so an unregistered type simply
        // gives an empty set.
        std::set<OBJECT_ID> folders;
        deploy->GetTypeRootFolders(type, folders);
        return folders;
    }
    std::string Cuid(const CInfoObject& o) const { return o.GetCUID().ToUtf8(); }

    testsupport::TestHost host;
    CInfoObject folder101 = Object(101, 1, kServerObject, "Root A");
    CInfoObject folder102 = Object(102, 1, kServerObject, "Root B");
    // It is declared after host, and members are built in declaration order, so host exists when
    // the deployment is started on it.
    StartedDeploy deploy{host};
};

TEST_F(RootFolderTest, CuidsThatNameObjectsBecomeRootFoldersAndTheOthersAreReported) {
    // A fresh CUID that names no stored object, placed between the two good ones.
    const std::string unknown = SGUID::Create().ToUtf8();
    CInfoObject plugin = RootedPlugin(1001, 2001, "Rooted.Report");
    SetStringArray(plugin, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, {Cuid(folder101), unknown, Cuid(folder102)});
    plugin.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 23);  // not read: some CUID resolved
    Add(plugin);

    EXPECT_EQ(TypeRootFolders(2001), (std::set<OBJECT_ID>{101, 102}));
    EXPECT_TRUE(deploy->IsRootFolder(101));
    EXPECT_TRUE(deploy->IsRootFolder(102));
    EXPECT_FALSE(deploy->IsRootFolder(23));
    // It is reported exactly once, and the CUID after it is still resolved.
    EXPECT_EQ(host.CountAsserts("No object with CUID " + unknown + " while adding plugin Rooted.Report"), 1u);
    EXPECT_TRUE(host.HasTrace("Plugin Rooted.Report must be under root folder 101"));
    EXPECT_TRUE(host.HasTrace("Plugin Rooted.Report must be under root folder 102"));
    // The deployment's registry and the object subsystem's list agree.
    EXPECT_EQ(host.Raw().Objects().RootFolders(), (std::set<OBJECT_ID>{101, 102})) << "announced to the object subsystem";
}

TEST_F(RootFolderTest, WithoutAResolvableCuidTheRootFolderIdIsUsed) {
    struct Case {
        const char* name;
        std::vector<std::string> cuids;  // empty: no CUID bag
    };
    // Each case runs on its own host and deployment, so a registration left by the first cannot
    // satisfy the second.
    for (const Case& c : {Case{"no CUID bag", {}}, Case{"no CUID names an object", {SGUID::Create().ToUtf8()}}}) {
        SCOPED_TRACE(c.name);
        testsupport::TestHost caseHost;
        PutPluginFolders(caseHost);
        StartedDeploy d(caseHost);
        CInfoObject plugin = RootedPlugin(1001, 2001, "Fallback.Report");
        // An empty list means no CUID bag at all, not an empty bag.
        if (!c.cuids.empty()) SetStringArray(plugin, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, c.cuids);
        plugin.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 23);
        caseHost.Put(plugin);
        d->AddPlugin(caseHost.Get(1001));

        std::set<OBJECT_ID> folders;
        EXPECT_TRUE(d->GetTypeRootFolders(2001, folders));
        EXPECT_EQ(folders, (std::set<OBJECT_ID>{23}));
        bool traced = false;
        for (const TraceRecord& r : caseHost.Traces()) {
            // An exact match at level 2 is required; a message that only contains this text does
            // not count.
            traced |= r.level == 2 && r.message ==
                                          "Object number 1001 has WP_SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER set but "
                                          "WP_SI_PLUGIN_ROOTFOLDER_CUIDS is missing or ill-formed, using "
                                          "WP_SI_PLUGIN_ROOTFOLDER_ID instead";
        }
        EXPECT_TRUE(traced);
    }
}

TEST_F(RootFolderTest, NothingIsRegisteredWithoutTheFlagOrWithoutAnyFolder) {
    CInfoObject unflagged = PluginObject(1001, 2001, "Unflagged", "Unflagged");
    // SI_PLUGIN_ROOTFOLDER_ID alone does nothing without the flag.
    unflagged.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 101);
    Add(unflagged);
    CInfoObject flagFalse = RootedPlugin(1002, 2002, "FlagFalse");
    // A flag that is present but false acts like no flag.
    flagFalse.SetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, false);
    flagFalse.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 101);
    Add(flagFalse);
    // Neither plugin reports anything.
    EXPECT_TRUE(host.Asserts().empty());

    // The flag is set with neither CUIDs nor SI_PLUGIN_ROOTFOLDER_ID. It is asserted, with the
    // fallback trace's text up to "ill-formed".
    Add(RootedPlugin(1003, 2003, "NoFolder"));
    EXPECT_TRUE(host.HasAssert("Object number 1003 has WP_SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER set but "
                               "WP_SI_PLUGIN_ROOTFOLDER_CUIDS is missing or ill-formed"));

    std::set<OBJECT_ID> folders;
    // folders is reused, and each call must answer false for its own type.
    for (ObjectType type : {2001, 2002, 2003}) EXPECT_FALSE(deploy->GetTypeRootFolders(type, folders)) << type;
    // Not even 101, which two unflagged plugins named by id.
    EXPECT_TRUE(deploy->RootFolders().empty());
}

// The registry holds the folders that the registered types require now: a type
// added again (learnt from the repository, then rewritten from a changed
// descriptor) gives up the folders only its old version named.
TEST_F(RootFolderTest, ATypeAddedAgainReplacesItsFoldersAndTheRegistryFollows) {
    CInfoObject other = RootedPlugin(1002, 2002, "Staying.Report");
    other.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 102);
    Add(other);
    CInfoObject plugin = RootedPlugin(1001, 2001, "Moving.Report");
    plugin.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 101);
    Add(plugin);
    // Same type and plugin id, now naming 102, so the second Add replaces 101.
    plugin.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 102);
    Add(plugin);

    EXPECT_EQ(TypeRootFolders(2001), (std::set<OBJECT_ID>{102}));
    // 101 is gone, since no registered type names it any more, while 102 is named by both types.
    EXPECT_EQ(deploy->RootFolders(), (std::set<OBJECT_ID>{102}));
    EXPECT_FALSE(deploy->IsRootFolder(101));

    // A plugin that no longer needs root folders loses its entry; a folder that
    // another type still requires stays a root folder.
    plugin.Props().RemovePropW(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER);
    Add(plugin);
    std::set<OBJECT_ID> folders;
    // The type now has no entry at all, not an empty one.
    EXPECT_FALSE(deploy->GetTypeRootFolders(2001, folders));
    // 102 stays because type 2002 still requires it.
    EXPECT_TRUE(deploy->IsRootFolder(102));
    other.Props().RemovePropW(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER);
    Add(other);
    // With the last requiring type gone, the registry is empty.
    EXPECT_TRUE(deploy->RootFolders().empty());
}

// The tree of the climbing tests:
//   4 server
//   ├── 100 plain folder ── 120 object of type 2002 (one root folder: 102)
//   ├── 101 root folder  ── 110 folder ── 130 object of type 2003 (root folders 101 and 102)
//   └── 102 root folder
//   140 object whose parent 555 does not exist
class ComputeRootFolderTest : public RootFolderTest {
protected:
    void SetUp() override {
        RootFolderTest::SetUp();
        // Type 2002 has one root folder, given by id, and type 2003 has two, given by CUID.
        CInfoObject single = RootedPlugin(1002, 2002, "Single.Root");
        single.SetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, 102);
        Add(single);
        CInfoObject twoRoots = RootedPlugin(1003, 2003, "Two.Roots");
        SetStringArray(twoRoots, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, {Cuid(folder101), Cuid(folder102)});
        Add(twoRoots);
        host.Put(Object(100, 1, kServerObject, "plain"));
        host.Put(Object(110, 1, 101, "below root"));
        host.Put(Object(120, 2002, 100, "single-root object"));
        host.Put(Object(130, 2003, 110, "two-root object"));
        // Parent 555 is never stored.
        host.Put(Object(140, 1, 555, "orphan"));
    }
};

TEST_F(ComputeRootFolderTest, ClimbsToTheFirstDecidingObjectAndStopsAtTheServerObject) {
    struct Case {
        OBJECT_ID object;
        std::optional<OBJECT_ID> root;
        const char* why;
    };
    // Object 120 gets 102, which is not its ancestor, because a type with a single root folder
    // decides at the object itself. Object 130's type names two, so the climb goes 130, 110, 101
    // and stops at root folder 101.
    const std::vector<Case> cases = {
        {101, 101, "a root folder is its own root folder"},
        {110, 101, "an object below a root folder"},
        {120, 102, "a type with exactly one root folder decides, wherever the object is"},
        {130, 101, "a type with two root folders does not decide: the climb goes on"},
        {100, std::nullopt, "directly below the server object and not a root folder"},
        {kServerObject, std::nullopt, "the server object"},
        {140, std::nullopt, "a missing ancestor ends the climb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Preset to 77 so the test can see that the out value is left alone when nothing is found.
        OBJECT_ID root = 77;
        EXPECT_EQ(deploy->ComputeRootFolder(c.object, root), c.root.has_value());
        EXPECT_EQ(root, c.root.value_or(77)) << "untouched when no root folder is found";
    }
}

TEST_F(ComputeRootFolderTest, AMissingStartingObjectThrows) {
    OBJECT_ID root = 0;
    // Unlike the missing ancestor of object 140, a missing starting object throws.
    auto error = ErrorOf([&] { deploy->ComputeRootFolder(999, root); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), 42025);
    EXPECT_EQ(error->message(), "Object or ancestor not found while computing root folder");
    EXPECT_THAT(error->args(), ElementsAre("999"));
}

TEST_F(ComputeRootFolderTest, AncestorsRunFromTheObjectToTheTop) {
    struct Case {
        OBJECT_ID object;
        std::set<OBJECT_ID> ancestors;
    };
    // Each object is its own first ancestor. The walk ends at the server object or at the first
    // parent that is not stored, and a missing object gives an empty set without an error.
    const std::vector<Case> cases = {
        {130, {130, 110, 101, kServerObject}},
        {kServerObject, {kServerObject}},
        {140, {140}},
        {999, {}},
    };
    for (const Case& c : cases) {
        std::set<OBJECT_ID> out;
        deploy->GetAncestors(c.object, out);
        EXPECT_EQ(out, c.ancestors) << c.object;
    }
}

TEST_F(ComputeRootFolderTest, ACycleOfParentsEndsTheWalks) {
    // Two objects that name each other as parent.
    host.Put(Object(150, 1, 151, "cycle a"));
    host.Put(Object(151, 1, 150, "cycle b"));
    OBJECT_ID root = 0;
    // Returns false rather than climbing forever.
    EXPECT_FALSE(deploy->ComputeRootFolder(150, root));
    std::set<OBJECT_ID> out;
    deploy->GetAncestors(150, out);
    // Each object of the cycle appears once.
    EXPECT_EQ(out, (std::set<OBJECT_ID>{150, 151}));
}

}  // namespace
