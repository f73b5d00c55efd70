// The subsystem error type, the host's standard errors and the manager's accessors.
#include "InfoStoreSubsystem.h"
#include "foundation/logger.h"
#include "subsystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(SubsystemError, FieldsAndText) {
    // text() appends the number and category in parentheses after the message.
    const ISubsystem::Error plain(42194, 0, "The info object must not be null");
    EXPECT_EQ(plain.number(), 42194);
    EXPECT_EQ(plain.category(), 0);
    EXPECT_EQ(plain.text(), "The info object must not be null (42194, 0)");

    const ISubsystem::Error withArgs(50072, 7, "Invalid CUID", {"AXNWWTizCNNBrOt2AVUPfy", "file.xml"});
    EXPECT_EQ(withArgs.args().size(), 2u);
    // Arguments follow the parentheses in brackets, separated by ", ".
    EXPECT_EQ(withArgs.text(), "Invalid CUID (50072, 7) [AXNWWTizCNNBrOt2AVUPfy, file.xml]");
}

TEST(SubsystemError, HostErrorsCarryTheirNumbersAndTexts) {
    struct Case {
        ISubsystem::Error error;
        int32_t number;
        int32_t category;
        const char* message;
        std::vector<std::string> args;
    };
    // Each factory fixes the number and category. ObjectNotFound puts the id into args as decimal
    // text, and its optional message replaces the default one.
    const Case cases[] = {
        {HostErrors::SubsystemNotAvailable(), 42253, 9, "Programmer error subsystem not available before use", {}},
        {HostErrors::OutOfMemory(), 42502, 1, "Out of memory", {}},
        {HostErrors::ObjectNotFound(4711), 42025, 4, "Object not found", {"4711"}},
        {HostErrors::ObjectNotFound(12, "No such user"), 42025, 4, "No such user", {"12"}},
        {HostErrors::UnknownPlugin("Unknown plugin or invalid SI_PROGID", "Korva.Report"), 42027, 5122,
         "Unknown plugin or invalid SI_PROGID", {"Korva.Report"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.number(), c.number);
        EXPECT_EQ(c.error.category(), c.category);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.args(), c.args);
    }
}

TEST(SubsystemError, StackDumpOnlyWhenTheLoggerAllowsIt) {
    // The stack-dump switch is process-wide.
    SLogger::SetStackDumps(false);
    EXPECT_TRUE(HostErrors::OutOfMemory().stackDump().empty());
    SLogger::SetStackDumps(true);
    const ISubsystem::Error withDump = HostErrors::OutOfMemory();
    // Dumps are switched off again before withDump is inspected, so a non-empty dump proves it was
    // captured when the error was constructed, not when read.
    SLogger::SetStackDumps(false);
    EXPECT_FALSE(withDump.stackDump().empty());
}

// Initialize and Terminate keep a count: the logger stays initialized until every Initialize has
// its Terminate.
TEST(Logger, InitializeAndTerminatePairUp) {
    // Start from zero whatever ran before in this process, and put it back after.
    int held = 0;
    // held counts how many Terminate calls it took to reach zero; the cap of 100 stops the loop if
    // the count never clears.
    while (SLogger::IsInitialized() && held < 100) {
        SLogger::Terminate();
        ++held;
    }
    ASSERT_FALSE(SLogger::IsInitialized());
    SLogger::Initialize();
    EXPECT_TRUE(SLogger::IsInitialized());
    SLogger::Terminate();
    // One Terminate more than Initialize must be absorbed, or the next Initialize would only bring
    // the count back to zero.
    SLogger::Terminate();
    EXPECT_FALSE(SLogger::IsInitialized());
    SLogger::Initialize();
    EXPECT_TRUE(SLogger::IsInitialized()) << "an extra Terminate must not leave the count below zero";
    SLogger::Terminate();
    // Restores the count found at the start for tests that run later.
    for (int i = 0; i < held; ++i) SLogger::Initialize();
}

// ---- subsystem manager ----------------------------------------------------------------------

class StubCluster : public ICluster {
public:
    // A cluster with exactly one server, so GetServers() has a known size.
    std::vector<SWCharString> GetServers() override { return {SWCharString("node1")}; }
};

// A manager that has a cluster and nothing else.
class ClusterOnlyManager : public ISubsystemManager {
public:
    SWCharString GetServerName() override { return SWCharString("server"); }
    StubCluster cluster;

protected:
    // Every Find hook except FindCluster returns null, which makes each Get accessor hit its
    // missing-subsystem path.
    IObjectSubsystem* FindObjSys() override { return nullptr; }
    ISecuritySubsystem* FindSecuritySys() override { return nullptr; }
    IPluginSubsystem* FindPluginSys() override { return nullptr; }
    ITypeSubsystem* FindTypeSys() override { return nullptr; }
    IInfoStoreSubsystem* FindInfoStoreSys() override { return nullptr; }
    ICluster* FindCluster() override { return &cluster; }
};

TEST(SubsystemManager, MissingSubsystemsRaise42253) {
    ClusterOnlyManager manager;
    // Each accessor is paired with its name so SCOPED_TRACE can show which one failed.
    const std::pair<const char*, std::function<void()>> accessors[] = {
        {"GetObjSys", [&] { manager.GetObjSys(); }},
        {"GetSecuritySys", [&] { manager.GetSecuritySys(); }},
        {"GetPluginSys", [&] { manager.GetPluginSys(); }},
        {"GetTypeSys", [&] { manager.GetTypeSys(); }},
        {"GetInfoStoreSys", [&] { manager.GetInfoStoreSys(); }},
    };
    for (const auto& [name, access] : accessors) {
        SCOPED_TRACE(name);
        try {
            access();
            // Reaching this line means the accessor returned normally instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const ISubsystem::Error& e) {
            EXPECT_EQ(e.number(), 42253);
            EXPECT_EQ(e.category(), 9);
            EXPECT_EQ(e.message(), "Programmer error subsystem not available before use");
        }
    }
}

TEST(SubsystemManager, PresentSubsystemIsHandedOut) {
    ClusterOnlyManager manager;
    // GetCluster hands back the object FindCluster returned, by reference, not a copy.
    EXPECT_EQ(&manager.GetCluster(), &manager.cluster);
    EXPECT_EQ(manager.GetCluster().GetServers().size(), 1u);
}

}  // namespace
