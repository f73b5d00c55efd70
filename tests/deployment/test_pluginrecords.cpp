// Plugin records: categories and their folders, building a PluginInfo from a
// plugin object, writing a record back into an object, icon names, root folder
// CUIDs and the bag replacement helper.
#include "plugin_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plugintest;
using DeploymentSubsystem::PluginInfo;
using testing::ElementsAre;

namespace {

class PluginRecordTest : public testing::Test {
protected:
    void SetUp() override {
        // folder101 is stored in the host so that its CUID can be translated to object id 101.
        // Both the root-folder lookups and CommitPluginInfo rely on this. Any other id, such as
        // 999 below, finds no object.
        PutPluginFolders(host);
        host.Put(folder101);
    }

    // A plugin object with one value in every group of fields the builder reads.
    CInfoObject FullPlugin() const {
        // The parent 29 is the folder of category 4 in the table tested below, so a record built
        // from this object gets category 4 and m_long21 of 29.
        CInfoObject plugin = PluginObject(1001, 2001, "Full.Report", "FullKind", 29);
        plugin.SetPropString(PropIds::SI_VALUE, SWCharString("value 1"));
        plugin.SetPropString(PropIds::SI_PLUGIN_STRING_399, SWCharString("value 399"));
        plugin.SetPropString(PropIds::SI_PLUGIN_DESCRIPTOR_FILE, SWCharString("full_pin.xml"));
        plugin.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME_BASE, SWCharString("full"));
        plugin.SetPropString(PropIds::SI_PLUGIN_STRING_405, SWCharString("value 405"));
        plugin.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, 2);
        plugin.SetPropBoolean(PropIds::SI_PLUGIN_SCHEDULABLE, true);
        plugin.SetPropBoolean(PropIds::SI_PLUGIN_HAS_URL, true);
        plugin.SetPropBoolean(PropIds::SI_PLUGIN_EXISTS_UNDER_ALL_TYPES, true);
        SetStringArray(plugin, PropIds::SI_PLUGIN_ICON_FILENAMES, {"a.png", "b.png"});
        // Only the second icon gets a content property, so the record's icon contents have an
        // empty first entry and "Ymlj" as the second, in the same positions as the file names.
        plugin.Props().SetPropString(u"SI_PLUGIN_ICON_2_A", SWCharString("Ymlj"));
        // The array holds folder101's CUID, so the built record's m_rootFolderIds comes out as
        // {101}.
        SetStringArray(plugin, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, {folder101.GetCUID().ToUtf8()});
        SetStringArray(plugin, PropIds::SI_PLUGIN_CHILD_TYPES, {"Child.Type"});
        // Even a rights bag with a total of 0 makes m_rightsBag non-null, which tells it apart
        // from the limits and parent-type bags that stay null.
        plugin.Props().SetPropBag(PropIds::SI_RIGHTS).SetPropLong(PropIds::SI_TOTAL, 0);
        return plugin;
    }

    testsupport::TestHost host;
    CInfoObject folder101 = Object(101, 1, kServerObject, "Root");
    PluginHelper helper;
};

// The mapping is not in order: category 3 goes to folder 26, below category 1's folder 27. Each
// pair must hold in both directions.
TEST_F(PluginRecordTest, CategoriesMapToTheirFoldersBothWays) {
    const std::vector<std::pair<uint32_t, OBJECT_ID>> table = {{1, 27}, {2, 28}, {3, 26}, {4, 29}, {5, 30}};
    for (const auto& [category, folder] : table) {
        EXPECT_EQ(PluginHelper::ParentFromCategory(category), folder);
        EXPECT_EQ(PluginHelper::CategoryFromParent(folder), category);
    }
    // The valid pairs must raise no assert, so that the asserts checked below can only come from
    // the invalid category 9 and the invalid folder 25.
    EXPECT_TRUE(host.Asserts().empty());

    // An unknown category still yields folder 25 and reports an assert. Folder 25 in turn maps
    // back to category 0, which is not a valid category.
    EXPECT_EQ(PluginHelper::ParentFromCategory(9), 25u);
    EXPECT_TRUE(host.HasAssert("Unknown plugin category"));
    EXPECT_EQ(PluginHelper::CategoryFromParent(25), 0u);
    EXPECT_TRUE(host.HasAssert("Invalid plugin object: wrong parent"));
}

// Traced example: parent 29 gives category 4, type 2001 and object id 1001. The remaining fields
// are copied one to one from the properties set in FullPlugin.
TEST_F(PluginRecordTest, BuildPluginInfoFillsTheRecordFromTheObject) {
    const CInfoObject plugin = FullPlugin();
    PluginInfo info;
    ASSERT_TRUE(helper.BuildPluginInfo(host.ObjSys(), info, plugin, false));

    EXPECT_EQ(info.m_CUID, plugin.GetCUID());
    EXPECT_EQ(info.m_objectId, 1001u);
    EXPECT_EQ(info.m_category, 4u);
    EXPECT_EQ(info.m_type, 2001);
    EXPECT_EQ(info.m_progId.ToUtf8(), "Full.Report");
    EXPECT_EQ(info.m_kind.ToUtf8(), "FullKind");
    EXPECT_EQ(info.m_pluginString.ToUtf8(), "value 1");
    EXPECT_EQ(info.m_string399.ToUtf8(), "value 399");
    EXPECT_EQ(info.m_descriptorFile.ToUtf8(), "full_pin.xml");
    EXPECT_EQ(info.m_xsdFileNameBase.ToUtf8(), "full");
    EXPECT_EQ(info.m_string405.ToUtf8(), "value 405");
    EXPECT_EQ(info.m_rightCollection, 2);
    EXPECT_EQ(info.m_long21, 29) << "the parent id";
    EXPECT_THAT(info.m_iconFileNames, ElementsAre(SWCharString("a.png"), SWCharString("b.png")));
    EXPECT_THAT(info.m_iconContents, ElementsAre(SWCharString(), SWCharString("Ymlj")));
    EXPECT_THAT(info.m_rootFolderIds, ElementsAre(101u));
    EXPECT_TRUE(info.m_schedulable);
    EXPECT_TRUE(info.m_hasUrl);
    // SI_PLUGIN_AUDITABLE is never set on FullPlugin, so like m_flag1951 it reads false.
    EXPECT_FALSE(info.m_auditable);
    EXPECT_FALSE(info.m_flag1951) << "a missing flag reads false";
    EXPECT_TRUE(info.m_existsUnderAllTypes);
    EXPECT_FALSE(info.m_existsAboveAllTypes);
    // Each bag pointer is non-null only when the object has that property. Limits and parent types
    // are never set, so those two stay null.
    ASSERT_TRUE(info.m_childTypesBag);
    EXPECT_EQ(*info.m_childTypesBag, *plugin.Props().FindBag(PropIds::SI_PLUGIN_CHILD_TYPES));
    EXPECT_TRUE(info.m_rightsBag);
    EXPECT_FALSE(info.m_limitsBag);
    EXPECT_FALSE(info.m_parentTypesBag);
    // m_wholeBag is a copy of the whole property bag. Loading it into an empty object must give
    // back the plugin's CUID and name.
    ASSERT_TRUE(info.m_wholeBag);
    CInfoObject reloaded;
    reloaded.LoadFromWireObject(*info.m_wholeBag);
    EXPECT_EQ(reloaded.GetCUID(), plugin.GetCUID()) << "the bag copy carries the identity fields";
    EXPECT_EQ(reloaded.GetName(), plugin.GetName());
}

TEST_F(PluginRecordTest, BuildPluginInfoRejectsPluginsWithoutNameKindOrCategory) {
    struct Case {
        const char* why;
        CInfoObject object;
        const char* report;  // nullptr: rejected without a report of its own
    };
    // Removing SI_PLUGIN_KIND entirely differs from setting it to "". A missing kind is reported
    // with the progId, while an empty kind is only rejected.
    CInfoObject noKind = PluginObject(1001, 2001, "No.Kind", "");
    noKind.Props().RemovePropW(PropIds::SI_PLUGIN_KIND);
    const std::vector<Case> cases = {
        {"no SI_PLUGIN_KIND", noKind, "No.Kind"},
        {"empty kind", PluginObject(1001, 2001, "Empty.Kind", ""), nullptr},
        {"empty name", PluginObject(1001, 2001, "", "Kind"), nullptr},
        {"parent that is no category folder", PluginObject(1001, 2001, "Wrong.Parent", "Kind", 25),
         "Invalid plugin object: wrong parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Reports are cleared for each case so that HasAssert sees only what the current case
        // raised.
        host.ClearReports();
        PluginInfo info;
        EXPECT_FALSE(helper.BuildPluginInfo(host.ObjSys(), info, c.object, false));
        if (c.report) {
            EXPECT_TRUE(host.HasAssert(c.report));
        }
    }
}

TEST_F(PluginRecordTest, IncludeXsdLeavesTheVersionedSchemaTextsOutOfTheBagCopy) {
    CInfoObject plugin = FullPlugin();
    plugin.Props().SetPropString(u"SI_PLUGIN_XSD_1_0_TEXT", SWCharString("<schema/>"));
    plugin.Props().SetPropString(u"SI_PLUGIN_XSD_2_5_TEXT", SWCharString("<schema v='2'/>"));
    // The index bag names both versioned text properties. It is built with the same helper the
    // product uses, so the builder sees a real SI_PLUGIN_XSDS array.
    std::list<RelationEdgeStringValue> index{{SWCharString("SI_PLUGIN_XSD_1_0_TEXT"), SWCharString("v1")},
                                             {SWCharString("SI_PLUGIN_XSD_2_5_TEXT"), SWCharString("v2")}};
    InfoObjectUtil::FillBagPropArrayStringUrlPair(index, PropIds::SI_XSD_VALUE_PROP, false,
                                                  plugin.Props().SetPropBag(PropIds::SI_PLUGIN_XSDS));

    PluginInfo kept;
    ASSERT_TRUE(helper.BuildPluginInfo(host.ObjSys(), kept, plugin, false));
    // With the last argument false the text properties stay in the bag copy.
    EXPECT_TRUE(kept.m_wholeBag->isExistingPropName(u"SI_PLUGIN_XSD_1_0_TEXT"));

    PluginInfo stripped;
    // With true, both text properties are missing from m_wholeBag, but the SI_PLUGIN_XSDS index
    // remains.
    ASSERT_TRUE(helper.BuildPluginInfo(host.ObjSys(), stripped, plugin, true));
    EXPECT_FALSE(stripped.m_wholeBag->isExistingPropName(u"SI_PLUGIN_XSD_1_0_TEXT"));
    EXPECT_FALSE(stripped.m_wholeBag->isExistingPropName(u"SI_PLUGIN_XSD_2_5_TEXT"));
    EXPECT_TRUE(stripped.m_wholeBag->isExistingPropName(PropIds::SI_PLUGIN_XSDS)) << "the index itself stays";
}

TEST_F(PluginRecordTest, IconFileNamesReportMissingElementsAndAMissingTotal) {
    CInfoObject plugin = PluginObject(1001, 2001, "Icons", "Icons");
    // array is a reference into the plugin's own bag, so the SI_TOTAL removal at 161 changes the
    // plugin that the later call reads.
    CWireObject& array = plugin.Props().SetPropBag(PropIds::SI_PLUGIN_ICON_FILENAMES);
    array.SetPropLong(PropIds::SI_TOTAL, 2);
    array.SetPropString(CWireObject::ElementId(1), SWCharString("one.png"));

    std::vector<SWCharString> names;
    // The total says 2 but only element 1 exists. The read still succeeds, puts an empty string in
    // the missing slot and reports the gap by index and progId.
    EXPECT_TRUE(PluginHelper::ReadIconFileNames(names, plugin));
    EXPECT_THAT(names, ElementsAre(SWCharString("one.png"), SWCharString()));
    EXPECT_TRUE(host.HasAssert("Missing icon filename 2 for Icons"));

    array.RemovePropW(PropIds::SI_TOTAL);
    // Without SI_TOTAL the read fails with an assert naming the plugin.
    EXPECT_FALSE(PluginHelper::ReadIconFileNames(names, plugin));
    EXPECT_TRUE(host.HasAssert("SI_PLUGIN_ICON_FILENAMES has no SI_TOTAL. Plugin is Icons"));

    // Clearing here lets the empty check below show that a non-bag property fails silently.
    host.ClearReports();
    plugin.Props().RemovePropW(PropIds::SI_PLUGIN_ICON_FILENAMES);
    plugin.SetPropString(PropIds::SI_PLUGIN_ICON_FILENAMES, SWCharString("not a bag"));
    EXPECT_FALSE(PluginHelper::ReadIconFileNames(names, plugin));
    EXPECT_TRUE(host.Asserts().empty());
}

TEST_F(PluginRecordTest, RootFolderCuidsAreTranslatedAndACountMismatchReported) {
    CInfoObject plugin = PluginObject(1001, 2001, "Rooted", "Rooted");
    const SGUID unknown = SGUID::Create();
    // One CUID belongs to folder101 and one to no stored object, so the map can hold only one of
    // the two entries.
    SetStringArray(plugin, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, {folder101.GetCUID().ToUtf8(), unknown.ToUtf8()});

    std::vector<SWCharString> cuids;
    std::map<SGUID, OBJECT_ID> cuidToId;
    // The call still returns true when a CUID is unknown. cuids keeps every string in order, while
    // cuidToId holds only the translated one, and the count mismatch (1 against 2) is reported as
    // an assert.
    ASSERT_TRUE(PluginHelper::GetRootFolderIds(host.ObjSys(), cuids, cuidToId, plugin));
    EXPECT_THAT(cuids, ElementsAre(folder101.GetCUID().ToString(), unknown.ToString()));
    EXPECT_EQ(cuidToId, (std::map<SGUID, OBJECT_ID>{{folder101.GetCUID(), 101}}));
    EXPECT_TRUE(host.HasAssert("cuidToIdMap.GetCount() == lArraySize"));

    plugin.Props().RemovePropW(PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS);
    // Without the array property the lookup fails.
    EXPECT_FALSE(PluginHelper::GetRootFolderIds(host.ObjSys(), cuids, cuidToId, plugin));
}

// Each case gives the stored bag, the fresh bag, whether UpdateBag reports a change, and the
// expected stored bag. A bag the fresh data drops becomes an empty bag, not null, so a second pass
// with nothing fresh sees no change.
TEST_F(PluginRecordTest, UpdateBagReportsWhetherTheStoredBagChanged) {
    auto bag = [](int32_t total) {
        auto b = std::make_shared<CWireObject>();
        b->SetPropLong(PropIds::SI_TOTAL, total);
        return b;
    };
    struct Case {
        const char* name;
        std::shared_ptr<const CWireObject> stored;
        std::shared_ptr<const CWireObject> fresh;
        bool changed;
        std::shared_ptr<const CWireObject> expected;  // nullptr: no stored bag afterwards
    };
    const std::vector<Case> cases = {
        {"both absent", nullptr, nullptr, false, nullptr},
        {"a new bag is copied in", nullptr, bag(1), true, bag(1)},
        {"a bag the file dropped is emptied", bag(1), nullptr, true, std::make_shared<CWireObject>()},
        {"an emptied bag stays empty without a change", std::make_shared<CWireObject>(), nullptr, false,
         std::make_shared<CWireObject>()},
        {"equal bags are no change", bag(2), bag(2), false, bag(2)},
        {"a different bag replaces the stored one", bag(2), bag(3), true, bag(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This snapshot is taken before the call, so a bag that UpdateBag modified in place would
        // show up as different afterwards.
        const CWireObject before = c.stored ? *c.stored : CWireObject();
        // A local copy of the pointer lets UpdateBag point it elsewhere while c.stored still
        // refers to the original bag.
        std::shared_ptr<const CWireObject> stored = c.stored;
        EXPECT_EQ(PluginHelper::UpdateBag(stored, c.fresh), c.changed);
        ASSERT_EQ(stored == nullptr, c.expected == nullptr);
        if (stored) {
            EXPECT_EQ(*stored, *c.expected);
        }
        if (!c.changed) {
            // This compares pointers, not contents: an unchanged bag must be the same object.
            EXPECT_EQ(stored, c.stored) << "an unchanged bag is left untouched";
        }
        if (c.stored) {
            EXPECT_EQ(*c.stored, before) << "a bag that someone else may hold is never modified";
        }
    }
}

class CommitPluginInfoTest : public PluginRecordTest {
protected:
    // A record as the descriptor reader builds it from `object`.
    PluginInfo RecordOf(const CInfoObject& object) {
        PluginInfo info;
        // EXPECT is used because ASSERT_* macros return void and cannot be used in a function that
        // returns PluginInfo.
        EXPECT_TRUE(helper.BuildPluginInfo(host.ObjSys(), info, object, false));
        return info;
    }
};

TEST_F(CommitPluginInfoTest, WritesTheRecordAsAPluginObjectOfItsCategory) {
    PluginInfo info = RecordOf(FullPlugin());
    // The category is changed after building, so the parent written must come from m_category (1
    // gives 27), not from the record's m_long21 of 29.
    info.m_category = 1;
    // Traced: 101 resolves to folder101's CUID, while 0 and 999 resolve to nothing, giving the
    // elements CUID, "" and "".
    info.m_rootFolderIds = {101, 0, 999};
    CInfoObject target = Object(1001, 2001, 25, "old name");
    target.SetVersion(7);
    // A stale SI_NAME property must be removed, because the name is taken from the progId.
    target.SetPropString(PropIds::SI_NAME, SWCharString("stale name property"));

    helper.CommitPluginInfo(host.ObjSys(), &target, info);

    EXPECT_EQ(target.GetParent(), 27u);
    EXPECT_EQ(target.GetOwnerId(), 10u);
    EXPECT_TRUE(target.IsSystemObject());
    EXPECT_TRUE(target.IsPluginObject());
    EXPECT_TRUE(target.GetChangedMask() & ObjectFlags::PluginObject);
    EXPECT_EQ(target.GetVersion(), 7u) << "the version stays the repository's";
    EXPECT_EQ(target.GetName().ToUtf8(), "Full.Report");
    EXPECT_FALSE(target.Props().isExistingPropName(PropIds::SI_NAME));
    EXPECT_EQ(String(target, PropIds::SI_PLUGIN_KIND), "FullKind");
    EXPECT_EQ(String(target, PropIds::SI_PLUGIN_STRING_405), "value 405");
    EXPECT_THAT(StringArray(target, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS), ElementsAre(folder101.GetCUID().ToUtf8(), "", ""))
        << "an id of 0 or of a missing object leaves its element unset";
    EXPECT_THAT(StringArray(target, PropIds::SI_PLUGIN_ICON_FILENAMES), ElementsAre("a.png", "b.png"));
    bool flag = false;
    EXPECT_TRUE(target.GetPropBoolean(PropIds::SI_PLUGIN_SCHEDULABLE, flag) && flag);
    EXPECT_TRUE(target.GetPropBoolean(PropIds::SI_PLUGIN_AUDITABLE, flag) && !flag) << "every flag is written";
    EXPECT_TRUE(target.GetPropBoolean(PropIds::SI_PLUGIN_EXISTS_UNDER_ALL_TYPES, flag) && flag);
}

TEST_F(CommitPluginInfoTest, TheRecordsBagsReplaceTheObjectsBags) {
    CInfoObject source = FullPlugin();
    PluginInfo info = RecordOf(source);
    // Dropping the bag copy makes the written child types depend only on m_childTypesBag.
    info.m_wholeBag.reset();
    CInfoObject target = Object(1001, 2001, 29, "Full.Report");
    SetStringArray(target, PropIds::SI_PLUGIN_CHILD_TYPES, {"Old.One", "Old.Two"});

    helper.CommitPluginInfo(host.ObjSys(), &target, info);
    EXPECT_THAT(StringArray(target, PropIds::SI_PLUGIN_CHILD_TYPES), ElementsAre("Child.Type"));
    // The two old elements are replaced, not merged: the old element 2 must not survive beside the
    // new single element.
    EXPECT_FALSE(target.Props().FindBag(PropIds::SI_PLUGIN_CHILD_TYPES)->isExistingPropName(CWireObject::ElementId(2)));
}

TEST_F(CommitPluginInfoTest, ANewCuidIsRefusedAndTheObjectKeepsItsOwn) {
    PluginInfo info = RecordOf(FullPlugin());  // its bag copy carries the record's CUID too
    CInfoObject target = Object(1001, 2001, 29, "Full.Report");
    // Object creates its own CUID, which differs from the one FullPlugin gave the record.
    const SGUID own = target.GetCUID();

    helper.CommitPluginInfo(host.ObjSys(), &target, info);
    EXPECT_EQ(target.GetCUID(), own);
    EXPECT_EQ(target.GetId(), 1001u);
    EXPECT_TRUE(host.HasAssert("Plugin Full.Report (id 1001) cannot be committed with new CUID " + info.m_CUID.ToUtf8() +
                               ".  Old CUID is " + own.ToUtf8() + "."));
    EXPECT_TRUE(host.HasAssert("info.m_CUID.IsNULL() || (obj->GetCUID() == info.m_CUID)"));
}

TEST_F(CommitPluginInfoTest, AuthenticationPluginsGetDefaultsWhereTheySetNothing) {
    struct Case {
        const char* progId;
        uint32_t category;
        bool defaults;
    };
    const std::vector<Case> cases = {{"Custom.Auth", 3, true}, {"secVeltrane", 3, false}, {"Custom.Report", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        // Category 3 maps to parent 26, which is also the target's parent below. Only the first
        // case expects defaults: the second shares category 3 but not the progId, and the third is
        // a report plugin.
        CInfoObject source = PluginObject(1001, 2001, c.progId, "Auth", PluginHelper::ParentFromCategory(c.category));
        // This flag is set by the plugin, so it must stay true in every case, defaults or not.
        source.SetPropBoolean(PropIds::SI_AUTH_FLAG_568, true);  // set by the plugin: kept
        PluginInfo info = RecordOf(source);
        CInfoObject target = Object(1001, 2001, 26, c.progId);
        // The CUIDs are matched so that the new-CUID refusal does not stop the commit.
        target.SetCUID(source.GetCUID());

        helper.CommitPluginInfo(host.ObjSys(), &target, info);
        bool value = false;
        EXPECT_EQ(target.GetPropBoolean(PropIds::SI_AUTH_FLAG_477, value) && value, c.defaults);
        EXPECT_EQ(target.GetPropBoolean(PropIds::SI_AUTH_FLAG_478, value) && value, c.defaults);
        // The `&& !value` means that with defaults the property exists and is false, while without
        // defaults it is either absent or true.
        EXPECT_EQ(target.GetPropBoolean(PropIds::SI_AUTH_FLAG_577, value) && !value, c.defaults);
        EXPECT_TRUE(target.GetPropBoolean(PropIds::SI_AUTH_FLAG_568, value) && value);
    }
}

}  // namespace
