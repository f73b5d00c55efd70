// The query interface: plugin information with and without the cache, type and name
// lookups and their errors, plugin strings, service objects, schedulability and
// plugin library files.
#include "query_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using querytest::DeployTest;
using querytest::Object;
using querytest::PluginObject;
using Strings = std::vector<std::string>;

class Queries : public DeployTest {
protected:
    // Type 201 carries a plugin string in SI_VALUE and is schedulable; type 202 has neither.
    Queries() {
        CInfoObject report = PluginObject(300, 201, "Test.Report", "ReportKind");
        report.SetPropString(PropIds::SI_VALUE, u"report string");
        report.SetPropBoolean(PropIds::SI_PLUGIN_SCHEDULABLE, true);
        AddPlugin(report);
        AddPlugin(PluginObject(301, 202, "Test.Program", "ProgramKind", 28));
    }
};

TEST_F(Queries, EveryLookupMissThrowsItsErrorWithTheKey) {
    struct Case {
        const char* name;
        std::function<void()> lookup;
        const char* message;
        const char* key;
    };
    SWCharString text;
    OBJECT_ID id = 0;
    PluginInfoPtr info;
    // Every miss throws error 42027 in category 5122 with the looked-up key as its only argument.
    // The three GetPluginInfo lookups use the shorter message.
    const std::vector<Case> cases = {
        {"GetProgIdByType", [&] { deploy->GetProgIdByType(text, 999); }, "Unknown plugin or invalid SI_OBTYPE", "999"},
        {"GetKindByType", [&] { deploy->GetKindByType(text, 999); }, "Unknown plugin or invalid SI_OBTYPE", "999"},
        {"GetPluginObjectIdByType", [&] { deploy->GetPluginObjectIdByType(id, 999); }, "Unknown plugin or invalid SI_OBTYPE", "999"},
        {"GetRightCollection", [&] { deploy->GetRightCollection(999); }, "Unknown plugin or invalid SI_OBTYPE", "999"},
        {"GetTypeByProgId", [&] { deploy->GetTypeByProgId(u"No.Such"); }, "Unknown plugin or invalid SI_PROGID", "No.Such"},
        {"GetTypeByKind", [&] { deploy->GetTypeByKind(u"NoKind"); }, "Unknown plugin or invalid SI_KIND", "NoKind"},
        {"GetPluginInfoByProgId", [&] { deploy->GetPluginInfoByProgId(-1, u"No.Such", info); }, "Unknown plugin", "No.Such"},
        {"GetPluginInfoByKind", [&] { deploy->GetPluginInfoByKind(-1, u"NoKind", info); }, "Unknown plugin", "NoKind"},
        {"GetPluginInfo", [&] { deploy->GetPluginInfo(-1, 999, info, false); }, "Unknown plugin", "999"},
        {"GetPluginStringByProgId", [&] { deploy->GetPluginStringByProgId(text, u"No.Such"); }, "Unknown plugin or invalid SI_PROGID", "No.Such"},
        {"GetPluginStringByKind", [&] { deploy->GetPluginStringByKind(text, u"NoKind"); }, "Unknown plugin or invalid SI_KIND", "NoKind"},
    };
    for (const Case& c : cases) {
        // An empty result here means the lookup did not throw, which fails the case.
        auto error = plugintest::ErrorOf(c.lookup);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->number(), 42027) << c.name;
        EXPECT_EQ(error->category(), 5122) << c.name;
        EXPECT_EQ(error->message(), c.message) << c.name;
        EXPECT_EQ(error->args(), Strings{c.key}) << c.name;
    }
}

TEST_F(Queries, LookupsFindProgIdsAndKindsRegardlessOfCase) {
    FinishStartUp();
    // ProgID and kind lookups ignore case, while the stored ProgID and kind come back in their
    // original case.
    EXPECT_EQ(deploy->GetTypeByProgId(u"TEST.report"), 201);
    EXPECT_EQ(deploy->GetTypeByKind(u"reportkind"), 201);
    PluginInfoPtr byProgId, byKind;
    deploy->GetPluginInfoByProgId(-1, u"test.REPORT", byProgId);
    deploy->GetPluginInfoByKind(-1, u"PROGRAMKIND", byKind);
    EXPECT_EQ(byProgId->m_type, 201);
    EXPECT_EQ(byKind->m_type, 202);

    SWCharString text;
    EXPECT_EQ(deploy->GetProgIdByType(text, 201), SWCharString("Test.Report"));
    EXPECT_EQ(deploy->GetKindByType(text, 202), SWCharString("ProgramKind"));
    OBJECT_ID id = 0;
    EXPECT_EQ(deploy->GetPluginObjectIdByType(id, 202), 301u);
    EXPECT_EQ(deploy->GetPluginStringByKind(text, u"REPORTKIND"), SWCharString("report string"));
    // A plugin without SI_VALUE yields an empty string rather than an error.
    EXPECT_EQ(deploy->GetPluginStringByProgId(text, u"Test.Program"), SWCharString());
}

TEST_F(Queries, OnlyPlatformMinusOneWithoutBypassUsesTheCache) {
    FinishStartUp();
    PluginInfoPtr cached;
    ASSERT_TRUE(deploy->GetCachedInfo(201, cached));

    PluginInfoPtr fromCache, forPlatform, bypassed;
    // Only platform -1 without bypass returns the cached record. Platform 3 and the bypass each
    // build a fresh record, and platform 6 is rejected.
    deploy->GetPluginInfo(-1, 201, fromCache, false);
    deploy->GetPluginInfo(3, 201, forPlatform, false);
    deploy->GetPluginInfo(-1, 201, bypassed, true);

    EXPECT_EQ(fromCache, cached);
    ASSERT_TRUE(forPlatform);
    EXPECT_NE(forPlatform, cached);
    EXPECT_EQ(forPlatform->m_progId, SWCharString("Test.Report"));
    EXPECT_NE(bypassed, cached);
    PluginInfoPtr after;
    ASSERT_TRUE(deploy->GetCachedInfo(201, after));
    EXPECT_EQ(after, cached);  // fresh records are not stored

    auto unsupported = plugintest::ErrorOf([&] { deploy->GetPluginInfo(6, 201, forPlatform, false); });
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->message(), "Platform not supported");
}

TEST_F(Queries, ACacheMissIsTracedAndBuiltFromTheRepository) {
    PluginInfoPtr info;
    // Without FinishStartUp nothing is cached yet, so the lookup is traced as a miss but is still
    // answered from the repository.
    deploy->GetPluginInfo(-1, 201, info, false);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->m_progId, SWCharString("Test.Report"));
    EXPECT_TRUE(host.HasTrace("Failed to find object type 201 in plugin info cache"));
    PluginInfoPtr cached;
    EXPECT_FALSE(deploy->GetCachedInfo(201, cached));
}

TEST_F(Queries, PluginInfosFilterByCategoryAndLeaveOutBrokenTypes) {
    AddPlugin(PluginObject(302, 203, "Test.Broken", "BrokenKind", 99));  // no category: its record cannot be built
    FinishStartUp();

    auto progIds = [&](uint32_t category) {
        std::vector<PluginInfoPtr> infos;
        deploy->GetPluginInfos(-1, category, infos);
        Strings names;
        for (const PluginInfoPtr& info : infos) names.push_back(info->m_progId.ToUtf8());
        return names;
    };
    // Category 0 returns every plugin whose record can be built, in the order 201 then 202. The
    // broken 203 is left out of the infos but still appears in GetAllObjectTypes.
    EXPECT_EQ(progIds(0), (Strings{"Test.Report", "Test.Program"}));
    EXPECT_EQ(progIds(2), (Strings{"Test.Program"}));
    EXPECT_EQ(progIds(4), Strings{});
    EXPECT_TRUE(host.HasTrace("Invalid plugin object"));

    std::set<ObjectType> types;
    deploy->GetAllObjectTypes(types);
    EXPECT_EQ(types, (std::set<ObjectType>{201, 202, 203}));
}

TEST_F(Queries, ServiceObjectsAreReadOnceAndThenAnsweredFromTheCache) {
    CInfoObject service = Object(70, 5, 52, "Mail service");
    host.Put(service);

    OBJECT_ID id = 0;
    // This first query reads the repository and fills the cache with the service object's id, name
    // and CUID.
    ASSERT_TRUE(deploy->GetServiceObjectIdByName(u"Mail service", id));
    EXPECT_EQ(id, 70u);

    // Renamed and moved away in the repository: a new repository query would fail.
    CInfoObject moved = service;
    moved.SetName(u"Renamed");
    moved.SetParent(53);
    host.Put(moved);

    id = 0;
    EXPECT_TRUE(deploy->GetServiceObjectIdByName(u"Mail service", id));
    EXPECT_EQ(id, 70u);
    SWCharString name;
    EXPECT_TRUE(deploy->GetServiceObjectNameByCuid(service.GetCUID(), name));  // filled by the name query
    EXPECT_EQ(name, SWCharString("Mail service"));
    id = 0;
    EXPECT_TRUE(deploy->GetServiceObjectIdByCuid(service.GetCUID(), id));
    EXPECT_EQ(id, 70u);
    // No answer drawn from the cache raises an assertion.
    EXPECT_TRUE(host.Asserts().empty());
}

TEST_F(Queries, ServiceObjectQueriesAnswerFalseForMissingOrMisplacedObjects) {
    CInfoObject elsewhere = Object(71, 5, 53, "Elsewhere");
    host.Put(elsewhere);
    const SGUID unknownCuid = SGUID::Create();

    OBJECT_ID id = 0;
    SWCharString name;
    EXPECT_FALSE(deploy->GetServiceObjectIdByName(u"Nothing", id));
    // The object is found by name, but its parent is 53 rather than 52, where the mail service was
    // accepted, so it is reported as not a service object.
    EXPECT_FALSE(deploy->GetServiceObjectIdByName(u"Elsewhere", id));
    EXPECT_FALSE(deploy->GetServiceObjectIdByCuid(unknownCuid, id));
    EXPECT_FALSE(deploy->GetServiceObjectNameByCuid(elsewhere.GetCUID(), name));
    // All three failed id lookups leave the id at 0.
    EXPECT_EQ(id, 0u);

    EXPECT_TRUE(host.HasAssert("Failed to get service object with name [Nothing]."));
    EXPECT_TRUE(host.HasAssert("Object with name [Elsewhere] is not a service object."));
    EXPECT_TRUE(host.HasAssert("Failed to get service object with cuid [" + unknownCuid.ToUtf8() + "]."));
    EXPECT_TRUE(host.HasAssert("Object with cuid [" + elsewhere.GetCUID().ToUtf8() + "] is not a service object."));
}

TEST_F(Queries, ObjectSchedulabilityFollowsTheInstanceProgId) {
    struct Case {
        const char* name;
        ObjectType type;
        const char16_t* instanceProgId;  // null: none
        bool expected;
    };
    // When SI_INSTANCE_PROGID is set, the answer follows that ProgID's plugin, matched without
    // regard to case, rather than the object's own type. The destination ProgID is the exception,
    // where the object's own type decides. An unknown ProgID gives false.
    const std::vector<Case> cases = {
        {"own type schedulable", 201, nullptr, true},
        {"own type not schedulable", 202, nullptr, false},
        {"instance of a schedulable ProgID", 202, u"test.report", true},
        {"instance of another ProgID", 201, u"Test.Program", false},
        {"destination keeps its own type", 201, u"KorvaVeltrane.Destination", true},
        {"unknown instance ProgID", 201, u"No.Such", false},
    };
    for (const Case& c : cases) {
        CInfoObject object = Object(500, c.type, 4, "instance");
        if (c.instanceProgId) object.SetPropString(PropIds::SI_INSTANCE_PROGID, c.instanceProgId);
        EXPECT_EQ(deploy->IsObjectSchedulable(object), c.expected) << c.name;
    }
}

TEST_F(Queries, PluginFileExistsLooksForTheLibraryInThePluginLibraryDirectory) {
    DeploymentSubsystem::PluginInfo record;
    record.m_progId = u"Test.Report";
    const std::string libraries = host.PluginDir() + "/libs";
    // The library is looked for as <directory>/<platform>/lib<ProgID>.so, and each failing step
    // leaves its own trace.
    host.SetPluginLibraryDirectory(libraries, "x64");

    EXPECT_FALSE(deploy->PluginFileExists(record));
    EXPECT_TRUE(host.HasTrace(libraries + "/x64 does not exist or is not a directory"));

    // A directory with the library's name does not count as the file.
    std::filesystem::create_directories(libraries + "/x64/libTest.Report.so");
    EXPECT_FALSE(deploy->PluginFileExists(record));
    EXPECT_TRUE(host.HasTrace("libTest.Report.so does not exist or is a directory"));

    std::filesystem::remove(libraries + "/x64/libTest.Report.so");
    host.WriteFile("libs/x64/libTest.Report.so", "library");
    EXPECT_TRUE(deploy->PluginFileExists(record));
    EXPECT_TRUE(host.HasTrace("Checking for existence of plugin " + libraries + "/x64/libTest.Report.so"));
}

}  // namespace
