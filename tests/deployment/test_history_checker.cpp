// The history checker: for a plugin directory D and any history before it, one
// fault-free start on D leaves the repository and every query answer equal to
// one clean start on D on a fresh repository.
//
// Histories are generated from seeds (tests/support/historygen.h): starts,
// starts on an earlier directory, starts that fail at one host call (through
// the fault-injecting double), versioned edits of default objects, free edits of
// plugins, files added and renamed. Repositories are compared by CUID with
// every reference to an object or a plugin type normalised to CUIDs
// (repositorydump.h); ids, GUIDs, versions and times are left aside. Query
// answers are normalised the same way.
//
// A failing history is shrunk (steps, files and properties dropped while the
// same difference still shows) and printed as a case that can be read and run
// again. Each difference is named by a signature ("folder object: acl
// lacking", "query GetRightsForRoles"); the signatures of faults the module is
// known to have are listed in kKnownFaults (tests/support/historycompare.cpp),
// which make the test skip with the minimal cases instead of failing. A listed
// fault that no longer shows in the default run fails the test, so that the
// list is kept true.
//
// CI runs kDefaultCount histories from kDefaultSeed. A soak (README, History checkers):
//   HISTORY_CHECK_COUNT=5000 HISTORY_CHECK_SEED=7000 build/release/tests/deployment_tests --gtest_filter='HistoryChecker.*'
// A case printed by a run is repeated with HISTORY_CHECK_SEED=<its seed> HISTORY_CHECK_COUNT=1.
#include "deploy.h"
#include "faultinjection.h"
#include "historycompare.h"
#include "historygen.h"
#include "host.h"
#include "repositorydump.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using history::Directory;
using history::DirectoryModel;
using history::Difference;
using history::KnownFault;
using history::History;
using history::Step;
using history::StepKind;
using testsupport::Dump;
using testsupport::RepositoryDump;
using testsupport::TestHost;

constexpr uint64_t kDefaultSeed = 20261213;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
// Sanitizer and debug builds run many times slower: a short run, which need
// not show every known fault.
constexpr int kDefaultCount = 20;
constexpr bool kFullDefaultRun = false;
constexpr int kShrinkBudget = 60;
#else
constexpr int kDefaultCount = 200;
constexpr bool kFullDefaultRun = true;
// Replays one shrinking may spend on one signature.
constexpr int kShrinkBudget = 400;
#endif
// A fixed time for every file written, so that no file ever looks newer than a plugin object.
constexpr int64_t kFileTime = 1577836800000;  // 2020-01-01

// ---- running starts ------------------------------------------------------------------------------

// Init, the start-up, the default rights and the relationships, then Terminate,
// as a server does; an exception ends the start where the host would stop.
// Returns what escaped, if anything.
std::string RunStart(ISubsystemManager& manager, const std::function<void(CDeploy&)>& whileRunning = {}) {
    std::string escaped;
    auto* d = new CDeploy();
    try {
        if (!d->Init(&manager)) {
            escaped = "Init returned false";
        } else {
            d->Init_LoadPluginsAndDFOs();
            d->UpdateDefaultObjectRights();
            d->LoadRelationships();
            if (whileRunning) whileRunning(*d);
        }
    } catch (const ISubsystem::Error& e) {
        escaped = e.text();
    } catch (const std::exception& e) {
        escaped = e.what();
    }
    d->Terminate();
    return escaped;
}

// Puts a directory in the host's plugin directory, removing files it lacks.
void WriteDirectory(TestHost& host, const Directory& directory, Directory& onDisk) {
    for (const auto& [name, text] : onDisk)
        if (!directory.count(name)) host.RemoveFile(name);
    for (const auto& [name, text] : directory) {
        auto found = onDisk.find(name);
        if (found != onDisk.end() && found->second == text) continue;
        host.WriteFile(name, text);
        host.SetFileTime(name, kFileTime);
    }
    onDisk = directory;
}

// ---- query answers --------------------------------------------------------------------------------

using Answers = std::map<std::string, std::string>;

// Object ids in answers are given by CUID. An id of no stored object (one that
// post-processing deleted, say) differs between two repositories by nature and
// is given as "#gone".
class AnswerNames : public RepositoryDump {
public:
    using RepositoryDump::RepositoryDump;
    std::string Ref(OBJECT_ID id) const {
        const std::string ref = RepositoryDump::Ref(id);
        return ref.starts_with("#") && id >= host::FirstFreeObjectId ? "#gone" : ref;
    }
};


std::string RightsText(const AnswerNames& n, const IDeploymentSubsystem::RightInfoSet& rights) {
    std::set<std::string> items;
    for (const auto& right : rights) items.insert(n.RightRef(static_cast<uint32_t>(right.m_rightId)) + "=" + std::to_string(right.m_value));
    std::string out;
    for (const std::string& item : items) out += item + " ";
    return out;
}

std::string ProgIdsText(const ProgIdSet& progIds) {
    std::string out;
    for (const auto& progId : progIds) out += progId.str().ToUtf8() + " ";
    return out;
}

// Answers of the query operations, normalised: every type by its plugin's CUID,
// every object by its CUID. An error is an answer too.
Answers QueryAnswers(CDeploy& d, const host::ObjectStore& store, const history::Vocabulary& vocabulary) {
    const AnswerNames n(store);
    Answers answers;
    auto ask = [&](const std::string& question, const std::function<std::string()>& answer) {
        try {
            answers[question] = answer();
        } catch (const ISubsystem::Error& e) {
            answers[question] = "error " + std::to_string(e.number());
        }
    };
    std::set<ObjectType> types;
    ask("GetAllObjectTypes", [&] {
        d.GetAllObjectTypes(types);
        std::set<std::string> refs;
        for (ObjectType type : types) refs.insert(n.TypeRef(type));
        std::string out;
        for (const std::string& ref : refs) out += ref + " ";
        return out;
    });
    for (const std::string& progId : vocabulary.progIds) {
        if (progId.empty()) continue;
        const SWCharString name(progId.c_str());
        ask("GetTypeByProgId " + progId, [&] { return n.TypeRef(d.GetTypeByProgId(name)); });
        ask("GetPluginInfoByProgId " + progId, [&] {
            PluginInfoPtr info;
            d.GetPluginInfoByProgId(-1, name, info);
            if (!info) return std::string("none");
            std::string out = "type " + n.TypeRef(info->m_type) + " object " + n.Ref(info->m_objectId) + " kind " +
                              info->m_kind.ToUtf8() + " collection " + std::to_string(info->m_rightCollection) + " flags " +
                              std::to_string(info->m_auditable) + std::to_string(info->m_schedulable) +
                              std::to_string(info->m_destinationable) + " roots";
            std::set<std::string> roots;
            for (uint32_t id : info->m_rootFolderIds) roots.insert(n.Ref(id));
            for (const std::string& root : roots) out += " " + root;
            return out;
        });
    }
    for (const std::string& kind : vocabulary.kinds) {
        if (kind.empty()) continue;
        ask("GetTypeByKind " + kind, [&] { return n.TypeRef(d.GetTypeByKind(SWCharString(kind.c_str()))); });
    }
    std::map<std::string, ObjectType> typesByRef;
    for (ObjectType type : types) typesByRef[n.TypeRef(type)] = type;
    for (const auto& [ref, type] : typesByRef) {
        ask("GetProgIdByType " + ref, [&, type = type] {
            SWCharString out;
            return d.GetProgIdByType(out, type).ToUtf8();
        });
        ask("GetKindByType " + ref, [&, type = type] {
            SWCharString out;
            return d.GetKindByType(out, type).ToUtf8();
        });
        ask("GetPluginObjectIdByType " + ref, [&, type = type] {
            OBJECT_ID out = 0;
            return n.Ref(d.GetPluginObjectIdByType(out, type));
        });
        ask("GetTypeRootFolders " + ref, [&, type = type] {
            std::set<OBJECT_ID> ids;
            const bool bound = d.GetTypeRootFolders(type, ids);
            std::set<std::string> refs;
            for (OBJECT_ID id : ids) refs.insert(n.Ref(id));
            std::string out = bound ? "bound" : "unbound";
            for (const std::string& folder : refs) out += " " + folder;
            return out;
        });
        ask("GetRightCollection " + ref, [&, type = type] { return std::to_string(d.GetRightCollection(type)); });
        ask("IsSchedulable/Destinationable/Auditable " + ref, [&, type = type] {
            return std::to_string(d.IsSchedulable(type)) + std::to_string(d.IsDestinationable(type)) + std::to_string(d.IsAuditable(type));
        });
        ask("GetRightsList " + ref, [&, type = type] {
            IDeploymentSubsystem::RightInfoSet rights;
            d.GetRightsList(type, rights);
            return RightsText(n, rights);
        });
        ask("GetLimitsList " + ref, [&, type = type] {
            IDeploymentSubsystem::RightInfoSet limits;
            d.GetLimitsList(type, limits);
            return RightsText(n, limits);
        });
        for (int32_t access : {1, 3, 6}) {
            ask("GetPropertyRules " + ref + " " + std::to_string(access), [&, type = type] {
                CInfoObject object;
                object.SetType(type);
                std::vector<IDeploymentSubsystem::PropertyRule> rules;
                d.GetPropertyRules(object, access, rules);
                std::string out;
                for (const auto& rule : rules) {
                    out += rule.m_propertyName.ToUtf8() + ":";
                    for (int32_t right : rule.m_rightIds) out += " " + n.RightRef(static_cast<uint32_t>(right));
                    out += "; ";
                }
                return out;
            });
        }
    }
    ask("GetRightsForRoles", [&] {
        std::map<OBJECT_ID, IDeploymentSubsystem::RightInfoSet> roles;
        d.GetRightsForRoles(roles);
        std::map<std::string, std::string> byRef;
        for (const auto& [role, rights] : roles) byRef[n.Ref(role)] = RightsText(n, rights);
        std::string out;
        for (const auto& [role, rights] : byRef) out += role + ": " + rights + "; ";
        return out;
    });
    std::vector<std::pair<std::string, OBJECT_ID>> objects = {{"#48", 48}};
    for (const std::string& cuid : vocabulary.defaultObjectCuids)
        if (OBJECT_ID id = n.IdOf(cuid)) objects.emplace_back("{" + cuid + "}", id);
    for (const auto& [ref, id] : objects) {
        for (const std::string& progId : vocabulary.progIds) {
            if (progId.empty()) continue;
            ask("GetAllowedChildTypes " + ref + " " + progId, [&, id = id] {
                ProgIdSet children;
                d.GetAllowedChildTypes(id, SWCharString(progId.c_str()), children);
                return ProgIdsText(children);
            });
        }
        ask("GetApplicableRightsLists " + ref, [&, id = id] {
            IDeploymentSubsystem::RightInfoSet rights, limits;
            d.GetApplicableRightsLists(id, rights, limits);
            return RightsText(n, rights) + "| " + RightsText(n, limits);
        });
    }
    return answers;
}

// ---- one history ------------------------------------------------------------------------------------

struct Result {
    Dump dump;
    Answers answers;
    std::string escaped;  // what escaped the final (fault-free) start
};

Result FinalStart(TestHost& host, const history::Vocabulary& vocabulary) {
    Result result;
    result.escaped = RunStart(host.Manager(), [&](CDeploy& d) { result.answers = QueryAnswers(d, host.Raw().Store(), vocabulary); });
    result.dump = RepositoryDump(host.Raw().Store()).Objects();
    return result;
}

Result RunHistory(const History& h) {
    TestHost host;
    faultinjection::FaultInjectingManager faulty(host.Manager());
    DirectoryModel model(h.files);
    Directory onDisk;
    for (const Step& step : h.steps) {
        switch (step.kind) {
            case StepKind::Restart:
                WriteDirectory(host, model.Current(), onDisk);
                RunStart(host.Manager());
                break;
            case StepKind::StartEarlier:
                WriteDirectory(host, model.Earlier(step.back), onDisk);
                RunStart(host.Manager());
                break;
            case StepKind::FailedStart:
                WriteDirectory(host, model.Current(), onDisk);
                faulty.Plan().ClearRules();
                faulty.Plan().ClearJournal();
                faulty.Plan().Add(step.fault);
                RunStart(faulty);
                faulty.Plan().ClearRules();
                break;
            default: model.Apply(step); break;
        }
        host.ClearReports();
    }
    WriteDirectory(host, model.Current(), onDisk);
    return FinalStart(host, history::VocabularyOf(h.files));
}

Result CleanStart(const History& h) {
    DirectoryModel model(h.files);
    for (const Step& step : h.steps) model.Apply(step);
    TestHost host;
    Directory onDisk;
    WriteDirectory(host, model.Current(), onDisk);
    return FinalStart(host, history::VocabularyOf(h.files));
}

std::vector<Difference> Compare(const History& h, const Result& clean, const Result& after) {
    std::vector<Difference> differences;
    if (!clean.escaped.empty()) differences.push_back({"clean start threw", clean.escaped});
    if (!after.escaped.empty()) differences.push_back({"final start threw", after.escaped});
    for (Difference& difference : history::CompareDumps(h, clean.dump, after.dump)) differences.push_back(std::move(difference));
    std::set<std::string> questions;
    for (const auto& [question, answer] : clean.answers) questions.insert(question);
    for (const auto& [question, answer] : after.answers) questions.insert(question);
    for (const std::string& question : questions) {
        auto e = clean.answers.find(question);
        auto a = after.answers.find(question);
        const std::string x = e == clean.answers.end() ? "(not asked)" : e->second;
        const std::string y = a == after.answers.end() ? "(not asked)" : a->second;
        if (x != y)
            differences.push_back({"query " + question.substr(0, question.find(' ')),
                                   question + "\n  clean start: " + x + "\n  after the history: " + y});
    }
    return differences;
}

std::vector<Difference> Check(const History& h) { return Compare(h, CleanStart(h), RunHistory(h)); }

bool Shows(const std::vector<Difference>& differences, const std::string& signature) {
    return std::any_of(differences.begin(), differences.end(), [&](const Difference& d) { return d.signature == signature; });
}

History Shrink(const History& h, const std::string& signature) {
    return history::Shrink(h, kShrinkBudget, [&](const History& candidate) { return Shows(Check(candidate), signature); });
}

using history::EnvNumber;

struct Finding {
    std::string caseText;  // the minimal history and its difference
    uint64_t seed = 0;
};

TEST(HistoryChecker, AnyHistoryThenOneStartLeavesWhatACleanStartLeaves) {
    const uint64_t seed = EnvNumber("HISTORY_CHECK_SEED", kDefaultSeed);
    const int count = static_cast<int>(EnvNumber("HISTORY_CHECK_COUNT", kDefaultCount));
    const bool defaultRun = kFullDefaultRun && seed == kDefaultSeed && count == kDefaultCount;
    std::map<std::string, Finding> found;  // by signature
    int failing = 0;
    for (int i = 0; i < count; ++i) {
        const History h = history::Generate(seed + static_cast<uint64_t>(i));
        const std::vector<Difference> differences = Check(h);
        if (differences.empty()) continue;
        ++failing;
        for (const Difference& difference : differences) {
            if (found.count(difference.signature)) continue;
            const History minimal = Shrink(h, difference.signature);
            std::string detail = difference.detail;
            for (const Difference& d : Check(minimal))
                if (d.signature == difference.signature) detail = d.detail;
            if (!detail.ends_with("\n")) detail += "\n";
            found[difference.signature] = Finding{"difference: " + difference.signature + "\n" + detail + "minimal history, " +
                                                      minimal.Describe() + "reproduce: HISTORY_CHECK_SEED=" + std::to_string(h.seed) +
                                                      " HISTORY_CHECK_COUNT=1 (shrinks to the case above)\n",
                                                  h.seed};
        }
    }

    // Per known fault: the signatures it showed and its smallest case.
    struct Shown {
        std::vector<std::string> signatures;
        std::string smallestCase;
    };
    std::map<const KnownFault*, Shown> knownShown;
    std::set<const char*> patternsShown;
    for (const auto& [signature, finding] : found) {
        if (const auto known = history::Known(signature)) {
            patternsShown.insert(known->second);
            Shown& shown = knownShown[known->first];
            shown.signatures.push_back(signature);
            if (shown.smallestCase.empty() || finding.caseText.size() < shown.smallestCase.size()) shown.smallestCase = finding.caseText;
        } else {
            ADD_FAILURE() << "a history leaves a repository or answers that a clean start does not\n" << finding.caseText;
        }
    }
    if (defaultRun)
        for (const KnownFault& fault : history::kKnownFaults)
            for (const char* pattern : fault.signatures)
                if (!patternsShown.count(pattern))
                    ADD_FAILURE() << "the known fault no longer shows as \"" << pattern << "\"; take that off kKnownFaults: " << fault.diagnosis;
    std::cout << "[ history ] " << count << " histories from seed " << seed << ", " << failing << " with differences, "
              << found.size() << " signatures\n";
    std::string report;
    for (const auto& [fault, shown] : knownShown) {
        report += "\nknown fault: " + std::string(fault->diagnosis) + "\n  shows as:";
        for (const std::string& signature : shown.signatures) report += " [" + signature + "]";
        report += "\n" + shown.smallestCase;
    }
    if (!report.empty() && !HasFailure()) GTEST_SKIP() << report;
}

// Histories that soaks found leaving a difference, each with what it showed,
// run at every test run: the generator is deterministic, so a seed stands for
// its history.
struct FoundHistory {
    uint64_t seed;
    const char* showed;
};

void PrintTo(const FoundHistory& found, std::ostream* out) { *out << found.seed; }

class FoundHistories : public testing::TestWithParam<FoundHistory> {};

TEST_P(FoundHistories, NowLeaveWhatACleanStartLeaves) {
    const History h = history::Generate(GetParam().seed);
    std::string text;
    for (const Difference& d : Check(h)) text += d.signature + "\n" + d.detail;
    EXPECT_EQ(text, "") << "once: " << GetParam().showed << "\n" << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Soaks, FoundHistories,
    testing::Values(
        FoundHistory{7700, "a root folder named only by the stored version of a changed plugin stayed a root folder"},
        FoundHistory{20261229, "rights of a principal that does not exist were recorded as waiting for the kinds they name"},
        FoundHistory{7042, "built-in rights left while the record could not be written lost their waiting entries"},
        FoundHistory{7762, "built-in rights left while the record could not be written lost their waiting entries"},
        FoundHistory{8913, "a built-in object without access list got its rights unrecorded; a failed end lost them"},
        FoundHistory{10410, "a creation done again kept the rights the unfinished start-up had set from an older file"},
        FoundHistory{9628, "a relationship object with a missing target was written while nothing could record it"},
        FoundHistory{9213, "a start on an older file dropped the waiting rights of the newer one"},
        FoundHistory{10436, "waiting rights of an object deleted since stayed recorded"},
        FoundHistory{30357, "a relationship object that could not be held back was given rights as a new object"},
        FoundHistory{32690, "an object below a folder that settling deleted stayed listed as waiting"},
        FoundHistory{30467, "members waited for were dropped from the waits when one lookup failed"}),
    [](const testing::TestParamInfo<FoundHistory>& info) { return "Seed" + std::to_string(info.param.seed); });

// The checker itself: a history of fault-free starts and changes that the
// module handles alike whatever came before finds nothing, and the checker
// sees a difference that a history really leaves (a default object whose file
// went away is kept), so that an empty finding means something.
TEST(HistoryChecker, FindsNothingForAPlainHistoryAndSeesALeftOverObject) {
    History h = history::Generate(kDefaultSeed);
    for (history::FileModel& file : h.files) file.presentAtStart = true;
    Step restart;
    restart.kind = StepKind::Restart;
    h.steps = {restart, restart};
    std::vector<Difference> differences = Check(h);
    std::string text;
    for (const Difference& d : differences) text += d.signature + "\n" + d.detail;
    EXPECT_TRUE(differences.empty()) << text;

    // The history deploys a folder object whose file the final directory lacks.
    History withLeftOver = h;
    auto folder = std::find_if(withLeftOver.files.begin(), withLeftOver.files.end(),
                               [](const history::FileModel& file) { return file.key == "folder0"; });
    ASSERT_NE(folder, withLeftOver.files.end());
    TestHost host;
    Directory onDisk;
    DirectoryModel model(withLeftOver.files);
    WriteDirectory(host, model.Current(), onDisk);
    RunStart(host.Manager());
    Directory without = model.Current();
    without.erase(folder->name);
    WriteDirectory(host, without, onDisk);
    Result after = FinalStart(host, history::VocabularyOf(withLeftOver.files));
    withLeftOver.files.erase(folder);
    differences = Compare(withLeftOver, CleanStart(withLeftOver), after);
    EXPECT_TRUE(Shows(differences, "built-in object: left over")) << "the left-over folder was not seen";
}

}  // namespace
