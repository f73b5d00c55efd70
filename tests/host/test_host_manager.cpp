// The reference host as subsystem manager: absent subsystems, server name,
// cluster, plugin and type subsystems, and the resource table it installs.
#include "foundation/resources.h"
#include "hosttest_objects.h"
#include "host.h"
#include "resources.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

// For each subsystem kind in turn, a host is built with just that kind marked absent. Its accessor
// must throw ISubsystem::Error number 42253, category 9, with the fixed message. Every other
// accessor on that same host must still return without throwing, so marking one kind absent
// removes that kind alone.
TEST(HostManager, EveryAccessorOfAnAbsentSubsystemRaises42253) {
    // Case pairs a subsystem kind with a lambda that calls the accessor for that kind. The same
    // table can then drive both the removal and the probing of the other kinds.
    struct Case {
        host::SubsystemKind kind;
        std::function<void(ISubsystemManager&)> access;
    };
    // There are six cases, one per accessor tested here. The inner loop walks this same table
    // again to check the five accessors that remain.
    const Case cases[] = {
        {host::SubsystemKind::Object, [](ISubsystemManager& m) { m.GetObjSys(); }},
        {host::SubsystemKind::Security, [](ISubsystemManager& m) { m.GetSecuritySys(); }},
        {host::SubsystemKind::Plugin, [](ISubsystemManager& m) { m.GetPluginSys(); }},
        {host::SubsystemKind::Type, [](ISubsystemManager& m) { m.GetTypeSys(); }},
        {host::SubsystemKind::InfoStore, [](ISubsystemManager& m) { m.GetInfoStoreSys(); }},
        {host::SubsystemKind::Cluster, [](ISubsystemManager& m) { m.GetCluster(); }},
    };
    for (const Case& c : cases) {
        host::HostOptions options;
        options.absentSubsystems = {c.kind};
        // A fresh host is built for each case, so the absence set in one iteration never carries
        // into the next.
        host::Host manager(options);
        try {
            c.access(manager);
            // Control only gets here when the accessor returned instead of throwing. The kind is
            // printed as its integer value.
            ADD_FAILURE() << "subsystem " << static_cast<int>(c.kind) << " was handed out";
        } catch (const ISubsystem::Error& e) {
            EXPECT_EQ(e.number(), 42253);
            EXPECT_EQ(e.category(), 9);
            EXPECT_EQ(e.message(), "Programmer error subsystem not available before use");
        }
        // The others are still there.
        for (const Case& other : cases) {
            if (other.kind != c.kind) {
                EXPECT_NO_THROW(other.access(manager));
            }
        }
    }
}

// With an empty server list, the cluster holds only the host's own name, here "alpha". With a list
// given, the cluster reports that list: two servers. SetClusterServers then replaces the list on
// the live host, so the count rises to three.
TEST(HostManager, ClusterIsTheServerAloneUnlessServersAreGiven) {
    testsupport::TestHost alone({"alpha", {}, 10});
    EXPECT_EQ(alone.Manager().GetServerName(), SWCharString("alpha"));
    EXPECT_EQ(alone.Manager().GetCluster().GetServers(), std::vector<SWCharString>{SWCharString("alpha")});

    testsupport::TestHost clustered({"alpha", {"alpha", "beta"}, 10});
    EXPECT_EQ(clustered.Manager().GetCluster().GetServers().size(), 2u);
    clustered.SetClusterServers({"alpha", "beta", "gamma"});
    EXPECT_EQ(clustered.Manager().GetCluster().GetServers().size(), 3u);
}

// The base directory and the library directory both start at the host's plugin directory, with
// "lib" as the subdirectory, until SetPluginLibraryDirectory replaces both parts. Platform
// directory names are non-empty and distinct for 1 and 2, and empty for 77. The top-level
// containers are exactly {4}.
TEST(HostManager, PluginSubsystemAnswersFromTheHostsSettings) {
    testsupport::TestHost host;
    IPluginSubsystem& plugins = host.Manager().GetPluginSys();
    EXPECT_EQ(plugins.GetPluginBaseDirectory(), SWCharString(host.PluginDir()));
    auto library = plugins.GetPluginLibraryDirectory();
    EXPECT_EQ(library.first, SWCharString(host.PluginDir()));
    EXPECT_EQ(library.second, SWCharString("lib"));
    host.SetPluginLibraryDirectory("/opt/plugins", "bin");
    EXPECT_EQ(plugins.GetPluginLibraryDirectory(), std::make_pair(SWCharString("/opt/plugins"), SWCharString("bin")));

    EXPECT_FALSE(plugins.GetPlatformDirectoryName(2).empty());
    EXPECT_NE(plugins.GetPlatformDirectoryName(1), plugins.GetPlatformDirectoryName(2));
    EXPECT_TRUE(plugins.GetPlatformDirectoryName(77).empty());
    EXPECT_EQ(plugins.GetTopLevelContainers(), std::set<OBJECT_ID>{4});

    // ProgIds match without regard to case: "Korva.Report" is registered and "korva.REPORT" is
    // then known.
    EXPECT_FALSE(plugins.KnowsProgId(SWCharString("Korva.Report")));
    plugins.SetProgIdType(SWCharString("Korva.Report"), 1001);
    EXPECT_TRUE(plugins.KnowsProgId(SWCharString("korva.REPORT")));
}

// The plugins are put in the order of types 1005, 1003, 1003, yet the result is {1003, 1005}. The
// types come back ascending, with the shared 1003 listed once, and the plain object added by
// MakeObject adds nothing.
TEST(HostManager, TypeSubsystemReportsTheTypesOfPluginObjectsOnly) {
    testsupport::TestHost host;
    host.Put(*hosttest::MakePlugin(1002, 1005, "Korva.B"));
    host.Put(*hosttest::MakePlugin(1001, 1003, "Korva.A"));
    host.Put(*hosttest::MakePlugin(1004, 1003, "Korva.A2"));
    host.Put(*hosttest::MakeObject(1003, 4, "not a plugin", 1009));
    EXPECT_EQ(host.Manager().GetTypeSys().GetObjectTypes(), (std::vector<ObjectType>{1003, 1005}));
}

// Every number in the list must load a non-empty text through SResManager::LoadString once a
// TestHost exists.
TEST(HostResources, TheHostInstallsATextForEveryResourceTheModuleNames) {
    testsupport::TestHost host;
    const uint32_t named[] = {61266, 61264, 61265, 50084, 61234, 61248, 64043, 48078, 49841, 47322, 49842,
                              61406, 49818, 49843, 46707, 49844, 49845, 49846, 49847, 49848, 60408, 49873,
                              49872, 49831, 49832, 49834, 49836, 49837, 49838, 49839, 49840, 61262, 61263};
    for (uint32_t number : named)
        EXPECT_FALSE(SResManager::LoadString(number).empty()) << number;
    // The event texts carry their argument.
    EXPECT_NE(SResString(61263, {SWCharString("Samples")}).ToUtf8().find("Samples"), std::string::npos);
    EXPECT_NE(SResString(61262, {SWCharString("Owner link")}).ToUtf8().find("Owner link"), std::string::npos);
}

// Each case rewrites the same file and loads it into one table. Only the first case is accepted,
// so the final checks see its texts: 61263 is replaced and 90000 is added as a new number. Each
// error must name both its reason and the file's path.
TEST(HostResources, OverridesReplaceTextsAndBadFilesAreNamed) {
    const std::string path = testing::TempDir() + "resources_override.json";
    auto table = host::DefaultResources();
    struct Case {
        const char* content;
        // expectedError is a fragment that must appear in what() for a rejected file.
        const char* expectedError;  // null: accepted
    };
    const Case cases[] = {
        {R"({"61263": "Not written: %1", "90000": "new"})", nullptr},
        {R"({"61263": 5})", "not a text"},
        {R"({"sixty": "x"})", "not a resource number"},
        {R"(["61263"])", "one JSON object"},
        {R"({"61263": )", "not valid JSON"},
    };
    for (const Case& c : cases) {
        // The temporary ofstream is flushed and closed at the end of this statement, so the whole
        // text is on disk before it is loaded.
        std::ofstream(path) << c.content;
        try {
            host::LoadResourceOverrides(path, table);
            EXPECT_EQ(c.expectedError, nullptr) << c.content;
        } catch (const std::runtime_error& e) {
            // The ASSERT stops here if an accepted case threw. The find calls below are then never
            // given a null expectedError.
            ASSERT_NE(c.expectedError, nullptr) << c.content << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expectedError), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(table.at(61263), SWCharString("Not written: %1"));
    EXPECT_EQ(table.at(90000), SWCharString("new"));
    // A missing file raises runtime_error too, rather than counting as an empty set of overrides.
    EXPECT_THROW(host::LoadResourceOverrides(path + ".missing", table), std::runtime_error);
    std::remove(path.c_str());
}

}  // namespace
