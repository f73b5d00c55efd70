// The built-in default objects: the 29 objects created on an empty repository,
// a second start that leaves them alone, the CUID check of existing objects, and
// the property records of the table (kinds, rewriting, nested bags).
#include "defobjects.h"
#include "foundation/resources.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

using testsupport::HostOptions;
using testsupport::TestHost;

namespace {

// The built-in objects as they must appear in the repository, in table order.
struct ExpectedObject {
    // Fixed repository id the row must end up with; each check below fetches the object by this id
    // through host.Get.
    OBJECT_ID id;
    // Object type compared with GetType; later tests treat the type 1 rows as folders and rows of
    // types 19 and 20 as users and groups.
    ObjectType type;
    // Every non-zero parent here names a row that comes earlier in the table (4 before its
    // children, 25 before 26 to 30, 19 before 10 to 12, 20 before 1 and 2), which is what creation
    // in table order relies on.
    OBJECT_ID parent;
    // Whole flag word GetFlags must return; it is compared as a single value, so any extra or
    // missing bit fails the row.
    uint32_t flags;
    const char* name;       // literal name, or null
    uint32_t nameResource;  // used when there is no literal name
    // CUID text the created object must carry, and the value an already stored object with the
    // same id is checked against.
    const char* cuid;
};

// The rows are kept in creation order: the trace test expects the creation messages in exactly
// this order, and BuildDefaultObjs reports 29, the number of rows here.
const ExpectedObject kExpected[] = {
    {4, 13, 0, 0x30010, "This VIV", 0, "AXNWWTizCNNBrOt2AVUPfyE"},
    {48, 1, 4, 0x0, nullptr, 61266, "AVmJiqdOvoRBoU1vQCZydFE"},
    {45, 1, 4, 0x0, nullptr, 61264, "AaIf8uqN5AZAn7jke7q8ffw"},
    {47, 1, 4, 0x0, nullptr, 61265, "ATI2BcB9RGBFuBi5s1TwL7k"},
    {43, 1, 4, 0x2000, nullptr, 50084, "AdoctK9h1sBHp3I6uG0Sh7M"},
    {44, 1, 4, 0x10, nullptr, 61234, "AdOUe77Fi0pGl_B_jDkxh_c"},
    {46, 1, 4, 0x10, nullptr, 61248, "AYYjM86wh3BFpIxkt4m0XBc"},
    {56, 1, 4, 0x10, nullptr, 64043, "AX7dVpEMMhxCgyFoCMDXUJY"},
    {18, 1, 4, 0x0, nullptr, 48078, "AWigQI18AAZJoXfRHLzWJ2c"},
    {23, 1, 4, 0x0, nullptr, 49841, "ASHnC0S_Pw5LhKFbZ.iA_j4"},
    {19, 1, 4, 0x10, nullptr, 47322, "AXhmigik4CBKra9ZYzR2ezE"},
    {20, 1, 4, 0x10, nullptr, 49842, "AW7cVzZFpgFGjOVUdCiOpfE"},
    {49, 1, 4, 0x0, nullptr, 61406, "AcUD83fMJzRDqb5l9u92aAA"},
    {21, 1, 4, 0x10, nullptr, 49818, "AccQcXgPa09ItUYKNpuwo6A"},
    {22, 1, 4, 0x10, nullptr, 49843, "Admn54NW6iJOjdI67VDKeZk"},
    {24, 1, 4, 0x10, nullptr, 46707, "Aa.csD5VlndMiTmMDZpIy4Q"},
    {25, 1, 4, 0x10, nullptr, 49844, "AfJefXvM1T9Mh1GYkmoOlP8"},
    {26, 1, 25, 0x10, nullptr, 49845, "Afa_9tCOgo9Bv3vauA.Dl_g"},
    {27, 1, 25, 0x10, nullptr, 49846, "AZTuljjHVn1LnsUsZK6gSos"},
    {28, 1, 25, 0x10, nullptr, 49847, "AYZrzZ4fpX5JufNDGCq_rBg"},
    {29, 1, 25, 0x10, nullptr, 49848, "AS_0674gIzdIiN4JlfAJPPg"},
    {30, 1, 25, 0x10, nullptr, 60408, "AVhN2krRsY1HvJfH.Js9dFk"},
    {41, 1, 4, 0x10, nullptr, 49873, "AYehkSvrLe1CsFqhXypUQ1I"},
    {42, 1, 4, 0x10, nullptr, 49872, "AQa5hxfvK2FOgg0u6BqZ310"},
    {10, 19, 19, 0x30, nullptr, 49831, "AeLq4SaDG0dEqgPyY4C1Tp8"},
    {11, 19, 19, 0x10, "Guest", 0, "AcgOFGfhCzJEg.VjnPaidmI"},
    {12, 19, 19, 0x10, "Administrator", 0, "AfRWaT5_131NlLLf5bRMLKY"},
    {1, 20, 20, 0x10, nullptr, 49837, "AWiHvq39Xe9FtwJZUWJ31h0"},
    {2, 20, 20, 0x10, nullptr, 49839, "AS3BN0tYDc5DtiS5dx5ehNg"},
};

std::string Utf8(const SWCharString& s) { return s.ToUtf8(); }

// A missing property records a non-fatal failure and then returns whatever value holds after the
// failed lookup, so the comparison that follows usually fails as well.
std::string StringProp(const CWireObject& bag, PropId id) {
    SWCharString value;
    EXPECT_TRUE(bag.GetPropString(id, value)) << "missing string property " << id;
    return value.ToUtf8();
}

// An empty resource text counts as a failure, because names and descriptions built from it would
// otherwise be compared with an empty string and could pass by accident.
std::string ResourceText(uint32_t number) {
    const SWCharString text = SResManager::LoadString(number);
    EXPECT_FALSE(text.empty()) << "string resource " << number << " has no text";
    return text.ToUtf8();
}

// Each test gets a fresh host named alpha-server; the server object, id 4, takes that host name
// instead of its table name.
class BuiltInObjectsTest : public ::testing::Test {
protected:
    // The options are built by a static helper, since the host member is constructed from them in
    // the initializer list before the constructor body runs.
    BuiltInObjectsTest() : host(MakeOptions()) {}
    static HostOptions MakeOptions() {
        HostOptions options;
        options.serverName = "alpha-server";
        return options;
    }
    TestHost host;
    // Output set handed to BuildDefaultObjs; it starts empty in each test unless the test seeds
    // it.
    std::set<OBJECT_ID> newObjects;
};

TEST_F(BuiltInObjectsTest, EmptyRepositoryGetsEveryObjectWithItsIdentity) {
    // The count returned is 29, the number of rows; the second-start test shows it stays 29 when
    // nothing is created, so it counts rows handled, not objects made.
    ASSERT_EQ(BuildDefaultObjs(host.Manager(), newObjects), 29);

    for (const ExpectedObject& e : kExpected) {
        // Tags every failure in this pass with the object id, since one loop checks all 29 rows.
        SCOPED_TRACE("object " + std::to_string(e.id));
        const ConstInfoObjectPtr object = host.Get(e.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetType(), e.type);
        EXPECT_EQ(object->GetParent(), e.parent);
        // Every built-in object is owned by object 10, including object 10 itself.
        EXPECT_EQ(object->GetOwnerId(), 10u);
        EXPECT_EQ(object->GetFlags(), e.flags);
        EXPECT_EQ(object->GetCUID().ToUtf8(), e.cuid);
        // The GUID is filled in and, for each built-in object, equals the RUID.
        EXPECT_FALSE(object->GetGUID().IsNULL());
        EXPECT_EQ(object->GetGUID(), object->GetRUID());
        // Name rule: id 4 takes the host's server name, a row with a literal name uses it, and any
        // other row uses its string resource; e.g. row 11 expects Guest and row 48 expects the
        // text of resource 61266.
        const std::string name = e.id == 4 ? "alpha-server" : e.name ? e.name : ResourceText(e.nameResource);
        EXPECT_EQ(Utf8(object->GetName()), name);

        // Each built-in carries the default-object mark as a boolean true with property flags
        // 0x80000, the same mark objects created from files get.
        const WireProp* mark = object->Props().GetPropWireProp(PropIds::SI_DEFAULT_OBJECT_MARK);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->flags, 0x80000u);
        // std::get throws bad_variant_access if the mark holds a non-boolean value, and gtest
        // reports that as a failure of the test.
        EXPECT_EQ(std::get<bool>(mark->value), true);
    }
}

TEST_F(BuiltInObjectsTest, ObjectsAreCreatedInTableOrderSoParentsComeFirst) {
    BuildDefaultObjs(host.Manager(), newObjects);
    std::vector<std::string> created;
    // Only traces that begin with this exact text count; what follows the prefix is the object's
    // name.
    const std::string prefix = "<System Subsystem> BuildDefaultObjs: Creating hardcoded default object ";
    // rfind with start position 0 can only match at the beginning, so this keeps just the messages
    // that start with the prefix.
    for (const TraceRecord& trace : host.Traces())
        if (trace.message.rfind(prefix, 0) == 0) created.push_back(trace.message.substr(prefix.size()));
    std::vector<std::string> expected;
    // The server row is expected under its table name This VIV, not alpha-server, so the creation
    // trace names the row as written in the table.
    for (const ExpectedObject& e : kExpected) expected.push_back(e.name ? e.name : ResourceText(e.nameResource));
    EXPECT_EQ(created, expected);
}

TEST_F(BuiltInObjectsTest, ServerObjectAndFoldersCarryTheirProperties) {
    BuildDefaultObjs(host.Manager(), newObjects);

    // Object 4's properties combine the host's server name with values fixed by its row.
    const CWireObject& server = host.Get(4)->Props();
    EXPECT_EQ(StringProp(server, PropIds::SI_SERVER_NAME), "alpha-server");
    EXPECT_EQ(StringProp(server, PropIds::SI_CLUSTER_NAME), "@Cluster");
    EXPECT_EQ(StringProp(server, PropIds::SI_COMMUNICATION_PROTOCOL), "DEFAULT");
    EXPECT_EQ(StringProp(server, PropIds::SI_OptionsNewObjectInputDirectory), "frs://Input/");
    EXPECT_EQ(StringProp(server, PropIds::SI_OptionsReportLocationOnVIV), "frs://Output/");
    // The server object has no SI_OWNER, although every folder below has one.
    EXPECT_FALSE(server.isExistingPropName(PropIds::SI_OWNER));

    for (const ExpectedObject& e : kExpected) {
        // The 23 type 1 rows are the folders; each one gets the owner alias of object 10 (the same
        // text a CALCULATE owner record becomes) and an empty description.
        if (e.type != 1) continue;
        SCOPED_TRACE("folder " + std::to_string(e.id));
        const CWireObject& folder = host.Get(e.id)->Props();
        EXPECT_EQ(StringProp(folder, PropIds::SI_OWNER), "secVeltrane:#10");
        EXPECT_EQ(StringProp(folder, PropIds::SI_DESCRIPTION), "");
    }
}

TEST_F(BuiltInObjectsTest, UsersAndGroupsCarryAliasesDescriptionsAndMembers) {
    BuildDefaultObjs(host.Manager(), newObjects);
    // One user or group: the id and name its single alias must carry, whether that alias is
    // disabled, and the resource holding its description.
    struct Principal {
        OBJECT_ID id;
        std::string aliasId;
        std::string aliasName;
        bool disabled;
        uint32_t descriptionResource;
    };
    // Objects 10, 1 and 2 have resource names, so their alias names are built from the resource
    // text; 11 and 12 have literal names; only 11, Guest, has its alias disabled.
    const Principal principals[] = {
        {10, "secVeltrane:#10", "secVeltrane:" + ResourceText(49831), false, 49832},
        {11, "secVeltrane:#11", "secVeltrane:Guest", true, 49834},
        {12, "secVeltrane:#12", "secVeltrane:Administrator", false, 49836},
        {1, "secVeltrane:#1", "secVeltrane:" + ResourceText(49837), false, 49838},
        {2, "secVeltrane:#2", "secVeltrane:" + ResourceText(49839), false, 49840},
    };
    for (const Principal& p : principals) {
        SCOPED_TRACE("principal " + std::to_string(p.id));
        const CWireObject& props = host.Get(p.id)->Props();
        EXPECT_EQ(StringProp(props, PropIds::SI_DESCRIPTION), ResourceText(p.descriptionResource));
        const CWireObject* aliases = props.FindBag(PropIds::SI_ALIASES);
        ASSERT_NE(aliases, nullptr);
        // Every principal holds exactly one alias, stored as element 1 of the aliases bag.
        int32_t total = 0;
        EXPECT_TRUE(aliases->GetArrayTotal(total));
        EXPECT_EQ(total, 1);
        const CWireObject* alias = aliases->FindBag(CWireObject::ElementId(1));
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(StringProp(*alias, PropIds::SI_ID), p.aliasId);
        EXPECT_EQ(StringProp(*alias, PropIds::SI_NAME), p.aliasName);
        // Starts opposite to the expected value, so the check below fails if GetPropBoolean
        // succeeds without writing it.
        bool disabled = !p.disabled;
        EXPECT_TRUE(alias->GetPropBoolean(PropIds::SI_DISABLED, disabled));
        EXPECT_EQ(disabled, p.disabled);
        // Users have an (empty) password property; groups have none.
        SWCharString password(u"unset");
        // password starts as non-empty text and only the return value is checked: true for ids 10
        // to 12, the users, false for groups 1 and 2.
        EXPECT_EQ(props.GetPropString(PropIds::ADM_NewPassword, password), p.id >= 10);
    }

    // Group 2 lists exactly one member, object 12; group 1 has no members bag at all.
    const CWireObject* members = host.Get(2)->Props().FindBag(PropIds::SI_VLT_GROUP_MEMBERS);
    ASSERT_NE(members, nullptr);
    int32_t total = 0, member = 0;
    EXPECT_TRUE(members->GetArrayTotal(total));
    EXPECT_EQ(total, 1);
    // Element 1 of the members array holds the member's id as a long.
    EXPECT_TRUE(members->GetPropLong(CWireObject::ElementId(1), member));
    EXPECT_EQ(member, 12);
    EXPECT_EQ(host.Get(1)->Props().FindBag(PropIds::SI_VLT_GROUP_MEMBERS), nullptr);
}

TEST_F(BuiltInObjectsTest, OnlyCreatedUsersOtherThanTenEnterTheNewObjectSet) {
    newObjects.insert(777);  // the set is shared with later steps: kept as it is
    BuildDefaultObjs(host.Manager(), newObjects);
    // Only users 11 and 12 are added; 10 is created but left out, and the 777 inserted before the
    // call is still there.
    EXPECT_EQ(newObjects, (std::set<OBJECT_ID>{11, 12, 777}));
}

TEST_F(BuiltInObjectsTest, SecondStartCreatesAndChangesNothing) {
    BuildDefaultObjs(host.Manager(), newObjects);
    // Snapshot of each object's version and full wire text, so the second start can be shown to
    // rewrite nothing, not even with equal values.
    std::map<OBJECT_ID, std::pair<uint32_t, std::string>> before;
    for (const ExpectedObject& e : kExpected) {
        const ConstInfoObjectPtr object = host.Get(e.id);
        before[e.id] = {object->GetVersion(), object->ToWireObject().MakeURLA()};
    }
    // Clears earlier traces and assertions, so the checks below see only what the second start
    // reports.
    host.ClearReports();
    std::set<OBJECT_ID> secondNewObjects;

    // A fresh set is passed, so anything added to it could only come from the second call.
    EXPECT_EQ(BuildDefaultObjs(host.Manager(), secondNewObjects), 29);

    EXPECT_TRUE(secondNewObjects.empty());
    EXPECT_FALSE(host.HasTrace("Creating hardcoded default object"));
    EXPECT_TRUE(host.Asserts().empty());
    // Both the version and the serialized text must match the snapshot for every row, which rules
    // out a silent commit of unchanged values.
    for (const ExpectedObject& e : kExpected) {
        const ConstInfoObjectPtr object = host.Get(e.id);
        EXPECT_EQ(object->GetVersion(), before[e.id].first) << "object " << e.id;
        EXPECT_EQ(object->ToWireObject().MakeURLA(), before[e.id].second) << "object " << e.id;
    }
}

TEST_F(BuiltInObjectsTest, ExistingObjectWithWrongCuidIsReportedAndLeftAlone) {
    // Id 45 is a built-in id; it is preset with a CUID that differs from its row, plus its own
    // name and description, before BuildDefaultObjs runs.
    CInfoObject intruder;
    intruder.SetId(45);
    intruder.SetType(1);
    intruder.SetParent(4);
    intruder.SetName(u"Intruder");
    intruder.SetCUID(SGUID("AQzzzzzzzzzzzzzzzzzzzzz"));
    intruder.SetPropString(PropIds::SI_DESCRIPTION, u"mine");
    host.Put(intruder);

    BuildDefaultObjs(host.Manager(), newObjects);

    // The mismatch raises two assertions: a readable message naming the stored object and one
    // carrying the failed condition text.
    EXPECT_TRUE(host.HasAssert("Existing object Intruder has incorrect CUID. Reinitialize the database."));
    EXPECT_TRUE(host.HasAssert("g_obs[i].CUID == NULL || pExisting->GetCUID() == SGUID( g_obs[i].CUID )"));
    // The stored object is not overwritten: its name, CUID and description stay, and no SI_OWNER
    // is added.
    const ConstInfoObjectPtr kept = host.Get(45);
    EXPECT_EQ(Utf8(kept->GetName()), "Intruder");
    EXPECT_EQ(kept->GetCUID().ToUtf8(), "AQzzzzzzzzzzzzzzzzzzzzz");
    EXPECT_EQ(StringProp(kept->Props(), PropIds::SI_DESCRIPTION), "mine");
    EXPECT_FALSE(kept->Props().isExistingPropName(PropIds::SI_OWNER));
    // The rows after it are still processed.
    ASSERT_TRUE(host.Get(47));
    // Object 2 is the last row of the table, so its presence shows the loop ran to the end.
    ASSERT_TRUE(host.Get(2));
    // Only the one mismatching row is reported.
    EXPECT_EQ(host.CountAsserts("has incorrect CUID"), 1u);
}

// ---- NewOb on rows of its own ----------------------------------------------------------

DefaultObjectRow RowWith(ObjectType type, std::initializer_list<DefaultObjectProp> records) {
    // Every row built here has id 900, parent 4, owner 10, name Row 900 and a fixed CUID; only the
    // type and records vary. The trailing empty braces value-initialise the props array, so slots
    // after the given records have null names, which ends the record list.
    DefaultObjectRow row{type, 900, 4, 10, 0, "Row 900", 0, "AQaaaaaaaaaaaaaaaaaaaab", {}};
    size_t n = 0;
    // Records fill props from slot 0 in the order given.
    for (const DefaultObjectProp& record : records) row.props[n++] = record;
    return row;
}

// Converts the parts as local time, the reading a date record's text is expected to get.
SDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms) {
    SDateTime t;
    SDateTime::FromLocal(y, mo, d, h, mi, s, ms, t);
    return t;
}

// The value types a record can store (the alternatives of WireProp::Value without bags).
using Scalar = std::variant<SWCharString, int32_t, bool, double, int16_t, int64_t, SDateTime>;

// One case: the row type, the single record, the value and flags it must store, and the assertion
// text it must raise.
struct RecordCase {
    const char* label;
    ObjectType rowType;
    DefaultObjectProp record;
    Scalar expected;
    const char* assertCondition;  // null: no assertion expected
};

// Test names show the case label instead of the raw bytes of the case.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.label; }

class NewObRecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    TestHost host;
};

TEST_P(NewObRecordTest, StoresTheRecordValue) {
    const RecordCase& c = GetParam();
    InfoObjectPtr object;
    // The row holds just this record; slot 1 has a null name, so NewOb reads nothing more.
    NewOb(object, RowWith(c.rowType, {c.record}), host.Manager());
    ASSERT_TRUE(object);
    // The stored property is found by looking up the record's name text.
    const WireProp* prop = object->Props().GetPropWireProp(CWireObject::LookupProperty(c.record.name));
    ASSERT_NE(prop, nullptr);
    WireProp expected;
    // std::visit copies whichever alternative the case holds into the value, so the type must
    // match too: int16_t 4464 does not equal int32_t 4464.
    std::visit([&](const auto& v) { expected.value = v; }, c.expected);
    // The record's own flags must be stored unchanged beside the value.
    expected.flags = c.record.flags;
    EXPECT_TRUE(*prop == expected) << "stored value or flags differ";
    // A case without assertion text requires that none at all was raised.
    if (c.assertCondition) {
        EXPECT_TRUE(host.HasAssert(c.assertCondition)) << c.assertCondition;
    } else {
        EXPECT_TRUE(host.Asserts().empty());
    }
}

std::vector<RecordCase> RecordCases() {
    // Text records (kind 1) carry text and optionally a resource and flags; the number is 0. An
    // SI_ID text without a colon gets the alias prefix and #, e.g. 7 becomes secVeltrane:#7, and
    // only SI_OWNER exactly CALCULATE becomes object 10's alias, so lowercase calculate is stored
    // as written.
    auto str = [](const char* name, const char* text, uint32_t resource = 0, uint32_t flags = 0) {
        return DefaultObjectProp{1, name, text, 0, flags, resource};
    };
    // Other kinds carry a number and optional text; flags and resource are 0. When text is present
    // it is parsed and wins over the number; a bad parse keeps the number and raises an assertion.
    auto num = [](int kind, const char* name, double number, const char* text = nullptr) {
        return DefaultObjectProp{kind, name, text, number, 0, 0};
    };
    // Condition raised when date text does not parse; the dashed date then falls back to the first
    // of January of its year at midnight.
    const char* dateCondition = "SStringConv::FromString( pNext, YY )";
    // Kinds used: 2 long, 3 short, 4 double, 5 date-time, 6 boolean, 7 64-bit. A long of 3e10
    // clamps to 2147483647 with an assertion, while a short of 70000 wraps silently: 70000 - 65536
    // = 4464. Booleans are true for Yes, 1 and TRUE, false for no, empty or absent text.
    return {
        {"AliasIdGetsPrefix", 1, str("SI_ID", "7"), SWCharString(u"secVeltrane:#7"), nullptr},
        {"AliasIdWithColonKept", 1, str("SI_ID", "other:#7"), SWCharString(u"other:#7"), nullptr},
        {"CalculatedOwner", 1, str("SI_OWNER", "CALCULATE"), SWCharString(u"secVeltrane:#10"), nullptr},
        {"OtherOwnerKept", 1, str("SI_OWNER", "calculate"), SWCharString(u"calculate"), nullptr},
        {"TextStoredWithFlags", 1, str("SI_DESCRIPTION", "plain", 0, 0x4), SWCharString(u"plain"), nullptr},
        {"MissingResourceGivesEmpty", 1, str("SI_DESCRIPTION", nullptr, 99999), SWCharString(), nullptr},
        {"LongTruncated", 1, num(2, "SI_TOTAL", 42.9), int32_t{42}, nullptr},
        {"LongTextWins", 1, num(2, "SI_TOTAL", 3, "-17"), int32_t{-17}, nullptr},
        {"LongBadTextKeepsNumber", 1, num(2, "SI_TOTAL", 5, "12abc"), int32_t{5}, "SStringConv::FromString( s, l )"},
        {"LongOutOfRange", 1, num(2, "SI_TOTAL", 3e10), int32_t{2147483647}, "((Int32s) d) <= MaxInt32s"},
        {"ShortTruncatedTo16Bits", 1, num(3, "SI_TOTAL", 70000), int16_t{4464}, nullptr},
        {"ShortText", 1, num(3, "SI_TOTAL", 0, "-5"), int16_t{-5}, nullptr},
        {"Double", 1, num(4, "SI_TOTAL", 2.5), 2.5, nullptr},
        {"DoubleTextWins", 1, num(4, "SI_TOTAL", 2.5, "0.125"), 0.125, nullptr},
        {"DoubleBadText", 1, num(4, "SI_TOTAL", 2.5, "x"), 2.5, "SStringConv::FromString( s, x )"},
        {"Int64Text", 1, num(7, "SI_TOTAL", 0, "9000000000"), int64_t{9000000000}, nullptr},
        {"BooleanYes", 1, num(6, "SI_DISABLED", 0, "Yes"), true, nullptr},
        {"BooleanOne", 1, num(6, "SI_DISABLED", 0, "1"), true, nullptr},
        {"BooleanTrue", 1, num(6, "SI_DISABLED", 0, "TRUE"), true, nullptr},
        {"BooleanNo", 1, num(6, "SI_DISABLED", 0, "no"), false, nullptr},
        {"BooleanEmpty", 1, num(6, "SI_DISABLED", 0, ""), false, nullptr},
        {"BooleanNone", 1, num(6, "SI_DISABLED", 0), false, nullptr},
        {"DateTime", 1, num(5, "SI_UPDATE_TS", 0, "2024/02/29 13:45:10.250"), Local(2024, 2, 29, 13, 45, 10, 250), nullptr},
        {"DateTimeWrongSeparators", 1, num(5, "SI_UPDATE_TS", 0, "2024-02-29 13:45:10.250"), Local(2024, 1, 1, 0, 0, 0, 0), dateCondition},
    };
}

// The generator names each case by its label, so labels must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, NewObRecordTest, ::testing::ValuesIn(RecordCases()),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.label); });

TEST(NewObNames, ResourceNamesOfUsersAndGroupsGetThePrefix) {
    TestHost host;
    // Resource 49831 must have text, or both expectations below would reduce to the bare prefix.
    const SWCharString text = SResManager::LoadString(49831);
    ASSERT_FALSE(text.empty());
    // Types 19 and 20 get the prefix on a resource name; type 1 keeps the plain text.
    for (ObjectType type : {ObjectType{19}, ObjectType{20}, ObjectType{1}}) {
        InfoObjectPtr object;
        NewOb(object, RowWith(type, {DefaultObjectProp{1, "SI_NAME", nullptr, 0, 0, 49831}}), host.Manager());
        SWCharString name;
        EXPECT_TRUE(object->Props().GetPropString(PropIds::SI_NAME, name));
        EXPECT_EQ(Utf8(name), type == 1 ? Utf8(text) : "secVeltrane:" + Utf8(text)) << "type " << type;
    }
}

// A kind 8 record with number 0 opens the named bag and makes it the target of the following
// records.
DefaultObjectProp Open(const char* name) { return {8, name, nullptr, 0, 0, 0}; }
// The same kind with number 1.0 closes the bag and returns to the enclosing one.
DefaultObjectProp Close(const char* name) { return {8, name, nullptr, 1.0, 0, 0}; }
DefaultObjectProp Text(const char* name, const char* text) { return {1, name, text, 0, 0, 0}; }

TEST(NewObBags, NestedBagsTakeTheRecordsBetweenOpenAndClose) {
    TestHost host;
    InfoObjectPtr object;
    // SI_ALIASES holds element bag 1 with SI_NAME, then its own SI_DESCRIPTION after element 1
    // closes; SI_OWNER after the outer close goes onto the object.
    NewOb(object, RowWith(1, {Open("SI_ALIASES"), Open("1"), Text("SI_NAME", "inner"), Close("1"), Text("SI_DESCRIPTION", "middle"),
                              Close("SI_ALIASES"), Text("SI_OWNER", "outer")}),
          host.Manager());
    const CWireObject& props = object->Props();
    const CWireObject* aliases = props.FindBag(PropIds::SI_ALIASES);
    ASSERT_NE(aliases, nullptr);
    EXPECT_EQ(StringProp(*aliases, PropIds::SI_DESCRIPTION), "middle");
    const CWireObject* element = aliases->FindBag(CWireObject::ElementId(1));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(StringProp(*element, PropIds::SI_NAME), "inner");
    EXPECT_EQ(StringProp(props, PropIds::SI_OWNER), "outer");
    // SI_NAME written inside the nested bag does not appear on the object itself.
    EXPECT_FALSE(props.isExistingPropName(PropIds::SI_NAME));
    EXPECT_TRUE(host.Asserts().empty());
}

TEST(NewObBags, CloseWithoutOpenBagIsReportedAndNeverRemovesTheObjectBag) {
    TestHost host;
    InfoObjectPtr object;
    // The close comes with only the object's own bag open, so it raises the size check and the
    // object bag stays the target for SI_OWNER.
    NewOb(object, RowWith(1, {Close("SI_ALIASES"), Text("SI_OWNER", "after")}), host.Manager());
    EXPECT_TRUE(host.HasAssert("PropBags.size() > 1"));
    EXPECT_EQ(StringProp(object->Props(), PropIds::SI_OWNER), "after");
    // The end-of-row check is not raised, showing the object bag was never popped.
    EXPECT_FALSE(host.HasAssert("PropBags.size() == 1"));
}

TEST(NewObBags, BagLeftOpenIsReportedAndTheObjectHandedOnAllTheSame) {
    TestHost host;
    InfoObjectPtr object;
    // The bag is never closed, so the end-of-row check fails, yet the object is still handed back
    // with SI_OWNER inside the open bag.
    NewOb(object, RowWith(1, {Open("SI_ALIASES"), Text("SI_OWNER", "inside")}), host.Manager());
    EXPECT_TRUE(host.HasAssert("PropBags.size() == 1 && PropBags.top() == pObj"));
    ASSERT_TRUE(object);
    const CWireObject* aliases = object->Props().FindBag(PropIds::SI_ALIASES);
    ASSERT_NE(aliases, nullptr);
    EXPECT_EQ(StringProp(*aliases, PropIds::SI_OWNER), "inside");
}

TEST(NewObBags, RecordsAfterTheFirstNamelessOneAreIgnored) {
    TestHost host;
    DefaultObjectRow row = RowWith(1, {Text("SI_OWNER", "first")});
    // Slot 1 stays nameless while slot 2 is filled, so reading stops at slot 1 and the description
    // is never applied.
    row.props[2] = Text("SI_DESCRIPTION", "beyond the end");
    InfoObjectPtr object;
    NewOb(object, row, host.Manager());
    EXPECT_TRUE(object->Props().isExistingPropName(PropIds::SI_OWNER));
    EXPECT_FALSE(object->Props().isExistingPropName(PropIds::SI_DESCRIPTION));
}

TEST(NewObIdentity, RowWithoutNameOrResourceTextThrows) {
    TestHost host;
    DefaultObjectRow row = RowWith(1, {});
    row.name = nullptr;
    // No literal name and a resource without text leave the row with no name at all.
    row.nameResource = 99999;
    InfoObjectPtr object;
    // NewOb raises an assertion, then throws ISubsystem::Error with number 42503, category 3 and a
    // message naming the id and the resource; the out pointer stays empty.
    try {
        NewOb(object, row, host.Manager());
        FAIL() << "NewOb accepted a row without a name";
    } catch (const ISubsystem::Error& e) {
        EXPECT_EQ(e.number(), 42503);
        EXPECT_EQ(e.category(), 3);
        EXPECT_EQ(e.message(), "Error: no name for infoobject id 900 (string resource 99999 missing) in NewOb().");
    }
    EXPECT_TRUE(host.HasAssert("Error: no name for infoobject id 900"));
    EXPECT_FALSE(object);
}

TEST(NewObIdentity, RowWithoutCuidGetsAFreshOne) {
    TestHost host;
    DefaultObjectRow row = RowWith(19, {});
    row.cuid = nullptr;
    InfoObjectPtr first, second;
    NewOb(first, row, host.Manager());
    // Two calls on the same CUID-less row give two different non-null CUIDs, so a fresh one is
    // made per call.
    NewOb(second, row, host.Manager());
    EXPECT_FALSE(first->GetCUID().IsNULL());
    EXPECT_NE(first->GetCUID(), second->GetCUID());
    EXPECT_EQ(first->GetId(), 900u);
    EXPECT_EQ(first->GetType(), 19);
    EXPECT_EQ(first->GetOwnerId(), 10u);
    EXPECT_EQ(Utf8(first->GetName()), "Row 900");
    // The remaining identity comes straight from the row, and the last-modify time is set on
    // creation.
    EXPECT_FALSE(first->GetLastModifyTime().IsNull());
}

}  // namespace
