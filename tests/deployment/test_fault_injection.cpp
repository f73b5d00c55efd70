// Fault injection into the whole start-up: for one host call at a time (a commit,
// a writable copy, a CUID translation, a batch commit) made to fail or to throw,
// the start-up runs to its end or stops exactly where an exception is allowed to
// end it; the failure is reported with the object it concerns; objects that do not
// depend on the failed one are written as in a start that never failed; and a
// second, fault-free start on the same repository converges to the repository of
// a start that never failed.
//
// The struck call is chosen by its place in a clean run: the clean run on its
// own host journals every call with the start-up step it was made in and the
// objects it concerned, and a table row names a step and an object; the faulty
// run then strikes the call with that number.
#include "builtincuids.h"
#include "deploy.h"
#include "faultinjection.h"
#include "host.h"
#include "repositorydump.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using faultinjection::CallRecord;
using faultinjection::Effect;
using faultinjection::FaultInjectingManager;
using faultinjection::FaultRule;
using faultinjection::ObjectRef;
using faultinjection::Operation;
using faultinjection::ReportMark;
using testsupport::TestHost;

// ---- the plugin directory ---------------------------------------------------------------

std::string Prop(const std::string& name, const std::string& type, const std::string& value, int version = 0) {
    const std::string versionAttr = version != 0 ? " version=\"" + std::to_string(version) + "\"" : "";
    return "<property name=\"" + name + "\" type=\"" + type + "\"" + versionAttr + ">" + value + "</property>\n";
}

std::string Bag(const std::string& name, const std::string& type, const std::string& body) {
    return "<propertybag name=\"" + name + "\" type=\"" + type + "\">\n" + body + "</propertybag>\n";
}

// An array bag of String or Long elements, given as (type, value) pairs.
std::string Array(const std::string& name, const std::vector<std::pair<std::string, std::string>>& elements) {
    std::string body = Prop("SI_TOTAL", "Long", std::to_string(elements.size()));
    for (size_t n = 0; n < elements.size(); ++n) body += Prop(std::to_string(n + 1), elements[n].first, elements[n].second);
    return Bag(name, "Array", body);
}

std::string Descriptor(int version, const std::string& name, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"" + std::to_string(version) + "\">\n" +
           Bag(name, "Infoobject", body) + "</plugin>\n";
}

using builtin::kAdministratorCuid;
using builtin::kAdministratorsGroupCuid;
using builtin::kAdminRoleCuid;
using builtin::kEveryoneRoleCuid;

// The test's own CUIDs.
std::string Cuid(int n) {
    const std::string digits = std::to_string(n);
    return "AQflt" + std::string(18 - digits.size(), '0') + digits;
}
const std::string kFolderPluginCuid = Cuid(101);
const std::string kGroupPluginCuid = Cuid(102);
const std::string kRolePluginCuid = Cuid(103);
const std::string kReportPluginCuid = Cuid(104);
const std::string kArchiveCuid = Cuid(201);
const std::string kSamplesCuid = Cuid(202);
const std::string kWelcomeCuid = Cuid(203);
const std::string kAuthorsCuid = Cuid(204);
const std::string kReviewersCuid = Cuid(205);
const std::string kLinkCuid = Cuid(206);
const std::string kFixedCuid = Cuid(207);

std::string Right(int id, bool value, const std::string& scope) {
    return Bag("1", "Bag", Prop("SI_ID", "Long", std::to_string(id)) + Prop("SI_RIGHT_TYPE", "Long", "0") +
                               Prop("SI_VALUE", "Bool", value ? "true" : "false") + Prop("SI_RIGHT_SCOPE", "String", scope) +
                               Prop("SI_RIGHT_APPLIES_TO_KIND", "String", "Any"));
}

std::string PluginFile(const std::string& cuid, const std::string& progId, const std::string& kind, int parent,
                       const std::string& more) {
    return Descriptor(1, progId,
                      Prop("SI_CUID", "String", cuid) + Prop("SI_NAME", "String", progId) + Prop("SI_PLUGIN_KIND", "String", kind) +
                          Prop("SI_PARENTID", "Long", std::to_string(parent)) + more);
}

// Four plugins (folders and groups of fixed types, custom roles, and reports of a
// type the repository assigns, bound to a root folder from a default-object file
// and carrying relationships), and default objects that hang on each other by
// CUID: roles, folders with rights, a report below them, two groups with
// members, a relationship object and an object with a fixed id. `upgrade`
// writes the second release of two of the files: a newer folder object and a
// changed plugin.
std::map<std::string, std::string> PluginDirectory(bool upgrade) {
    std::map<std::string, std::string> files;
    const std::string roles = Bag("SI_PLUGIN_ROLES", "Array",
                                  Prop("SI_TOTAL", "Long", "1") +
                                      Bag("1", "Bag", Prop("SI_CUID", "String", kAdminRoleCuid) +
                                                          Array("SI_ROLE_RIGHTS", {}) ));
    files["fault_folder_pin.xml"] = PluginFile(
        kFolderPluginCuid, "Fault.Folder", "Folder", 27,
        Prop("SI_OBTYPE", "Long", "1") + Array("SI_PLUGIN_CHILD_TYPES", {{"String", "Fault.Folder"}, {"String", "Fault.Report"}}) +
            Bag("SI_RIGHTS", "Array", Prop("SI_TOTAL", "Long", "1") + Bag("1", "Bag", Prop("SI_ID", "Long", "50"))) + roles +
            (upgrade ? Prop("SI_PLUGIN_AUDITABLE", "Bool", "true") : ""));
    files["fault_group_pin.xml"] = PluginFile(kGroupPluginCuid, "Fault.UserGroup", "UserGroup", 28, Prop("SI_OBTYPE", "Long", "20"));
    files["fault_role_pin.xml"] = PluginFile(kRolePluginCuid, "Fault.CustomRole", "CustomRole", 28, Prop("SI_OBTYPE", "Long", "57"));
    files["fault_report_pin.xml"] = PluginFile(
        kReportPluginCuid, "Fault.Report", "Report", 27,
        Prop("SI_PLUGIN_SCHEDULABLE", "Bool", "true") + Prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true") +
            Array("SI_PLUGIN_ROOTFOLDER_CUIDS", {{"String", kArchiveCuid}}) +
            Bag("SI_DEFAULT_RELATIONSHIPS", "Bag", Array("Related", {{"String", kAdministratorCuid}, {"String", kArchiveCuid}})));

    auto dfo = [](int version, const std::string& cuid, const std::string& name, const std::string& body) {
        return Descriptor(version, name, Prop("SI_CUID", "String", cuid) + Prop("SI_NAME", "String", name) + body);
    };
    files["fault_role_everyone_dfo.xml"] = dfo(1, kEveryoneRoleCuid, "Fault Everyone Role",
                                               Prop("SI_PROGID", "String", "Fault.CustomRole") + Prop("SI_PARENTID", "Long", "48"));
    files["fault_role_admin_dfo.xml"] = dfo(1, kAdminRoleCuid, "Fault Admin Role",
                                            Prop("SI_PROGID", "String", "Fault.CustomRole") + Prop("SI_PARENTID", "Long", "48"));
    const std::string archiveRights = Bag(
        "SI_ADM_PRINCIPAL_RIGHTS", "Array",
        Prop("SI_TOTAL", "Long", "2") +
            Bag("1", "Bag",
                Prop("SI_PRINCIPAL_ID", "Long", "1") + Bag("SI_ROLE", "Bag", Prop("SI_VALUE", "Long", "2")) +
                    Bag("SI_RIGHTS", "Array", Prop("SI_TOTAL", "Long", "1") + Right(3, true, "this"))) +
            Bag("2", "Bag",
                Prop("SI_PRINCIPAL_CUID", "String", kAdministratorsGroupCuid) +
                    Bag("SI_ROLE", "Bag", Prop("SI_CUID", "String", kAdminRoleCuid))));
    files["fault_archive_dfo.xml"] =
        dfo(upgrade ? 2 : 1, kArchiveCuid, "Fault Archive",
            Prop("SI_PROGID", "String", "Fault.Folder") + Prop("SI_PARENTID", "Long", "48") +
                (upgrade ? Prop("SI_DESCRIPTION", "String", "Archived reports, second release", 2)
                         : Prop("SI_DESCRIPTION", "String", "Archived reports")) +
                archiveRights);
    files["fault_samples_dfo.xml"] =
        dfo(1, kSamplesCuid, "Fault Samples", Prop("SI_PROGID", "String", "Fault.Folder") + Prop("SI_PARENT_CUID", "String", kArchiveCuid));
    files["fault_welcome_dfo.xml"] =
        dfo(1, kWelcomeCuid, "Fault Welcome", Prop("SI_PROGID", "String", "Fault.Report") + Prop("SI_PARENT_CUID", "String", kSamplesCuid));
    files["fault_authors_dfo.xml"] = dfo(
        1, kAuthorsCuid, "Fault Authors",
        Prop("SI_PROGID", "String", "Fault.UserGroup") + Prop("SI_PARENTID", "Long", "20") +
            Bag("SI_DEFAULT_RELATIONSHIPS", "Bag",
                Array("SI_VLT_GROUP_MEMBERS", {{"String", kAdministratorCuid}, {"Long", "11"}, {"String", kReviewersCuid}})));
    files["fault_reviewers_dfo.xml"] =
        dfo(1, kReviewersCuid, "Fault Reviewers", Prop("SI_PROGID", "String", "Fault.UserGroup") + Prop("SI_PARENTID", "Long", "20"));
    files["fault_link_dfo.xml"] = dfo(1, kLinkCuid, "Fault Link",
                                      Prop("SI_OBTYPE", "Long", "46") + Prop("SI_PARENTID", "Long", "48") +
                                          Prop("SI_RELATION_TARGET_CUID", "String", kAdministratorCuid));
    files["fault_fixed_dfo.xml"] = dfo(1, kFixedCuid, "Fault Fixed",
                                       Prop("SI_ID", "Long", "950") + Prop("SI_PROGID", "String", "Fault.Folder") +
                                           Prop("SI_PARENTID", "Long", "48"));
    return files;
}

void WritePluginDirectory(TestHost& host, bool upgrade) {
    for (const auto& [name, text] : PluginDirectory(upgrade)) host.WriteFile(name, text);
}

// The descriptor file of each CUID the files give, for matching reports that name the file.
std::map<std::string, std::string> FileOfCuid() {
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : PluginDirectory(false)) {
        const std::string marker = "<property name=\"SI_CUID\" type=\"String\">";
        const size_t at = text.find(marker);
        if (at != std::string::npos) files[text.substr(at + marker.size(), 23)] = name;
    }
    return files;
}

// ---- a normalised dump of the repository ---------------------------------------------------

using testsupport::Differences;
using testsupport::Dump;
using testsupport::RepositoryDump;

Dump DumpOf(TestHost& host, bool bookkeeping = true) { return RepositoryDump(host.Raw().Store(), bookkeeping).Objects(); }

// ---- running a start-up the way a server does ---------------------------------------------

// The steps of a start-up, as their scope traces name them.
const std::vector<std::string> kSteps = {"BuildDefaultObjs",
                                         "CDeploy::CreateDefaultObjects",
                                         "CDeploy::LoadPluginInfo",
                                         "CDeploy::UpdateObjectTypesAndParent",
                                         "CDeploy::BuildObjectTypeToRightCollectionMapAndInitPluginCache",
                                         "CDeploy::UpdateDefaultObjectRights",
                                         "CDeploy::LoadDefaultRelationships",
                                         "CDeploy::LoadRelationships"};
// The part of LoadRelationships after LoadDefaultRelationships has no scope of its own.
constexpr const char* kAddRelationshipsStep = "AddRelationshipsForDefaultObjects";

// Which lifecycle operation an exception ended.
enum class Ends { Nothing, StartUp, Relationships };

const char* EndsName(Ends ends) {
    switch (ends) {
        case Ends::Nothing: return "nothing";
        case Ends::StartUp: return "Init_LoadPluginsAndDFOs";
        case Ends::Relationships: return "LoadRelationships";
    }
    return "?";
}

struct StartOutcome {
    Ends ended = Ends::Nothing;
    std::optional<ISubsystem::Error> error;
    std::string unexpected;  // an exception from an operation that must not throw
    bool relationshipsLoaded = false;
};

// Init, the start-up, the default rights and the relationships, then Terminate. An
// exception from Init_LoadPluginsAndDFOs ends the start: the host stops there.
StartOutcome RunServerStart(ISubsystemManager& manager) {
    StartOutcome outcome;
    auto* d = new CDeploy();
    if (!d->Init(&manager)) {
        outcome.unexpected = "Init returned false";
        d->Terminate();
        return outcome;
    }
    try {
        d->Init_LoadPluginsAndDFOs();
    } catch (const ISubsystem::Error& e) {
        outcome.ended = Ends::StartUp;
        outcome.error = e;
    }
    if (outcome.ended == Ends::Nothing) {
        try {
            d->UpdateDefaultObjectRights();
        } catch (const ISubsystem::Error& e) {
            outcome.unexpected = "UpdateDefaultObjectRights threw " + e.text();
        }
        try {
            d->LoadRelationships();
        } catch (const ISubsystem::Error& e) {
            outcome.ended = Ends::Relationships;
            outcome.error = e;
        }
    }
    outcome.relationshipsLoaded = d->AreRelationshipsLoaded();
    d->Terminate();
    return outcome;
}

ReportMark MarkOf(const TestHost& host) { return ReportMark{host.Asserts().size(), host.Traces().size(), host.Events().size()}; }

// The step each journaled call was made in, from the scope traces before its mark.
std::vector<std::string> StepsOf(const std::vector<CallRecord>& journal, const std::vector<TraceRecord>& traces) {
    std::vector<std::string> steps;
    std::vector<std::string> open;
    bool defaultRelationshipsDone = false;
    size_t next = 0;
    for (const CallRecord& call : journal) {
        for (; next < call.mark.traces && next < traces.size(); ++next) {
            const std::string& message = traces[next].message;
            if (message.size() < 2) continue;
            const std::string name = message.substr(0, message.size() - 2);
            if (std::find(kSteps.begin(), kSteps.end(), name) == kSteps.end()) continue;
            if (message.ends_with(" {")) {
                open.push_back(name);
                if (name == "CDeploy::LoadRelationships") defaultRelationshipsDone = false;
            } else if (message.ends_with(" }") && !open.empty()) {
                open.pop_back();
                if (name == "CDeploy::LoadDefaultRelationships") defaultRelationshipsDone = true;
            }
        }
        std::string step = open.empty() ? "" : open.back();
        if (step == "CDeploy::LoadRelationships" && defaultRelationshipsDone) step = kAddRelationshipsStep;
        steps.push_back(step);
    }
    return steps;
}

// ---- the reference: a start that never failed ---------------------------------------------

struct Reference {
    Dump dump;
    std::vector<CallRecord> journal;
    std::vector<std::string> steps;
    std::set<std::string> reports;  // normalised, see NormalisedReport
};

// A report's text with numbers of three digits or more (ids and type numbers,
// which differ between repositories) replaced, so that reports of two runs compare.
std::string NormalisedReport(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end - i >= 3) {
            out += '#';
            i = end;
        } else if (end > i) {
            out += text.substr(i, end - i);
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Every report of a host since its reports were last cleared, as text.
std::vector<std::string> ReportTexts(const TestHost& host, const ReportMark& from, const ReportMark& to) {
    std::vector<std::string> reports;
    for (size_t i = from.asserts; i < to.asserts; ++i)
        reports.push_back("assert: " + host.Asserts()[i].condition + " | " + host.Asserts()[i].message);
    for (size_t i = from.events; i < to.events; ++i) reports.push_back("event: " + host.Events()[i].text);
    for (size_t i = from.traces; i < to.traces; ++i) reports.push_back("trace: " + host.Traces()[i].message);
    return reports;
}

// On a fresh host; with `upgrade`, a first start on the first release of the files
// comes before and the journal covers the second start only.
Reference CleanStart(bool upgrade) {
    TestHost host;
    FaultInjectingManager manager(host.Manager());
    if (upgrade) {
        WritePluginDirectory(host, false);
        RunServerStart(manager);
        host.ClearReports();
        manager.Plan().ClearJournal();
    }
    WritePluginDirectory(host, upgrade);
    manager.Plan().SetReportClock([&host] { return MarkOf(host); });
    const StartOutcome outcome = RunServerStart(manager);
    EXPECT_EQ(outcome.ended, Ends::Nothing) << (outcome.error ? outcome.error->text() : "");
    EXPECT_TRUE(outcome.unexpected.empty()) << outcome.unexpected;
    Reference reference{DumpOf(host), manager.Plan().Journal(), {}, {}};
    reference.steps = StepsOf(reference.journal, host.Traces());
    for (const std::string& report : ReportTexts(host, ReportMark{}, MarkOf(host))) reference.reports.insert(NormalisedReport(report));
    return reference;
}

const Reference& CleanReference(bool upgrade) {
    static std::map<bool, Reference> references;
    auto found = references.find(upgrade);
    if (found == references.end()) found = references.emplace(upgrade, CleanStart(upgrade)).first;
    return found->second;
}

// The fault-injecting double itself: rules select calls by number, by object id,
// by name and by CUID; a batch loses only the objects a rule selects; a rule
// stops striking at its limit; every call is journaled.
TEST(FaultInjectingObjectSubsystem, RulesStrikeTheSelectedCallsAndObjectsUpToTheirLimit) {
    TestHost host;
    FaultInjectingManager manager(host.Manager());
    IObjectSubsystem& objects = manager.GetObjSys();
    auto make = [](OBJECT_ID id, const char* name, int cuid) {
        auto object = std::make_shared<CInfoObject>();
        object->SetId(id);
        object->SetType(1);
        object->SetParent(4);
        object->SetName(SWCharString(name));
        object->SetCUID(SGUID(Cuid(cuid).c_str()));
        return object;
    };
    auto rule = [](Operation operation, Effect effect) {
        FaultRule r;
        r.operation = operation;
        r.effect = effect;
        return r;
    };

    FaultRule byName = rule(Operation::Commit, Effect::Throw);
    byName.nameContains = "Beta";
    manager.Plan().Add(byName);
    FaultRule byId = rule(Operation::CommitBatch, Effect::Fail);
    byId.objectId = 3002;
    manager.Plan().Add(byId);
    FaultRule byCuid = rule(Operation::TranslateCUIDs, Effect::Fail);
    byCuid.cuid = SGUID(Cuid(1).c_str());
    byCuid.limit = 0;
    manager.Plan().Add(byCuid);
    FaultRule second = rule(Operation::GetWritableCopy, Effect::Fail);
    second.callNumber = 2;
    manager.Plan().Add(second);

    ConstInfoObjectPtr stored;
    EXPECT_TRUE(objects.Commit(stored, make(3001, "Alpha", 1)));
    EXPECT_THROW(objects.Commit(stored, make(3003, "Beta", 3)), ISubsystem::Error);
    EXPECT_FALSE(host.Get(3003)) << "a thrown commit stores nothing";
    EXPECT_TRUE(objects.Commit(stored, make(3003, "Beta", 3))) << "the rule's limit of one strike is reached";

    std::vector<CommitFailure> failures;
    EXPECT_FALSE(objects.CommitBatch({make(3004, "Gamma", 4), make(3002, "Delta", 2)}, failures));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().id, 3002u);
    EXPECT_TRUE(host.Get(3004)) << "the other object of the batch is stored";
    EXPECT_FALSE(host.Get(3002));

    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_TRUE(objects.TranslateCUIDs({SGUID(Cuid(1).c_str()), SGUID(Cuid(3).c_str())}).empty()) << "no limit: every call";
    EXPECT_EQ(objects.TranslateCUIDs({SGUID(Cuid(3).c_str())}).size(), 1u);

    InfoObjectPtr writable;
    EXPECT_TRUE(objects.GetWritableCopy(writable, host.Get(3001), 0));
    EXPECT_FALSE(objects.GetWritableCopy(writable, host.Get(3001), 0)) << "the second call";
    EXPECT_TRUE(objects.GetWritableCopy(writable, host.Get(3001), 0));

    EXPECT_EQ(manager.Plan().CallCount(Operation::Commit), 3);
    EXPECT_EQ(manager.Plan().StruckCalls().size(), 5u);
    const std::vector<CallRecord> journal = manager.Plan().Journal();
    ASSERT_EQ(journal.size(), 10u);
    EXPECT_TRUE(journal[0].succeeded);
    EXPECT_FALSE(journal[1].succeeded);
    EXPECT_EQ(journal[3].objects.size(), 2u) << "a batch journals each of its objects";
}

// The plugin directory does what the injection points rely on, and a second
// start on the repository of a clean one changes nothing: the comparisons below
// would otherwise blame the faults for differences of their own.
TEST(FaultInjectionReference, CleanStartWritesTheDirectoryAndASecondStartChangesNothing) {
    const Reference& clean = CleanReference(false);
    auto text = [&](const std::string& cuid) { return clean.dump.count(cuid) ? clean.dump.at(cuid) : std::string("<missing>"); };
    EXPECT_NE(text(kWelcomeCuid).find("parent {" + kSamplesCuid + "}"), std::string::npos) << text(kWelcomeCuid);
    EXPECT_NE(text(kWelcomeCuid).find("type T{" + kReportPluginCuid + "}"), std::string::npos) << "a repository-assigned plugin type";
    EXPECT_NE(text(kAuthorsCuid).find("3 [0] {" + kReviewersCuid + "}"), std::string::npos) << text(kAuthorsCuid);
    EXPECT_NE(text(kLinkCuid).find("SI_RELATION_TARGET_ID [0] 12"), std::string::npos) << text(kLinkCuid);
    EXPECT_NE(text(kArchiveCuid).find("role {" + std::string(kAdministratorsGroupCuid) + "} {" + kAdminRoleCuid + "}"),
              std::string::npos)
        << text(kArchiveCuid);
    EXPECT_NE(text(kReportPluginCuid).find("2 [0] {" + kArchiveCuid + "}"), std::string::npos) << "plugin relationships written";
    for (Operation operation : {Operation::Commit, Operation::GetWritableCopy, Operation::TranslateCUIDs, Operation::CommitBatch,
                                Operation::InfoStoreCommitBatch}) {
        EXPECT_TRUE(std::any_of(clean.journal.begin(), clean.journal.end(), [&](const CallRecord& call) { return call.operation == operation; }))
            << faultinjection::OperationName(operation) << " is never called";
    }

    TestHost host;
    WritePluginDirectory(host, false);
    ASSERT_EQ(RunServerStart(host.Manager()).ended, Ends::Nothing);
    ASSERT_EQ(RunServerStart(host.Manager()).ended, Ends::Nothing);
    EXPECT_EQ(Differences(clean.dump, DumpOf(host)), "");
}

// ---- the injection points -------------------------------------------------------------------

// Where a thrown error may end the start, by the step and operation of the call
// that threw. The built-in objects are committed row by row without a catch; the
// descriptor reader passes host errors on, and its CUID translations come before
// the first plugin is written (later ones run inside the per-plugin catch or the
// change callback); the relationship objects and the refresh request on object 2
// are committed without a catch. Everywhere else errors are caught per object.
Ends AllowedEnd(const std::string& step, Operation operation, Effect effect, bool afterFirstCommitOfStep) {
    if (effect == Effect::Fail) return Ends::Nothing;
    if (step == "BuildDefaultObjs") return Ends::StartUp;
    if (step == "CDeploy::LoadPluginInfo" && operation == Operation::TranslateCUIDs && !afterFirstCommitOfStep) return Ends::StartUp;
    if (step == "CDeploy::LoadDefaultRelationships") return Ends::Relationships;
    return Ends::Nothing;
}

Ends AllowedEnd(const std::vector<CallRecord>& journal, const std::vector<std::string>& steps, size_t call, Effect effect) {
    bool afterCommit = false;
    for (size_t i = 0; i < call; ++i) afterCommit = afterCommit || (steps[i] == steps[call] && journal[i].operation == Operation::Commit);
    return AllowedEnd(steps[call], journal[call].operation, effect, afterCommit);
}

// One host call of the clean run, named by the step it is made in and the object it concerns.
struct InjectionPoint {
    bool upgrade;
    Operation operation;
    std::string step;
    std::string objectName;  // empty: the first call of the step
    OBJECT_ID objectId;      // 0: any
};

struct FaultCase {
    InjectionPoint point;
    Effect effect;
};

const std::vector<FaultCase> kCases = {
    // Built-in objects: a thrown error ends the start-up (objects are committed row by row).
    {{false, Operation::Commit, "BuildDefaultObjs", "", 0}, Effect::Fail},
    {{false, Operation::Commit, "BuildDefaultObjs", "", 0}, Effect::Throw},
    {{false, Operation::Commit, "BuildDefaultObjs", "Administrator", 12}, Effect::Fail},
    {{false, Operation::Commit, "BuildDefaultObjs", "Administrator", 12}, Effect::Throw},

    // Default objects from files: every failure costs only its object. A failed
    // translation of the CUID of a file that is new is the normal answer, so only
    // a thrown one is a fault there.
    {{false, Operation::TranslateCUIDs, "CDeploy::CreateDefaultObjects", "", 0}, Effect::Throw},
    {{false, Operation::TranslateCUIDs, "CDeploy::CreateDefaultObjects", "Administrator", 12},  // the relation target
     Effect::Fail},
    {{false, Operation::TranslateCUIDs, "CDeploy::CreateDefaultObjects", "Administrator", 12}, Effect::Throw},
    {{false, Operation::Commit, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Throw},
    {{false, Operation::Commit, "CDeploy::CreateDefaultObjects", "Fault Admin Role", 0}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::CreateDefaultObjects", "Fault Admin Role", 0}, Effect::Throw},

    // Plugins.
    {{false, Operation::TranslateCUIDs, "CDeploy::LoadPluginInfo", "", 0}, Effect::Fail},
    {{false, Operation::TranslateCUIDs, "CDeploy::LoadPluginInfo", "", 0}, Effect::Throw},
    {{false, Operation::Commit, "CDeploy::LoadPluginInfo", "Fault.Folder", 0}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::LoadPluginInfo", "Fault.Folder", 0}, Effect::Throw},
    {{false, Operation::Commit, "CDeploy::LoadPluginInfo", "Fault.Report", 0}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::LoadPluginInfo", "Fault.Report", 0}, Effect::Throw},

    // Post-processing, rights and the plugin cache: per object.
    {{false, Operation::GetWritableCopy, "CDeploy::UpdateObjectTypesAndParent", "", 0}, Effect::Fail},
    {{false, Operation::GetWritableCopy, "CDeploy::UpdateObjectTypesAndParent", "", 0}, Effect::Throw},
    {{false, Operation::GetWritableCopy, "CDeploy::UpdateObjectTypesAndParent", "Fault Welcome", 0}, Effect::Fail},
    {{false, Operation::GetWritableCopy, "CDeploy::UpdateObjectTypesAndParent", "Fault Welcome", 0}, Effect::Throw},
    {{false, Operation::Commit, "CDeploy::UpdateObjectTypesAndParent", "Fault Samples", 0}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::UpdateObjectTypesAndParent", "Fault Samples", 0}, Effect::Throw},
    {{false, Operation::TranslateCUIDs, "CDeploy::BuildObjectTypeToRightCollectionMapAndInitPluginCache", "", 0}, Effect::Fail},
    {{false, Operation::TranslateCUIDs, "CDeploy::BuildObjectTypeToRightCollectionMapAndInitPluginCache", "", 0}, Effect::Throw},
    {{false, Operation::TranslateCUIDs, "CDeploy::UpdateDefaultObjectRights", "", 0}, Effect::Fail},
    {{false, Operation::TranslateCUIDs, "CDeploy::UpdateDefaultObjectRights", "", 0}, Effect::Throw},

    // Relationship objects and the refresh request: a thrown error passes to the caller of LoadRelationships.
    {{false, Operation::Commit, "CDeploy::LoadDefaultRelationships", "Fault Link", 0}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::LoadDefaultRelationships", "Fault Link", 0}, Effect::Throw},
    {{false, Operation::GetWritableCopy, "CDeploy::LoadDefaultRelationships", "", 2}, Effect::Fail},
    {{false, Operation::GetWritableCopy, "CDeploy::LoadDefaultRelationships", "", 2}, Effect::Throw},
    {{false, Operation::Commit, "CDeploy::LoadDefaultRelationships", "", 2}, Effect::Fail},
    {{false, Operation::Commit, "CDeploy::LoadDefaultRelationships", "", 2}, Effect::Throw},

    // Relationship arrays: failures are reported per object.
    {{false, Operation::GetWritableCopy, kAddRelationshipsStep, "Fault Authors", 0}, Effect::Fail},
    {{false, Operation::GetWritableCopy, kAddRelationshipsStep, "Fault Authors", 0}, Effect::Throw},
    {{false, Operation::TranslateCUIDs, kAddRelationshipsStep, "", 0}, Effect::Fail},
    {{false, Operation::TranslateCUIDs, kAddRelationshipsStep, "", 0}, Effect::Throw},
    {{false, Operation::InfoStoreCommitBatch, kAddRelationshipsStep, "", 0}, Effect::Fail},
    {{false, Operation::InfoStoreCommitBatch, kAddRelationshipsStep, "", 0}, Effect::Throw},
    {{false, Operation::CommitBatch, kAddRelationshipsStep, "", 0}, Effect::Fail},
    {{false, Operation::CommitBatch, kAddRelationshipsStep, "", 0}, Effect::Throw},

    // A second release: updates of an existing default object and of an existing plugin.
    {{true, Operation::TranslateCUIDs, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Fail},
    {{true, Operation::TranslateCUIDs, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Throw},
    {{true, Operation::GetWritableCopy, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Fail},
    {{true, Operation::GetWritableCopy, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Throw},
    {{true, Operation::Commit, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Fail},
    {{true, Operation::Commit, "CDeploy::CreateDefaultObjects", "Fault Archive", 0}, Effect::Throw},
    {{true, Operation::GetWritableCopy, "CDeploy::LoadPluginInfo", "Fault.Folder", 0}, Effect::Fail},
    {{true, Operation::GetWritableCopy, "CDeploy::LoadPluginInfo", "Fault.Folder", 0}, Effect::Throw},
    {{true, Operation::Commit, "CDeploy::LoadPluginInfo", "Fault.Folder", 0}, Effect::Fail},
    {{true, Operation::Commit, "CDeploy::LoadPluginInfo", "Fault.Folder", 0}, Effect::Throw},
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << faultinjection::EffectName(c.effect) << " " << faultinjection::OperationName(c.point.operation) << " in "
         << c.point.step << " (" << c.point.objectName << (c.point.objectId ? " #" + std::to_string(c.point.objectId) : "")
         << (c.point.upgrade ? ", second release" : "") << ")";
}

std::string CaseName(const testing::TestParamInfo<FaultCase>& info) {
    const FaultCase& c = info.param;
    std::string step = c.point.step;
    if (step.rfind("CDeploy::", 0) == 0) step = step.substr(9);
    const std::string object = !c.point.objectName.empty() ? c.point.objectName
                               : c.point.objectId          ? "object" + std::to_string(c.point.objectId)
                                                           : "first";
    std::string name = std::string(c.point.upgrade ? "Upgrade_" : "") + faultinjection::OperationName(c.point.operation) + "_" +
                       faultinjection::EffectName(c.effect) + "_in_" + step + "_" + object;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// ---- the checks ------------------------------------------------------------------------------

// The first call of the clean run at the point.
std::optional<size_t> FindCall(const Reference& clean, const InjectionPoint& point) {
    for (size_t i = 0; i < clean.journal.size(); ++i) {
        const CallRecord& call = clean.journal[i];
        if (call.operation != point.operation || clean.steps[i] != point.step) continue;
        const bool concerned = std::any_of(call.objects.begin(), call.objects.end(), [&](const ObjectRef& object) {
            return (point.objectName.empty() || object.name.ToUtf8().find(point.objectName) != std::string::npos) &&
                   (point.objectId == 0 || object.id == point.objectId);
        });
        if (concerned || (point.objectName.empty() && point.objectId == 0)) return i;
    }
    return std::nullopt;
}

// An object as reports may name it: by CUID, id, name or descriptor file.
struct Subject {
    std::string cuid;
    OBJECT_ID id = 0;
    std::string name;
    std::string file;
};

bool HasWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + word.size();
        const bool endOk = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (startOk && endOk) return true;
    }
    return false;
}

bool Names(const std::string& text, const Subject& subject, bool smallIds) {
    if (!subject.cuid.empty() && text.find(subject.cuid) != std::string::npos) return true;
    if (subject.name.size() >= 4 && text.find(subject.name) != std::string::npos) return true;
    if (!subject.file.empty() && text.find(subject.file) != std::string::npos) return true;
    const bool idCounts = subject.id >= host::FirstFreeObjectId || (smallIds && subject.id != 0);
    return idCounts && HasWord(text, std::to_string(subject.id));
}

std::string NameInDump(const std::string& text) {
    const size_t open = text.find('"');
    const size_t close = text.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// Every object of the faulty repository and of the clean one, as reports name them.
std::vector<Subject> Catalogue(TestHost& host, const Dump& clean) {
    const std::map<std::string, std::string> files = FileOfCuid();
    std::map<std::string, Subject> byCuid;
    for (const auto& [cuid, text] : clean) byCuid[cuid] = Subject{cuid, 0, NameInDump(text), {}};
    for (OBJECT_ID id : host.Raw().Store().AllIds()) {
        const ConstInfoObjectPtr object = host.Get(id);
        if (!object) continue;
        Subject& subject = byCuid[object->GetCUID().ToUtf8()];
        subject.cuid = object->GetCUID().ToUtf8();
        subject.id = id;
        subject.name = object->GetName().ToUtf8();
    }
    std::vector<Subject> subjects;
    for (auto& [cuid, subject] : byCuid) {
        if (auto file = files.find(cuid); file != files.end()) subject.file = file->second;
        subjects.push_back(subject);
    }
    return subjects;
}

// The objects a failure concerns: those of the struck call, and the object the
// module was working on when it made the call (the last one its traces named).
std::vector<Subject> SubjectsOf(const CallRecord& struck, const std::vector<TraceRecord>& traces, const std::vector<Subject>& catalogue) {
    std::vector<Subject> subjects;
    for (const ObjectRef& object : struck.objects) {
        Subject subject{object.cuid.IsNULL() ? "" : object.cuid.ToUtf8(), object.id, object.name.ToUtf8(), {}};
        for (const Subject& known : catalogue) {
            if (known.cuid != subject.cuid) continue;
            subject.file = known.file;
            if (subject.name.empty()) subject.name = known.name;
        }
        subjects.push_back(subject);
    }
    for (size_t i = std::min(struck.mark.traces, traces.size()); i-- > 0;) {
        auto named = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const Subject& known) { return Names(traces[i].message, known, false); });
        if (named != catalogue.end()) {
            subjects.push_back(*named);
            break;
        }
    }
    return subjects;
}

// The reports made from the struck call until the next journaled call that a
// start that never failed does not make.
std::vector<std::string> FailureReportsAfter(const TestHost& host, const CallRecord& struck, const std::optional<ReportMark>& next,
                                             const Reference& clean) {
    std::vector<std::string> reports;
    for (const std::string& report : ReportTexts(host, struck.mark, next.value_or(MarkOf(host))))
        if (!clean.reports.count(NormalisedReport(report))) reports.push_back(report);
    return reports;
}

// The objects whose text refers to one of `seeds`, directly or through others, in
// either dump. Object 2 carries the request to refresh the relationship caches,
// which is written when relationship objects (type 46) are: it depends on them.
std::set<std::string> DependingOn(std::set<std::string> seeds, const Dump& a, const Dump& b) {
    auto isRelationshipObject = [&](const std::string& cuid) {
        for (const Dump* dump : {&a, &b})
            if (auto found = dump->find(cuid); found != dump->end() && found->second.find("\ntype T46\n") != std::string::npos) return true;
        return false;
    };
    for (bool grew = true; grew;) {
        grew = false;
        if (!seeds.count(kAdministratorsGroupCuid) && std::any_of(seeds.begin(), seeds.end(), isRelationshipObject)) {
            seeds.insert(kAdministratorsGroupCuid);
            grew = true;
        }
        for (const Dump* dump : {&a, &b}) {
            for (const auto& [cuid, text] : *dump) {
                if (seeds.count(cuid)) continue;
                if (std::any_of(seeds.begin(), seeds.end(), [&](const std::string& seed) { return text.find("{" + seed + "}") != std::string::npos; })) {
                    seeds.insert(cuid);
                    grew = true;
                }
            }
        }
    }
    return seeds;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// A start on a fresh host (after a clean start on the first release, for an
// upgrade) in which the call with the given number of an operation is struck,
// and the checks on what it left.
class FaultyStart {
public:
    FaultyStart(bool upgrade, Operation operation, Effect effect, int callNumber) {
        if (upgrade) {
            WritePluginDirectory(m_host, false);
            m_setUpFailure = RunServerStart(m_manager).ended != Ends::Nothing;
            m_manager.Plan().ClearJournal();
            m_host.ClearReports();
        }
        WritePluginDirectory(m_host, upgrade);
        m_manager.Plan().SetReportClock([this] { return MarkOf(m_host); });
        FaultRule rule;
        rule.operation = operation;
        rule.effect = effect;
        rule.callNumber = callNumber;
        m_manager.Plan().Add(rule);
        m_outcome = RunServerStart(m_manager);
        m_journal = m_manager.Plan().Journal();
        m_steps = StepsOf(m_journal, m_host.Traces());
        m_struck = static_cast<size_t>(std::find_if(m_journal.begin(), m_journal.end(), [](const CallRecord& call) {
                                           return call.struck.has_value();
                                       }) - m_journal.begin());
        m_dump = DumpOf(m_host, false);
    }

    bool SetUpFailed() const { return m_setUpFailure; }
    bool Struck() const { return m_struck < m_journal.size(); }
    const CallRecord& StruckCall() const { return m_journal[m_struck]; }
    const std::string& StruckStep() const { return m_steps[m_struck]; }
    const StartOutcome& Outcome() const { return m_outcome; }

    // The start ran to its end, or an exception ended it where one may: the injected one.
    std::optional<std::string> EndedWhereAllowed(Ends allowed) const {
        std::ostringstream problem;
        if (!m_outcome.unexpected.empty()) problem << m_outcome.unexpected << "\n";
        if (m_outcome.ended != allowed)
            problem << "the start ended " << EndsName(m_outcome.ended) << ", expected " << EndsName(allowed) << "; "
                    << (m_outcome.error ? m_outcome.error->text() : "") << "\n";
        if (m_outcome.error && m_outcome.error->number() != faultinjection::kInjectedErrorNumber)
            problem << "another error than the injected one ended the start: " << m_outcome.error->text() << "\n";
        if (allowed == Ends::Nothing && !m_outcome.relationshipsLoaded) problem << "the relationships are not marked loaded\n";
        return Problem(problem);
    }

    // A report that a start that never failed does not make names the object the
    // failure concerns, before the next call into the host.
    std::optional<std::string> FailureReported(const Reference& clean) {
        const std::vector<Subject> subjects = Subjects(clean);
        const std::optional<ReportMark> next = m_struck + 1 < m_journal.size() ? std::optional(m_journal[m_struck + 1].mark) : std::nullopt;
        const std::vector<std::string> reports = FailureReportsAfter(m_host, StruckCall(), next, clean);
        const bool named = std::any_of(reports.begin(), reports.end(), [&](const std::string& report) {
            return std::any_of(subjects.begin(), subjects.end(), [&](const Subject& subject) { return Names(report, subject, true); });
        });
        if (named) return std::nullopt;
        std::string list;
        for (const Subject& subject : subjects) list += " [" + std::to_string(subject.id) + " " + subject.cuid + " " + subject.name + "]";
        return "no report after the failure names its object;" + list + "\nreports:\n" + Joined(reports);
    }

    // Objects that do not depend on the failed one are as in a start that never
    // failed; after an exception ended the start, what was committed before stays.
    std::optional<std::string> NothingElseLost(const Reference& clean) {
        std::ostringstream problem;
        if (m_outcome.ended == Ends::Nothing) {
            std::set<std::string> seeds;
            for (const Subject& subject : Subjects(clean))
                if (!subject.cuid.empty()) seeds.insert(subject.cuid);
            const std::string lost = Differences(clean.dump, m_dump, DependingOn(seeds, clean.dump, m_dump));
            if (!lost.empty()) problem << "objects unrelated to the failure differ:\n" << lost;
        } else {
            for (size_t i = 0; i < m_struck; ++i) {
                if (m_journal[i].operation != Operation::Commit || !m_journal[i].succeeded) continue;
                const std::string cuid = m_journal[i].objects.front().cuid.ToUtf8();
                if (!m_dump.count(cuid)) problem << "object " << cuid << " committed before the failure is gone\n";
            }
        }
        return Problem(problem);
    }

    // A second start without faults runs to its end and converges to the start that never failed.
    std::optional<std::string> RerunConverges(const Reference& clean, bool compare = true) {
        m_manager.Plan().ClearRules();
        const StartOutcome rerun = RunServerStart(m_manager);
        std::ostringstream problem;
        if (rerun.ended != Ends::Nothing || !rerun.unexpected.empty())
            problem << "the fault-free start did not run to its end: " << (rerun.error ? rerun.error->text() : rerun.unexpected) << "\n";
        const std::string diverged = compare ? Differences(clean.dump, DumpOf(m_host)) : "";
        if (!diverged.empty()) problem << "the fault-free second start does not converge:\n" << diverged;
        return Problem(problem);
    }

private:
    static std::optional<std::string> Problem(const std::ostringstream& text) {
        return text.str().empty() ? std::nullopt : std::optional(text.str());
    }
    std::vector<Subject> Subjects(const Reference& clean) {
        return SubjectsOf(StruckCall(), m_host.Traces(), Catalogue(m_host, clean.dump));
    }

    TestHost m_host;
    FaultInjectingManager m_manager{m_host.Manager()};
    bool m_setUpFailure = false;
    StartOutcome m_outcome;
    std::vector<CallRecord> m_journal;
    std::vector<std::string> m_steps;
    size_t m_struck = 0;
    Dump m_dump;
};

std::string Describe(const CallRecord& call, const std::string& step, Effect effect) {
    std::string text = std::string(faultinjection::EffectName(effect)) + " " + faultinjection::OperationName(call.operation) + " #" +
                       std::to_string(call.callNumber) + " in " + step + " on";
    for (const ObjectRef& object : call.objects) text += " [" + std::to_string(object.id) + " " + object.name.ToUtf8() + "]";
    return text;
}

class FaultInjection : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, StartEndsWhereAllowedFailureIsReportedNothingElseIsLostAndRerunConverges) {
    const FaultCase& c = GetParam();
    const Reference& clean = CleanReference(c.point.upgrade);
    const std::optional<size_t> target = FindCall(clean, c.point);
    ASSERT_TRUE(target) << "the clean run makes no such call: the plugin directory or the start-up changed";

    FaultyStart start(c.point.upgrade, c.point.operation, c.effect, clean.journal[*target].callNumber);
    ASSERT_FALSE(start.SetUpFailed());
    ASSERT_TRUE(start.Struck()) << "no call was struck";
    // The call struck is the one chosen in the clean run.
    ASSERT_EQ(start.StruckStep(), c.point.step);
    ASSERT_EQ(start.StruckCall().objects.size(), clean.journal[*target].objects.size());

    const std::optional<std::string> ended = start.EndedWhereAllowed(AllowedEnd(clean.journal, clean.steps, *target, c.effect));
    EXPECT_FALSE(ended) << *ended;
    if (start.Outcome().ended == Ends::Nothing) {
        const std::optional<std::string> unreported = start.FailureReported(clean);
        EXPECT_FALSE(unreported) << *unreported;
    }
    const std::optional<std::string> lost = start.NothingElseLost(clean);
    EXPECT_FALSE(lost) << *lost;
    const std::optional<std::string> diverged = start.RerunConverges(clean);
    EXPECT_FALSE(diverged) << *diverged;
}

INSTANTIATE_TEST_SUITE_P(EveryInjectionPoint, FaultInjection, testing::ValuesIn(kCases), CaseName);

// Every call of a clean start, made to fail and to throw in turn: the start ends
// only where an exception may end it, and only with the injected error; nothing
// that does not depend on the failed object is lost; and a fault-free start
// afterwards runs to its end. (Reports and convergence are checked per point above.)
TEST(FaultInjectionSweep, EveryCallOfACleanStartFailingOrThrowingEndsWhereAllowedAndLosesNothingElse) {
    const Reference& clean = CleanReference(false);
    ASSERT_FALSE(clean.journal.empty());
    for (size_t call = 0; call < clean.journal.size(); ++call) {
        for (Effect effect : {Effect::Fail, Effect::Throw}) {
            const CallRecord& target = clean.journal[call];
            SCOPED_TRACE(Describe(target, clean.steps[call], effect));
            FaultyStart start(false, target.operation, effect, target.callNumber);
            ASSERT_TRUE(start.Struck());
            const std::optional<std::string> ended = start.EndedWhereAllowed(AllowedEnd(clean.journal, clean.steps, call, effect));
            EXPECT_FALSE(ended) << *ended;
            const std::optional<std::string> lost = start.NothingElseLost(clean);
            EXPECT_FALSE(lost) << *lost;
            const std::optional<std::string> rerun = start.RerunConverges(clean, false);
            EXPECT_FALSE(rerun) << *rerun;
        }
    }
}

}  // namespace
