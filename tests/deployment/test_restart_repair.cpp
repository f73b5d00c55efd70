// What a restart repairs and what it keeps: a start-up that did not finish is
// finished by the next one; work that waited for an object that did not exist
// yet is done once it does; what an administrator changed on a default object
// stays unless a newer file version changes that very property; and the file
// changes that used to lose or block objects (a type change, single elements of a
// relationship array, a parent moved by CUID, a parent that is the object itself).
#include "builtincuids.h"
#include "deploy.h"
#include "faultinjection.h"
#include "host.h"
#include "pendingwork.h"
#include "repositorydump.h"
#include "startup_test_support.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using faultinjection::Effect;
using faultinjection::FaultInjectingManager;
using faultinjection::FaultRule;
using faultinjection::Operation;
using testsupport::TestHost;
using namespace startuptest;

// ---- descriptor texts ------------------------------------------------------------------

std::string Prop(const std::string& name, const std::string& type, const std::string& value, int version = 0) {
    // The version attribute is written only for a nonzero version, so 0 gives an unmarked
    // property; e.g. Prop("SI_NAME", "String", "Box", 2) yields <property name="SI_NAME"
    // type="String" version="2">Box</property> and a newline.
    const std::string versionAttr = version != 0 ? " version=\"" + std::to_string(version) + "\"" : "";
    return "<property name=\"" + name + "\" type=\"" + type + "\"" + versionAttr + ">" + value + "</property>\n";
}

// Same version rule as Prop; the body goes between the tags on its own lines, so bags nest by
// passing Bag or Prop text as the body.
std::string Bag(const std::string& name, const std::string& type, const std::string& body, int version = 0) {
    const std::string versionAttr = version != 0 ? " version=\"" + std::to_string(version) + "\"" : "";
    return "<propertybag name=\"" + name + "\" type=\"" + type + "\"" + versionAttr + ">\n" + body + "</propertybag>\n";
}

// An array of CUID texts; element versions by position (0: none).
std::string CuidArray(const std::string& name, const std::vector<std::string>& cuids, const std::vector<int>& versions = {},
                      int totalVersion = 0) {
    // SI_TOTAL holds the element count and alone carries totalVersion; elements are named "1",
    // "2", ... by position i + 1, and element i takes versions[i] only when that list is long
    // enough, else 0. E.g. three CUIDs with versions {0, 0, 2} mark only element "3".
    std::string body = Prop("SI_TOTAL", "Long", std::to_string(cuids.size()), totalVersion);
    for (size_t i = 0; i < cuids.size(); ++i)
        body += Prop(std::to_string(i + 1), "String", cuids[i], i < versions.size() ? versions[i] : 0);
    // The array bag itself is never versioned; only its SI_TOTAL and its elements can be.
    return Bag(name, "Array", body);
}

// The file version sits on the outer plugin element, while every property goes into one Infoobject
// bag named Object.
std::string Descriptor(int version, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"" + std::to_string(version) + "\">\n" +
           Bag("Object", "Infoobject", body) + "</plugin>\n";
}

std::string Cuid(int n) {
    // The number is left-padded with zeros to 18 digits, so every Cuid(n) has the same length and
    // distinct n give distinct texts; e.g. Cuid(7) is "AQrep" followed by seventeen zeros and "7".
    const std::string digits = std::to_string(n);
    return "AQrep" + std::string(18 - digits.size(), '0') + digits;
}

// A default object of version `version` with its CUID and name.
std::string Dfo(int version, int cuid, const std::string& name, const std::string& body) {
    // SI_CUID and SI_NAME come before the caller's body and carry no version mark, so a newer file
    // cannot mark them.
    return Descriptor(version, Prop("SI_CUID", "String", Cuid(cuid)) + Prop("SI_NAME", "String", name) + body);
}

// SI_OBTYPE 1 is the type the type-change test expects a folder to keep; `parent` is the text from
// UnderId or UnderCuid.
std::string FolderBody(const std::string& parent) { return Prop("SI_OBTYPE", "Long", "1") + parent; }
std::string UnderId(int id) { return Prop("SI_PARENTID", "Long", std::to_string(id)); }
// A versioned parent CUID is how a newer file moves an object, as the parent-by-CUID test below
// relies on.
std::string UnderCuid(const std::string& cuid, int version = 0) { return Prop("SI_PARENT_CUID", "String", cuid, version); }

// One principal of SI_ADM_PRINCIPAL_RIGHTS by CUID, granted right `right` on the
// object itself; `version` marks the whole bag.
std::string RightsFor(const std::string& principalCuid, int right, int version = 0) {
    // The single grant has right ID `right`, right type 0, value true, scope "this" and applies-to
    // kind "Any"; it is element "1" of a one-element SI_RIGHTS array.
    const std::string grant = Bag("1", "Bag",
                                  Prop("SI_ID", "Long", std::to_string(right)) + Prop("SI_RIGHT_TYPE", "Long", "0") +
                                      Prop("SI_VALUE", "Bool", "true") + Prop("SI_RIGHT_SCOPE", "String", "this") +
                                      Prop("SI_RIGHT_APPLIES_TO_KIND", "String", "Any"));
    // The principal bag is element "1" of a one-element array, and only this outer bag gets
    // `version`, so a marked call marks the rights as a whole and never a single grant.
    return Bag("SI_ADM_PRINCIPAL_RIGHTS", "Array",
               Prop("SI_TOTAL", "Long", "1") +
                   Bag("1", "Bag",
                       Prop("SI_PRINCIPAL_CUID", "String", principalCuid) +
                           Bag("SI_RIGHTS", "Array", Prop("SI_TOTAL", "Long", "1") + grant)),
               version);
}

using builtin::kAdministratorCuid;
using builtin::kGroupsFolderCuid;
using builtin::kUsersFolderCuid;
// The object ID the tests expect for the principal named by kAdministratorCuid; member arrays and
// grants are compared against it.
constexpr OBJECT_ID kAdministrator = 12;

// ---- starts ---------------------------------------------------------------------------------

// Runs a whole start as a server does; false when a step threw (the host stops there).
bool Start(ISubsystemManager& manager) {
    // Terminate is called on both paths once Init has run, including when Init itself fails, and a
    // failed Init returns false before any step is run.
    auto* d = new CDeploy();
    if (!d->Init(&manager)) {
        d->Terminate();
        return false;
    }
    bool finished = true;
    // The three steps run in the server's order: plugins and default objects, then default object
    // rights, then relationships. A throw in one skips every step after it, which is how an
    // injected fault leaves a start unfinished.
    try {
        d->Init_LoadPluginsAndDFOs();
        d->UpdateDefaultObjectRights();
        d->LoadRelationships();
    } catch (const ISubsystem::Error&) {
        finished = false;
    }
    d->Terminate();
    return finished;
}

// A start in which the first host call that `rule` selects is struck.
bool StartWithFault(TestHost& host, const FaultRule& rule) {
    // The wrapper stands between CDeploy and the host's manager, and its plan holds just this one
    // rule; the same host repository is used, so what the faulty start wrote stays for the next
    // one.
    FaultInjectingManager manager(host.Manager());
    manager.Plan().Add(rule);
    return Start(manager);
}

// The cuid field is set only when a CUID text is passed; with nullptr the rule keeps its default
// cuid.
FaultRule Strike(Operation operation, Effect effect, const std::string& nameContains, OBJECT_ID objectId = 0, const char* cuid = nullptr) {
    FaultRule rule;
    rule.operation = operation;
    rule.effect = effect;
    rule.nameContains = nameContains;
    rule.objectId = objectId;
    if (cuid != nullptr) rule.cuid = SGUID(cuid);
    return rule;
}

// The result of GetPropString is not checked, so a missing property yields the text of a
// default-constructed SWCharString.
std::string Text(const CInfoObject& object, PropId id) {
    SWCharString value;
    object.GetPropString(id, value);
    return value.ToUtf8();
}

ConstInfoObjectPtr ByCuid(TestHost& host, const std::string& cuid) { return FindByCuid(host, cuid.c_str()); }

// A missing bag gives an empty vector; otherwise SI_TOTAL, left at 0 when absent, bounds the loop
// over elements 1 to total, and an element that cannot be read as a Long is skipped rather than
// stored as 0.
std::vector<int32_t> LongArray(const CInfoObject& object, std::u16string_view name) {
    std::vector<int32_t> values;
    const CWireObject* bag = object.Props().FindBag(CWireObject::LookupProperty(name));
    if (bag == nullptr) return values;
    int32_t total = 0;
    bag->GetPropLong(PropIds::SI_TOTAL, total);
    for (int32_t i = 1; i <= total; ++i) {
        int32_t value = 0;
        if (bag->GetPropLong(CWireObject::ElementId(static_cast<uint32_t>(i)), value)) values.push_back(value);
    }
    return values;
}

// An ACL tuple matches on principal (element 0), right (element 1) and a true element 4; the
// tuple's other fields are not checked.
bool HasGrant(TestHost& host, OBJECT_ID object, OBJECT_ID principal, uint32_t right) {
    for (const AclTuple& entry : AclOf(host, object))
        if (std::get<0>(entry) == principal && std::get<1>(entry) == right && std::get<4>(entry)) return true;
    return false;
}

// ---- the record of unfinished work ------------------------------------------------------------

TEST(PendingWorkText, ReadsWhatItWritesAndSkipsWhatItCannotRead) {
    PendingWork work;
    // An Entry reads as {fromVersion, CUIDs waited for, kind texts}, as the merge test's
    // comparisons show; kCreated takes the place of a version here.
    work.AddDefaultObject(SGUID(Cuid(1).c_str()), {PendingWork::kCreated, {}});
    work.AddDefaultObject(SGUID(Cuid(2).c_str()), {3, {SGUID(Cuid(7).c_str()), SGUID(Cuid(8).c_str())}});
    // Kinds are free text: separators, the marks of the format and non-ASCII letters survive.
    work.AddDefaultObject(SGUID(Cuid(4).c_str()), {2, {}, {"Report", "Odd kind, @50%!=x", "K\xC3\xBC" "che"}});
    work.AddDefaultObject(SGUID(Cuid(5).c_str()), {1, {SGUID(Cuid(7).c_str())}, {"Report"}});
    // Built-in objects are keyed by object ID, not CUID, so both kinds of key and the
    // relationsRefresh flag go through one round trip.
    work.AddBuiltIn(12, {0, {SGUID(Cuid(9).c_str())}});
    work.AddBuiltIn(13, {0, {}});
    work.relationsRefresh = true;
    const std::string text = work.Format();
    // Parse must give back an equal PendingWork, which the streamed text explains when it does
    // not.
    EXPECT_EQ(PendingWork::Parse(text), work) << text;
    // Four default-object entries, two built-in entries and the refresh flag make seven words,
    // hence six spaces, so the space and comma inside "Odd kind, @50%!=x" must be written in some
    // other form than raw.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 6) << "one word an entry: " << text;

    size_t unreadable = 0;
    // Of the nine words only the first is read; the other eight, among them a non-number version,
    // a negative version and three words whose text after @ is rejected, are counted in
    // `unreadable` rather than failing the whole parse.
    const PendingWork read = PendingWork::Parse(Cuid(1) + "=2 nonsense " + Cuid(2) + "=x #0 #12@bad " + Cuid(3) + "=-2 " + Cuid(4) +
                                                    "=1@! " + Cuid(5) + "=1@!a%2 " + Cuid(6) + "=1@!a%zz",
                                                &unreadable);
    EXPECT_EQ(unreadable, 8u);
    ASSERT_EQ(read.defaultObjects.size(), 1u);
    // The one surviving entry keeps the version 2 written for it.
    EXPECT_EQ(read.defaultObjects.begin()->second.fromVersion, 2);
}

TEST(PendingWorkText, MergingKeepsTheEarlierVersionAndADueEntryStaysDue) {
    const SGUID a(Cuid(1).c_str());
    const SGUID x(Cuid(7).c_str());
    const SGUID y(Cuid(8).c_str());
    PendingWork work;
    // Merging under one CUID keeps the lower fromVersion and joins the waited-for CUIDs: {4, {x}}
    // then {2, {y}} gives {2, {x, y}}.
    work.AddDefaultObject(a, {4, {x}});
    work.AddDefaultObject(a, {2, {y}});
    EXPECT_EQ(work.defaultObjects.at(a), (PendingWork::Entry{2, {x, y}}));
    // A later, higher version does not raise fromVersion back, yet its kinds are still added to
    // the entry.
    work.AddDefaultObject(a, {3, {}, {"Report"}});
    EXPECT_EQ(work.defaultObjects.at(a), (PendingWork::Entry{2, {x, y}, {"Report"}}));
    // A kCreated entry replaces whatever was merged before, dropping both the CUIDs and the kinds.
    work.AddDefaultObject(a, {PendingWork::kCreated, {}});
    EXPECT_EQ(work.defaultObjects.at(a), (PendingWork::Entry{PendingWork::kCreated, {}}));

    PendingWork due;
    PendingWork waiting;
    PendingWork split;
    split.AddDefaultObject(a, {1, {x}});
    split.AddDefaultObject(SGUID(Cuid(2).c_str()), {1, {y}});
    // Split is given the CUIDs that now exist: the entry waiting only on x goes to due, the one
    // waiting on y to waiting.
    split.Split({x}, due, waiting);
    EXPECT_EQ(due.defaultObjects.count(a), 1u);
    EXPECT_EQ(waiting.defaultObjects.size(), 1u);
}

// ---- a start that did not finish --------------------------------------------------------------

constexpr const char* kAdministratorsCuid = builtin::kAdministratorsGroupCuid;

// A group with a right for the administrators, members by CUID, under folder 20;
// a folder whose parent is given by CUID; a plugin bound to folder 20 by CUID.
std::map<std::string, std::string> GroupDirectory() {
    // Files are chosen so each kind of work a start can leave is present: a plugin whose root
    // folder is given by CUID, a group whose right and member name principals by CUID, and a
    // folder Archive whose parent Shelf comes from a file that sorts after it.
    return {
        {"rep_shelf_pin.xml",
         Descriptor(1, Prop("SI_CUID", "String", Cuid(90)) + Prop("SI_NAME", "String", "Rep.Shelf") +
                           Prop("SI_PLUGIN_KIND", "String", "Shelf") + Prop("SI_PARENTID", "Long", "27") +
                           CuidArray("SI_PLUGIN_ROOTFOLDER_CUIDS", {kGroupsFolderCuid}))},
        {"members_dfo.xml",
         Dfo(1, 1, "Members",
             Prop("SI_OBTYPE", "Long", "20") + UnderId(20) + RightsFor(kAdministratorsCuid, 6) +
                 Bag("SI_DEFAULT_RELATIONSHIPS", "Bag", CuidArray("SI_VLT_GROUP_MEMBERS", {kAdministratorCuid})))},
        {"archive_dfo.xml", Dfo(1, 2, "Archive", FolderBody(UnderCuid(Cuid(3))))},
        {"shelf_dfo.xml", Dfo(1, 3, "Shelf", FolderBody(UnderId(48)))},
    };
}

void WriteAll(TestHost& host, const std::map<std::string, std::string>& files) {
    // A std::map is iterated in key order, so files are written in name order.
    for (const auto& [name, text] : files) host.WriteFile(name, text);
}

// The dump is the whole stored repository; testsupport::Differences returns "" when two dumps are
// equal.
testsupport::Dump DumpOf(TestHost& host) { return testsupport::RepositoryDump(host.Raw().Store()).Objects(); }

// The repository of one clean start on `files`.
testsupport::Dump CleanStart(const std::map<std::string, std::string>& files) {
    // A fresh host per call, so the reference repository never sees a fault or an earlier start.
    TestHost clean;
    WriteAll(clean, files);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(Start(clean.Manager()));
    return DumpOf(clean);
}

// `name` labels the case through PrintTo and the suite's name generator; `rule` is the one fault
// planned for the first start.
struct Interruption {
    const char* name;
    FaultRule rule;
};

void PrintTo(const Interruption& cut, std::ostream* out) { *out << cut.name; }

class InterruptedStart : public testing::TestWithParam<Interruption> {};

// Each start stops (or loses a write) at a different point after the objects were
// written; the next, fault-free start finishes them as a clean start would.
TEST_P(InterruptedStart, TheNextStartFinishesWhatItLeft) {
    const Interruption& cut = GetParam();
    TestHost host;
    WriteAll(host, GroupDirectory());
    // The result is ignored: some rules make the start throw, others only fail a call or lose a
    // write and let it return true.
    StartWithFault(host, cut.rule);

    ASSERT_TRUE(Start(host.Manager()));
    // Comparing with a clean start, not just looking for the objects, shows the repair left
    // nothing extra, stale or missing.
    EXPECT_EQ(testsupport::Differences(CleanStart(GroupDirectory()), DumpOf(host)), "");
    const ConstInfoObjectPtr group = ByCuid(host, Cuid(1));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetType(), 20);
    // Principal ID 2 is checked for right 6, the right GroupDirectory grants to the administrators
    // group by CUID.
    EXPECT_TRUE(HasGrant(host, group->GetId(), 2, 6));
    EXPECT_EQ(LongArray(*group, u"SI_VLT_GROUP_MEMBERS"), std::vector<int32_t>{kAdministrator});

    // And a third start has nothing left to do.
    const RepositorySnapshot finished = Snapshot(host);
    // A snapshot before and after a third start must not differ, so no work is left recorded that
    // would be redone.
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_TRUE(Differences(finished, Snapshot(host)).empty());
}

// The generator returns each Interruption's name, so every test case is named after its point of
// failure.
INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedStart,
    testing::Values(
        // Reading the plugin's root folder throws: the start ends in plugin loading,
        // before anything is settled (as when the type counter ran out).
        Interruption{"LoadingPluginsThrows", Strike(Operation::TranslateCUIDs, Effect::Throw, "", 0, kGroupsFolderCuid)},
        Interruption{"SettlingTheGroupFails", Strike(Operation::GetWritableCopy, Effect::Fail, "Members")},
        Interruption{"SettlingTheFolderThrows", Strike(Operation::GetWritableCopy, Effect::Throw, "Archive")},
        Interruption{"PrincipalLookupFails", Strike(Operation::TranslateCUIDs, Effect::Fail, "", 0, kAdministratorsCuid)},
        Interruption{"MembersCannotBeWritten", Strike(Operation::InfoStoreCommitBatch, Effect::Throw, "Members")},
        Interruption{"TheRecordOfUnfinishedWorkCannotBeWritten", Strike(Operation::GetWritableCopy, Effect::Fail, "", 4)}),
    [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// ---- work that waits for an object ------------------------------------------------------------

TEST(WaitingWork, RightsAndMembersNamingAFileAddedLaterAreWrittenWhenItIsThere) {
    const std::string reviewers = Cuid(20);
    auto group = [&](int version) {
        // The reviewers CUID, Cuid(20), is used both as the right's principal and as a group
        // member before any file defines it.
        return Dfo(version, 1, "Members",
                   Prop("SI_OBTYPE", "Long", "20") + UnderId(20) + RightsFor(reviewers, 6) +
                       Bag("SI_DEFAULT_RELATIONSHIPS", "Bag", CuidArray("SI_VLT_GROUP_MEMBERS", {kAdministratorCuid, reviewers})));
    };
    TestHost host;
    host.WriteFile("members_dfo.xml", group(1));
    ASSERT_TRUE(Start(host.Manager()));
    const OBJECT_ID members = ByCuid(host, Cuid(1))->GetId();
    // Only the administrator is written; the member that does not exist yet is left out instead of
    // failing the start.
    EXPECT_EQ(LongArray(*host.Get(members), u"SI_VLT_GROUP_MEMBERS"), std::vector<int32_t>{kAdministrator});

    // Nothing to do while the reviewers do not exist: an unchanged start writes nothing.
    const RepositorySnapshot waiting = Snapshot(host);
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_TRUE(Differences(waiting, Snapshot(host)).empty());

    // The awaited object arrives in a new file; the next start appends its ID after the
    // administrator, in array order, and grants it right 6.
    host.WriteFile("reviewers_dfo.xml", Dfo(1, 20, "Reviewers", Prop("SI_OBTYPE", "Long", "20") + UnderId(20)));
    ASSERT_TRUE(Start(host.Manager()));
    const OBJECT_ID reviewersId = ByCuid(host, reviewers)->GetId();
    EXPECT_EQ(LongArray(*host.Get(members), u"SI_VLT_GROUP_MEMBERS"),
              (std::vector<int32_t>{kAdministrator, static_cast<int32_t>(reviewersId)}));
    EXPECT_TRUE(HasGrant(host, members, reviewersId, 6));
    // The repaired repository must equal one clean start that had both files from the beginning.
    EXPECT_EQ(testsupport::Differences(CleanStart({{"members_dfo.xml", group(1)},
                                                   {"reviewers_dfo.xml", Dfo(1, 20, "Reviewers", Prop("SI_OBTYPE", "Long", "20") + UnderId(20))}}),
                                       DumpOf(host)),
              "");
}

// A right that names the kind of a plugin that is not there yet, as its
// applies-to kind or as the kind that defines it, is set by the first start at
// which the plugin is there; until then starts write nothing for it.
TEST(WaitingWork, RightsNamingTheKindOfAPluginAddedLaterAreSetWhenItIsThere) {
    // Builds one right bag: with "SI_KIND" the right names the plugin kind itself, in lower case;
    // any other kindProperty gives a scope and applies-to kind "Shelf".
    auto right = [](int id, const std::string& kindProperty, const std::string& scope) {
        std::string body = Prop("SI_ID", "Long", std::to_string(id)) + Prop("SI_RIGHT_TYPE", "Long", "0") + Prop("SI_VALUE", "Bool", "true");
        if (kindProperty == "SI_KIND") return body + Prop("SI_KIND", "String", "shelf");  // kinds match without regard to case
        return body + Prop("SI_RIGHT_SCOPE", "String", scope) + Prop("SI_RIGHT_APPLIES_TO_KIND", "String", "Shelf");
    };
    // Two rights for the administrator: right 6 on descendants of kind Shelf, and right 9 defined
    // by kind shelf.
    const std::string rights = Bag(
        "SI_ADM_PRINCIPAL_RIGHTS", "Array",
        Prop("SI_TOTAL", "Long", "1") +
            Bag("1", "Bag",
                Prop("SI_PRINCIPAL_CUID", "String", kAdministratorCuid) +
                    Bag("SI_RIGHTS", "Array",
                        Prop("SI_TOTAL", "Long", "2") + Bag("1", "Bag", right(6, "SI_RIGHT_APPLIES_TO_KIND", "descendants")) +
                            Bag("2", "Bag", right(9, "SI_KIND", "")))));
    const std::map<std::string, std::string> before = {{"archive_dfo.xml", Dfo(1, 2, "Archive", FolderBody(UnderId(48)) + rights)}};
    std::map<std::string, std::string> after = before;
    // `after` adds a plugin of kind "Shelf"; `before` has no such plugin, so neither right can be
    // set at first.
    after["rep_shelf_pin.xml"] = Descriptor(1, Prop("SI_CUID", "String", Cuid(90)) + Prop("SI_NAME", "String", "Rep.Shelf") +
                                                   Prop("SI_PLUGIN_KIND", "String", "Shelf") + Prop("SI_PARENTID", "Long", "27"));

    TestHost host;
    WriteAll(host, before);
    ASSERT_TRUE(Start(host.Manager()));
    const OBJECT_ID archive = ByCuid(host, Cuid(2))->GetId();
    // Right 6 is not set while no plugin of that kind exists.
    EXPECT_FALSE(HasGrant(host, archive, kAdministrator, 6));
    const RepositorySnapshot waiting = Snapshot(host);
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_TRUE(Differences(waiting, Snapshot(host)).empty()) << "nothing is redone while the plugin is missing";

    WriteAll(host, after);
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_TRUE(HasGrant(host, archive, kAdministrator, 6));
    // The late grant must leave the repository as a clean start with the plugin present would.
    EXPECT_EQ(testsupport::Differences(CleanStart(after), DumpOf(host)), "");
}

TEST(WaitingWork, ARelationshipTargetDefinedLaterOrInALaterFileIsResolved) {
    // The link has type 46 and names its target only by CUID; the start is expected to fill
    // SI_RELATION_TARGET_ID with the target's object ID.
    auto link = [](int target) {
        return Dfo(1, 30, "Link", Prop("SI_OBTYPE", "Long", "46") + UnderId(48) + Prop("SI_RELATION_TARGET_CUID", "String", Cuid(target)));
    };
    TestHost host;
    // "a_link" sorts before "z_target": the target does not exist yet when the link is read.
    host.WriteFile("a_link_dfo.xml", link(31));
    // The target file is written in the same start, but is read after the link.
    host.WriteFile("z_target_dfo.xml", Dfo(1, 31, "Target", FolderBody(UnderId(48))));
    ASSERT_TRUE(Start(host.Manager()));
    int32_t target = 0;
    EXPECT_TRUE(ByCuid(host, Cuid(30))->GetPropLong(PropIds::SI_RELATION_TARGET_ID, target));
    EXPECT_EQ(static_cast<OBJECT_ID>(target), ByCuid(host, Cuid(31))->GetId());

    // A target whose file comes only at a later start.
    TestHost later;
    // Cuid(32) has no file at this start, so SI_RELATION_TARGET_ID must stay unset rather than
    // hold some other value.
    later.WriteFile("a_link_dfo.xml", link(32));
    ASSERT_TRUE(Start(later.Manager()));
    EXPECT_FALSE(ByCuid(later, Cuid(30))->GetPropLong(PropIds::SI_RELATION_TARGET_ID, target));
    // The target arrives at a later start, which must resolve the link already stored.
    later.WriteFile("b_target_dfo.xml", Dfo(1, 32, "Target", FolderBody(UnderId(48))));
    ASSERT_TRUE(Start(later.Manager()));
    EXPECT_TRUE(ByCuid(later, Cuid(30))->GetPropLong(PropIds::SI_RELATION_TARGET_ID, target));
    EXPECT_EQ(static_cast<OBJECT_ID>(target), ByCuid(later, Cuid(32))->GetId());
}

// ---- what an administrator changed -----------------------------------------------------------

TEST(AdministratorChanges, SurviveRestartsUntilANewerFileVersionChangesThatProperty) {
    TestHost host;
    // Shelf exists only so the archive has a second folder to be moved into.
    host.WriteFile("shelf_dfo.xml", Dfo(1, 3, "Shelf", FolderBody(UnderId(48))));
    host.WriteFile("archive_dfo.xml",
                   Dfo(1, 2, "Archive", FolderBody(UnderId(48)) + Prop("SI_DESCRIPTION", "String", "old") + RightsFor(kAdministratorCuid, 6)));
    ASSERT_TRUE(Start(host.Manager()));
    const OBJECT_ID archive = ByCuid(host, Cuid(2))->GetId();
    const OBJECT_ID shelf = ByCuid(host, Cuid(3))->GetId();

    // The administrator renames and moves the archive, changes its description and
    // denies the administrator's right.
    InfoObjectPtr copy;
    // The edits go through the object system's writable copy and Commit, as an administrator's
    // change would, not through a descriptor file.
    host.ObjSys().GetWritableCopy(copy, host.Get(archive));
    copy->SetName(u"Renamed");
    copy->SetParent(shelf);
    copy->SetPropString(PropIds::SI_DESCRIPTION, u"mine", 0);
    ConstInfoObjectPtr stored;
    host.ObjSys().Commit(stored, copy);
    SecurityContextPtr context = host.SecuritySys().GetSecurityContext();
    // The grant flag false takes right 6 from the administrator, which a restart must not give
    // back.
    host.SecuritySys().SetRight(*context, archive, 6, kAdministrator, 1, 0xFFFE, false);
    host.SecuritySys().Apply(*context);

    // A start on the unchanged version 1 file must keep all four edits.
    ASSERT_TRUE(Start(host.Manager()));
    ConstInfoObjectPtr after = host.Get(archive);
    EXPECT_EQ(after->GetName().ToUtf8(), "Renamed");
    EXPECT_EQ(after->GetParent(), shelf);
    EXPECT_EQ(Text(*after, PropIds::SI_DESCRIPTION), "mine");
    EXPECT_FALSE(HasGrant(host, archive, kAdministrator, 6));

    // Version 2 changes the description only: that change wins, the others stay.
    host.WriteFile("archive_dfo.xml", Dfo(2, 2, "Archive",
                                          FolderBody(UnderId(48)) + Prop("SI_DESCRIPTION", "String", "new", 2) +
                                              RightsFor(kAdministratorCuid, 6)));
    ASSERT_TRUE(Start(host.Manager()));
    after = host.Get(archive);
    EXPECT_EQ(Text(*after, PropIds::SI_DESCRIPTION), "new");
    EXPECT_EQ(after->GetName().ToUtf8(), "Renamed");
    EXPECT_EQ(after->GetParent(), shelf);
    EXPECT_FALSE(HasGrant(host, archive, kAdministrator, 6));
}

// ---- file changes that used to lose or block objects ---------------------------------------------

TEST(NewerFiles, ATypeChangeIsRefusedAndKeepsTheObjectAndWhatIsBelowIt) {
    TestHost host;
    host.WriteFile("box_dfo.xml", Dfo(1, 40, "Box", FolderBody(UnderId(48))));
    host.WriteFile("inner_dfo.xml", Dfo(1, 41, "Inner", FolderBody(UnderCuid(Cuid(40)))));
    ASSERT_TRUE(Start(host.Manager()));
    const OBJECT_ID box = ByCuid(host, Cuid(40))->GetId();

    // Version 2 marks SI_OBTYPE 20, a change away from the folder type 1; Inner hangs below Box by
    // Box's CUID and must not be lost with it.
    host.WriteFile("box_dfo.xml", Dfo(2, 40, "Box", Prop("SI_OBTYPE", "Long", "20", 2) + UnderId(48)));
    // Reports are cleared so HasAssert sees only this start's reports.
    host.ClearReports();
    ASSERT_TRUE(Start(host.Manager()));
    ASSERT_TRUE(host.Get(box)) << "the object stays";
    EXPECT_EQ(host.Get(box)->GetType(), 1);
    EXPECT_TRUE(ByCuid(host, Cuid(41))) << "and so does what is below it";
    EXPECT_TRUE(host.HasAssert("keeps its type 1; the type change of its file is refused"));

    // By ProgID too: a plugin type instead of the folder type.
    host.WriteFile("box_dfo.xml", Dfo(3, 40, "Box", Prop("SI_PROGID", "String", "Rep.Shelf", 3) + UnderId(48)));
    // Version 3 tries the type change through SI_PROGID instead, naming a plugin whose file is
    // added at the same start.
    host.WriteFile("rep_shelf_pin.xml", Descriptor(1, Prop("SI_CUID", "String", Cuid(90)) + Prop("SI_NAME", "String", "Rep.Shelf") +
                                                          Prop("SI_PLUGIN_KIND", "String", "Shelf") + Prop("SI_PARENTID", "Long", "27")));
    host.ClearReports();
    ASSERT_TRUE(Start(host.Manager()));
    ASSERT_TRUE(host.Get(box));
    EXPECT_EQ(host.Get(box)->GetType(), 1);
    EXPECT_TRUE(ByCuid(host, Cuid(41)));
    EXPECT_TRUE(host.HasAssert("keeps its type 1; the type change of its file is refused"));
}

// A newer version that marks the whole SI_ADM_PRINCIPAL_RIGHTS gives the rights
// anew: what the earlier version set, the default roles of the object's creation
// and an administrator's change of rights all give way to what a clean start on
// the newer file sets. One that does not mark it leaves the access list alone.
TEST(NewerFiles, RightsGivenAnewReplaceTheAccessListAsACleanStartWouldSetIt) {
    constexpr const char* kEveryoneCuid = builtin::kEveryoneGroupCuid;
    auto archive = [](int version, const std::string& rights) {
        return std::map<std::string, std::string>{{"archive_dfo.xml", Dfo(version, 2, "Archive", FolderBody(UnderId(48)) + rights)}};
    };
    TestHost host;
    WriteAll(host, archive(1, RightsFor(kAdministratorCuid, 6)));
    ASSERT_TRUE(Start(host.Manager()));
    const OBJECT_ID id = ByCuid(host, Cuid(2))->GetId();
    SecurityContextPtr context = host.SecuritySys().GetSecurityContext();
    // The grant flag true gives principal 11 right 7 on the archive, standing for an
    // administrator's change of rights.
    host.SecuritySys().SetRight(*context, id, 7, 11, 1, 0xFFFE, true);
    host.SecuritySys().Apply(*context);

    // Version 2 does not mark the rights bag, so its grant of right 8 is not read and both earlier
    // grants remain.
    const auto unmarked = archive(2, RightsFor(kEveryoneCuid, 8));
    WriteAll(host, unmarked);
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_TRUE(HasGrant(host, id, kAdministrator, 6));
    EXPECT_TRUE(HasGrant(host, id, 11, 7));
    EXPECT_FALSE(HasGrant(host, id, 1, 8)) << "rights that are not marked newer are not read";

    // Version 3 marks the whole bag with 3, so the access list is rebuilt from this file alone.
    const auto marked = archive(3, RightsFor(kEveryoneCuid, 8, 3));
    WriteAll(host, marked);
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_EQ(testsupport::Differences(CleanStart(marked), DumpOf(host)), "");
    // Principal ID 1 is checked for right 8, the right RightsFor grants to the Everyone group by
    // CUID.
    EXPECT_TRUE(HasGrant(host, id, 1, 8));
    EXPECT_FALSE(HasGrant(host, id, kAdministrator, 6));
    EXPECT_FALSE(HasGrant(host, id, 11, 7));
}

TEST(NewerFiles, VersionedElementsOfARelationshipArrayKeepTheOthers) {
    TestHost host;
    // `group` builds Team, Cuid(50), of type 20 under ID 20; `versions` and `totalVersion` pass
    // straight to CuidArray.
    auto group = [](int version, std::vector<std::string> members, std::vector<int> versions, int totalVersion) {
        return Dfo(version, 50, "Team",
                   Prop("SI_OBTYPE", "Long", "20") + UnderId(20) +
                       Bag("SI_DEFAULT_RELATIONSHIPS", "Bag", CuidArray("SI_VLT_GROUP_MEMBERS", members, versions, totalVersion)));
    };
    host.WriteFile("team_dfo.xml", group(1, {kAdministratorCuid, "AcgOFGfhCzJEg.VjnPaidmI"}, {}, 0));
    ASSERT_TRUE(Start(host.Manager()));
    // Version 2 marks only element 3 and SI_TOTAL with version 2; the two unmarked elements must
    // stay, and the expected IDs 12, 11 and 10 follow the array's order, 12 being kAdministrator.
    host.WriteFile("team_dfo.xml", group(2, {kAdministratorCuid, "AcgOFGfhCzJEg.VjnPaidmI", "AeLq4SaDG0dEqgPyY4C1Tp8"}, {0, 0, 2}, 2));
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_EQ(LongArray(*ByCuid(host, Cuid(50)), u"SI_VLT_GROUP_MEMBERS"), (std::vector<int32_t>{12, 11, 10}));
}

TEST(NewerFiles, AParentGivenByCuidInANewerVersionMovesTheObject) {
    TestHost host;
    host.WriteFile("shelf_dfo.xml", Dfo(1, 3, "Shelf", FolderBody(UnderId(48))));
    host.WriteFile("box_dfo.xml", Dfo(1, 40, "Box", FolderBody(UnderId(48))));
    ASSERT_TRUE(Start(host.Manager()));
    // Version 2 drops SI_PARENTID and gives the parent only by a CUID marked with version 2.
    host.WriteFile("box_dfo.xml", Dfo(2, 40, "Box", Prop("SI_OBTYPE", "Long", "1") + UnderCuid(Cuid(3), 2)));
    host.ClearReports();
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_EQ(ByCuid(host, Cuid(40))->GetParent(), ByCuid(host, Cuid(3))->GetId());
    // After the move the object must not end up with both kinds of parent, and SI_PARENT_CUID is
    // not kept as a stored property.
    EXPECT_FALSE(host.HasAssert("has both parent ID and parent CUID"));
    EXPECT_EQ(ByCuid(host, Cuid(40))->Props().isExistingPropName(PropIds::SI_PARENT_CUID), false);
}

// One case of the alias test: a name for display, the folder CUID to place the object under, and
// the object type to give it.
struct PlacedByCuid {
    const char* name;
    const char* folderCuid;
    int type;
};

void PrintTo(const PlacedByCuid& placed, std::ostream* out) { *out << placed.name; }

class AliasByParentCuid : public testing::TestWithParam<PlacedByCuid> {};

TEST_P(AliasByParentCuid, UsersAndGroupsPlacedByTheFolderCuidGetTheSystemAlias) {
    TestHost host;
    // Only a parent CUID is given, no SI_PARENTID, so the folder is known just by CUID when the
    // alias is made.
    host.WriteFile("p_dfo.xml", Dfo(1, 60, "Pat", Prop("SI_OBTYPE", "Long", std::to_string(GetParam().type)) + UnderCuid(GetParam().folderCuid)));
    ASSERT_TRUE(Start(host.Manager()));
    const ConstInfoObjectPtr object = ByCuid(host, Cuid(60));
    ASSERT_TRUE(object);
    const CWireObject* aliases = object->Props().FindBag(PropIds::SI_ALIASES);
    ASSERT_NE(aliases, nullptr);
    // The alias is element 1 of SI_ALIASES.
    const CWireObject* alias = aliases->FindBag(CWireObject::ElementId(1));
    ASSERT_NE(alias, nullptr);
    SWCharString id;
    alias->GetPropString(PropIds::SI_ID, id);
    // The alias ID ends in "#" and the object's own ID, so it can only be formed once the object
    // has its ID.
    EXPECT_EQ(id.ToUtf8(), "secVeltrane:#" + std::to_string(object->GetId()));
}

// A user of type 19 goes under the users folder and a group of type 20 under the groups folder.
INSTANTIATE_TEST_SUITE_P(Folders, AliasByParentCuid,
                         testing::Values(PlacedByCuid{"User", kUsersFolderCuid, 19}, PlacedByCuid{"Group", kGroupsFolderCuid, 20}),
                         [](const testing::TestParamInfo<PlacedByCuid>& info) { return std::string(info.param.name); });

TEST(NewerFiles, OfTwoFilesWithOneCuidAndOneVersionTheFirstReadStays) {
    TestHost host;
    host.WriteFile("a_twin_dfo.xml", Dfo(1, 80, "Twin", FolderBody(UnderId(48)) + Prop("SI_DESCRIPTION", "String", "first")));
    // Same CUID and same version 1 in both files; only the description differs.
    host.WriteFile("b_twin_dfo.xml", Dfo(1, 80, "Twin", FolderBody(UnderId(48)) + Prop("SI_DESCRIPTION", "String", "second")));
    ASSERT_TRUE(Start(host.Manager()));
    const std::string kept = Text(*ByCuid(host, Cuid(80)), PropIds::SI_DESCRIPTION);
    // Either text is accepted; the test fixes only that one of them is kept.
    EXPECT_TRUE(kept == "first" || kept == "second") << kept;
    // The other file is as new as the object: a restart changes nothing.
    const RepositorySnapshot before = Snapshot(host);
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_TRUE(Differences(before, Snapshot(host)).empty());
    // One creation trace across both starts: the second file neither makes a second object nor is
    // read again as newer.
    EXPECT_EQ(host.CountTraces("Creating default object: Twin"), 1u);
}

TEST(NewerFiles, AnObjectThatIsItsOwnParentIsReportedAndNotWritten) {
    TestHost host;
    // SelfById gives itself SI_ID 970 and the parent ID 970; SelfByCuid names its own CUID as its
    // parent.
    host.WriteFile("self_id_dfo.xml", Dfo(1, 70, "SelfById", Prop("SI_ID", "Long", "970") + FolderBody(UnderId(970))));
    host.WriteFile("self_cuid_dfo.xml", Dfo(1, 71, "SelfByCuid", FolderBody(UnderCuid(Cuid(71)))));
    ASSERT_TRUE(Start(host.Manager()));
    EXPECT_FALSE(ByCuid(host, Cuid(70)));
    EXPECT_FALSE(ByCuid(host, Cuid(71)));
    // Each file is reported once, and neither object is stored.
    EXPECT_EQ(host.CountAsserts("names itself as its parent"), 2u);
}

}  // namespace
