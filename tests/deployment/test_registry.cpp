// The plugin registry: the two-way maps and how conflicts give way to the plugin
// being added, the type sets, the plugin info cache, building a record from the
// repository with its errors, and the change callback refreshing the cache.
#include "plugin_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace plugintest;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

class RegistryTest : public testing::Test {
protected:
    // Every test in this fixture has the plugin folders in its host's repository.
    void SetUp() override { PutPluginFolders(host); }

    // Adds a plugin object to the repository and to the registry.
    ConstInfoObjectPtr Add(const CInfoObject& plugin) {
        host.Put(plugin);
        // The stored object is read back so that AddPlugin receives the repository's copy and not
        // the local one; the same pointer is returned to the caller.
        ConstInfoObjectPtr stored = host.Get(plugin.GetId());
        deploy->AddPlugin(stored);
        return stored;
    }

    // The registry maps are copied into ordered std::maps with UTF-8 keys, so EXPECT_EQ compares
    // contents regardless of the registry's key type or iteration order.
    std::map<std::string, ObjectType> ProgIds() const { return Pairs(deploy->Maps().m_ProgId_ObjectType); }
    std::map<std::string, ObjectType> Kinds() const { return Pairs(deploy->Maps().m_Kind_ObjectType); }
    std::map<OBJECT_ID, ObjectType> ObjectIds() const {
        const auto& map = deploy->Maps().m_ObjectId_ObjectType;
        return {map.begin(), map.end()};
    }
    static std::map<std::string, ObjectType> Pairs(const CDeploy::NameTypeMap& map) {
        std::map<std::string, ObjectType> pairs;
        // Each case-insensitive key is stored under the text it was inserted with, as returned by
        // str().
        for (const auto& [key, type] : map) pairs.emplace(key.str().ToUtf8(), type);
        return pairs;
    }

    testsupport::TestHost host;
    StartedDeploy deploy{host};
};

TEST_F(RegistryTest, ConflictingPairsGiveWayToThePluginBeingAdded) {
    struct Case {
        const char* name;
        std::vector<CInfoObject> plugins;
        std::map<std::string, ObjectType> progIds;
        std::map<std::string, ObjectType> kinds;
        std::map<OBJECT_ID, ObjectType> objectIds;
    };
    // Case 1: "a.report" equals "A.Report" when case is ignored, so type 2001 loses its ProgID,
    // while both kinds and both object ids stay. Case 2: a new plugin object for type 2001
    // replaces that type's ProgID, kind and object id. Case 3: re-adding object 1001 with type
    // 2002 removes every pair of type 2001.
    const std::vector<Case> cases = {
        {"a ProgID that another type had moves to the new type",
         {PluginObject(1001, 2001, "A.Report", "ReportA"), PluginObject(1002, 2002, "a.report", "ReportB")},
         {{"a.report", 2002}},
         {{"ReportA", 2001}, {"ReportB", 2002}},
         {{1001, 2001}, {1002, 2002}}},
        {"a type that had another ProgID, kind and plugin object takes the new ones",
         {PluginObject(1001, 2001, "A.Report", "ReportA"), PluginObject(1002, 2001, "B.Report", "ReportB")},
         {{"B.Report", 2001}},
         {{"ReportB", 2001}},
         {{1002, 2001}}},
        {"a plugin object that is added again with a new type keeps only the new type",
         {PluginObject(1001, 2001, "A.Report", "ReportA"), PluginObject(1001, 2002, "A.Report", "ReportA")},
         {{"A.Report", 2002}},
         {{"ReportA", 2002}},
         {{1001, 2002}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new host and deploy, so registrations from one case cannot change the
        // next.
        testsupport::TestHost caseHost;
        PutPluginFolders(caseHost);
        StartedDeploy d(caseHost);
        for (const CInfoObject& plugin : c.plugins) {
            caseHost.Put(plugin);
            d->AddPlugin(caseHost.Get(plugin.GetId()));
        }
        EXPECT_EQ(Pairs(d->Maps().m_ProgId_ObjectType), c.progIds);
        EXPECT_EQ(Pairs(d->Maps().m_Kind_ObjectType), c.kinds);
        const auto& objectIds = d->Maps().m_ObjectId_ObjectType;
        EXPECT_EQ((std::map<OBJECT_ID, ObjectType>(objectIds.begin(), objectIds.end())), c.objectIds);
        // Conflicts that removing the old pair resolves must add no assertion text mentioning
        // m_pluginInfoMaps.
        EXPECT_FALSE(caseHost.HasAssert("m_pluginInfoMaps")) << "a conflict that can be cleared is not reported";
    }
}

TEST_F(RegistryTest, AConflictOnBothSidesIsReportedAndKeepsTheOldName) {
    Add(PluginObject(1001, 2001, "A.Report", "ReportA"));
    Add(PluginObject(1002, 2002, "B.Report", "ReportB"));
    // ProgID A belongs to 2001 and type 2002 to B: removing B's pair frees the
    // type, but A still holds its old type, so the new pair cannot be stored.
    Add(PluginObject(1003, 2002, "A.Report", "ReportC"));

    // The failed insert is reported by an assertion whose text names the insert.
    EXPECT_TRUE(host.HasAssert("m_pluginInfoMaps.m_ProgId_ObjectType.Insert( progId, typeId )"));
    // B.Report is gone because its pair was removed to free type 2002. A.Report stays with 2001,
    // so no ProgID maps to 2002.
    EXPECT_EQ(ProgIds(), (std::map<std::string, ObjectType>{{"A.Report", 2001}}));
    // The kind map held no conflict: ReportC replaced ReportB for type 2002, and ReportA stays
    // with 2001.
    EXPECT_EQ(Kinds(), (std::map<std::string, ObjectType>{{"ReportA", 2001}, {"ReportC", 2002}}));
}

TEST_F(RegistryTest, ProgIdsAndKindsAreFoundRegardlessOfCase) {
    Add(PluginObject(1001, 2001, "Korva.Report", "ReportKind"));
    const auto& maps = deploy->Maps();
    // LookupA goes from key to type; the mixed-case keys still find type 2001.
    EXPECT_EQ(maps.m_ProgId_ObjectType.LookupA(SWCharStringCI("KORVA.report")), ObjectType{2001});
    EXPECT_EQ(maps.m_Kind_ObjectType.LookupA(SWCharStringCI("reportkind")), ObjectType{2001});
    // On the object-id map, LookupB goes from type back to the plugin object id.
    EXPECT_EQ(maps.m_ObjectId_ObjectType.LookupB(2001), OBJECT_ID{1001});
    // LookupB on the ProgID map returns the stored key, whose text keeps the case the plugin gave.
    EXPECT_EQ(maps.m_ProgId_ObjectType.LookupB(2001)->str().ToUtf8(), "Korva.Report") << "the text is kept as given";
}

TEST_F(RegistryTest, APluginWithoutKindIsReportedAndRegisteredWithAnEmptyKind) {
    CInfoObject plugin = PluginObject(1001, 2001, "No.Kind", "");
    // The kind is removed from the properties entirely, not just left as an empty string.
    plugin.Props().RemovePropW(PropIds::SI_PLUGIN_KIND);
    Add(plugin);

    EXPECT_TRUE(host.HasAssert("CDeploy: Plugin No.Kind has no SI_PLUGIN_KIND property"));
    EXPECT_EQ(ProgIds(), (std::map<std::string, ObjectType>{{"No.Kind", 2001}}));
    // The plugin is still registered: its ProgID maps to 2001 and its kind key is empty.
    EXPECT_EQ(Kinds(), (std::map<std::string, ObjectType>{{"", 2001}}));
}

TEST_F(RegistryTest, TypeSetsFollowTheLastPluginAddedForTheType) {
    struct Case {
        PropId flag;
        bool (CDeploy::*member)(ObjectType);
    };
    // Each flag property is paired with the CDeploy member that tests membership of its type set.
    const std::vector<Case> cases = {{PropIds::SI_PLUGIN_SCHEDULABLE, &CDeploy::IsSchedulable},
                                     {PropIds::SI_PLUGIN_DESTINATIONABLE, &CDeploy::IsDestinationable},
                                     {PropIds::SI_PLUGIN_AUDITABLE, &CDeploy::IsAuditable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        testsupport::TestHost caseHost;
        PutPluginFolders(caseHost);
        StartedDeploy d(caseHost);
        // add re-adds the same plugin object, 1001 with type 2001, each time. An empty optional
        // leaves the flag property unset.
        auto add = [&](std::optional<bool> flag) {
            CInfoObject plugin = PluginObject(1001, 2001, "A.Report", "ReportA");
            if (flag) plugin.SetPropBoolean(c.flag, *flag);
            caseHost.Put(plugin);
            d->AddPlugin(caseHost.Get(1001));
            // The member is called through the pointer on the deploy object, for type 2001.
            return ((*d).*c.member)(2001);
        };
        EXPECT_TRUE(add(true));
        EXPECT_FALSE(add(false));
        EXPECT_TRUE(add(true));
        // Sequence: true gives in the set, false takes it out, true puts it back, and absent takes
        // it out again. Membership always follows the most recent add.
        EXPECT_FALSE(add(std::nullopt)) << "a plugin without the property takes the type out of the set";
        // Type 2002 was never added, so it is in no set.
        EXPECT_FALSE(((*d).*c.member)(2002));
    }
}

TEST_F(RegistryTest, DumpTypeSetsTracesEachSetWithItsTypes) {
    CInfoObject plugin = PluginObject(1001, 2001, "A.Report", "ReportA");
    plugin.SetPropBoolean(PropIds::SI_PLUGIN_AUDITABLE, true);
    Add(plugin);
    // Earlier reports are cleared, so only the dump's own traces are compared.
    host.ClearReports();
    deploy->DumpTypeSets();

    std::vector<std::string> lines;
    for (const TraceRecord& r : host.Traces()) lines.push_back(r.message);
    // Only the auditable set holds a type, so only it has a line after its heading. The other two
    // sets trace only their headings, in this order.
    EXPECT_THAT(lines, ElementsAre("Dumping Map of Auditable Objects", HasSubstr("2001"), "Dumping Map of Schedulable Objects",
                                   "Dumping Map of Destinationable Objects"));
}

TEST_F(RegistryTest, CacheHandsOutRecordsThatStayValidWhileTheyAreReplaced) {
    // record builds a shared record with only its plugin string set, so each record can be
    // identified later.
    auto record = [](const char* value) {
        auto info = std::make_shared<DeploymentSubsystem::PluginInfo>();
        info->m_pluginString = SWCharString(value);
        return PluginInfoPtr(info);
    };
    PluginInfoPtr out = record("untouched");
    // Type 2001 has no cached record yet.
    EXPECT_FALSE(deploy->GetCachedInfo(2001, out));
    EXPECT_EQ(out->m_pluginString.ToUtf8(), "untouched") << "a miss leaves the out pointer as it was";

    deploy->SetCachedInfo(2001, record("first"));
    PluginInfoPtr held;
    ASSERT_TRUE(deploy->GetCachedInfo(2001, held));
    // The cache hands out shared pointers. Replacing the entry changes what later lookups get, but
    // held still owns the first record.
    deploy->SetCachedInfo(2001, record("second"));
    EXPECT_EQ(held->m_pluginString.ToUtf8(), "first") << "the record a caller holds is not changed by a replacement";
    ASSERT_TRUE(deploy->GetCachedInfo(2001, out));
    EXPECT_EQ(out->m_pluginString.ToUtf8(), "second");

    // Storing nullptr makes the type a miss again, and the record still held elsewhere stays
    // readable.
    deploy->SetCachedInfo(2001, nullptr);
    EXPECT_FALSE(deploy->GetCachedInfo(2001, out));
    EXPECT_EQ(held->m_pluginString.ToUtf8(), "first");
}

TEST_F(RegistryTest, BuildInfoReadsThePluginObjectOfTheType) {
    CInfoObject plugin = PluginObject(1001, 2001, "A.Report", "ReportA", 28);
    plugin.SetPropString(PropIds::SI_VALUE, SWCharString("plugin string"));
    Add(plugin);

    // Platforms -1, 0 and 5 all produce the same record; the error test below uses platform 6 for
    // the unsupported case.
    for (int32_t platform : {-1, 0, 5}) {
        PluginInfoPtr info;
        deploy->BuildInfo(platform, 2001, info);
        ASSERT_TRUE(info) << platform;
        EXPECT_EQ(info->m_objectId, 1001u);
        EXPECT_EQ(info->m_CUID, plugin.GetCUID());
        EXPECT_EQ(info->m_category, 2u);
        EXPECT_EQ(info->m_progId.ToUtf8(), "A.Report");
        EXPECT_EQ(info->m_kind.ToUtf8(), "ReportA");
        EXPECT_EQ(info->m_pluginString.ToUtf8(), "plugin string");
    }
}

TEST_F(RegistryTest, BuildInfoErrorsNameWhatFailed) {
    Add(PluginObject(1001, 2001, "A.Report", "ReportA"));
    Add(PluginObject(1002, 2002, "Wrong.Parent", "Wrong", 99));
    // Shared gives AddPlugin a pointer to an object that was never put into the repository, so
    // type 2003 is registered without a stored plugin object.
    deploy->AddPlugin(Shared(PluginObject(1003, 2003, "Not.Stored", "NotStored")));  // registered, not in the repository

    struct Case {
        int32_t platform;
        ObjectType type;
        int32_t number;
        int32_t category;
        std::string message;
        std::string argument;
    };
    // For an unknown type, the single error argument is the type number itself. For the other
    // failures, it is the id of the plugin object involved.
    const std::vector<Case> cases = {
        {-1, 4711, 42027, 5122, "Unknown plugin", "4711"},
        {-1, 2003, 42025, 4, "Can't locate plugin object", "1003"},
        {-1, 2002, 42027, 5122, "Invalid plugin object", "1002"},
        {6, 2001, 42025, 4, "Platform not supported", "1001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        PluginInfoPtr out;
        // ErrorOf runs the call and returns the error it raised, which the assertion below
        // requires to be present.
        auto error = ErrorOf([&] { deploy->BuildInfo(c.platform, c.type, out); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number(), c.number);
        EXPECT_EQ(error->category(), c.category);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_THAT(error->args(), ElementsAre(c.argument));
        // On every failure, the out pointer stays empty.
        EXPECT_FALSE(out);
    }
    // The invalid object is also reported with its ProgID and id.
    EXPECT_TRUE(host.HasAssert("Invalid plugin object Wrong.Parent (id 1002)"));
}

TEST_F(RegistryTest, TheChangeCallbackRefreshesTheCachedRecordOfACommittedPlugin) {
    Add(PluginObject(1001, 2001, "A.Report", "ReportA"));
    // The cache is seeded by hand. SI_VALUE is not set yet, so the first record's plugin string is
    // empty.
    deploy->RefreshCachedInfo(*host.Get(1001));
    PluginInfoPtr before;
    ASSERT_TRUE(deploy->GetCachedInfo(2001, before));

    auto commit = [&](const std::function<void(CInfoObject&)>& change) {
        InfoObjectPtr writable;
        // Every change is committed through the host's object subsystem, which runs CDeploy's
        // change callback.
        host.ObjSys().GetWritableCopy(writable, host.Get(1001));
        change(*writable);
        ConstInfoObjectPtr stored;
        host.ObjSys().Commit(stored, writable);
    };
    commit([](CInfoObject& o) { o.SetPropString(PropIds::SI_VALUE, SWCharString("changed")); });
    PluginInfoPtr after;
    ASSERT_TRUE(deploy->GetCachedInfo(2001, after));
    EXPECT_EQ(after->m_pluginString.ToUtf8(), "changed");
    // The callback put a new record in the cache, while the one already held keeps its old, empty
    // plugin string.
    EXPECT_EQ(before->m_pluginString.ToUtf8(), "");

    // A plugin object whose record cannot be built leaves the cached record in place.
    commit([](CInfoObject& o) { o.SetParent(99); });
    PluginInfoPtr kept;
    ASSERT_TRUE(deploy->GetCachedInfo(2001, kept));
    // Comparing pointers shows the very same record is still cached, not a rebuilt copy.
    EXPECT_EQ(kept, after);

    // Objects that are not plugin objects do not touch the cache.
    host.Put(Object(1100, 1, 27, "folder"));
    InfoObjectPtr folder;
    host.ObjSys().GetWritableCopy(folder, host.Get(1100));
    // The folder is given type 2001, the type of a registered plugin, but it is not the plugin
    // object.
    folder->SetType(2001);
    ConstInfoObjectPtr stored;
    host.ObjSys().Commit(stored, folder);
    ASSERT_TRUE(deploy->GetCachedInfo(2001, kept));
    // The cached record is still the same pointer after this commit.
    EXPECT_EQ(kept, after);
}

}  // namespace
