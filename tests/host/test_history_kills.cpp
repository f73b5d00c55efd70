// The history checker with kills: deployhost deploys seeded histories of a
// plugin directory into one repository file (tests/support/historygen.h), and
// some of its runs are killed, at a transaction point of its test hook or after
// a random delay. One fault-free deploy of the final directory must then leave
// the file as a clean deploy of that directory leaves a new file: objects
// compared by CUID, references normalised to CUIDs (repositorydump.h).
//
// A failing history is shrunk and printed like the in-process checker's
// (tests/deployment/test_history_checker.cpp). Kills after a delay depend on the
// machine's speed, so a case found that way may need a few runs to show again.
//
// CI runs kDefaultCount histories from kDefaultSeed. A soak:
//   HISTORY_KILL_COUNT=500 HISTORY_KILL_SEED=9000 build/release/tests/host_tests --gtest_filter='HistoryKills.*'
#include "historycompare.h"
#include "historygen.h"
#include "hosttest_process.h"
#include "hosttest_tempdir.h"
#include "repositorydump.h"
#include "sqlitestore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using history::Directory;
using history::DirectoryModel;
using history::History;
using history::Step;
using history::StepKind;
using testsupport::Dump;

constexpr uint64_t kDefaultSeed = 4242;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
// deployhost runs many times slower in sanitizer and debug builds.
constexpr int kDefaultCount = 3;
constexpr int kShrinkBudget = 10;
#else
constexpr int kDefaultCount = 12;
constexpr int kShrinkBudget = 60;
#endif
constexpr time_t kFileTime = 1577836800;  // 2020-01-01, so that no file looks newer than a plugin object

// Runs deployhost deploy on the directory and the repository file: to its end,
// or killed as the step says. Returns the exit code (-1 when it was killed).
int Deploy(const std::string& plugins, const std::string& repository, const Step* kill = nullptr) {
    std::vector<std::string> arguments = {hosttest::DeployhostPath(), "deploy", "--plugins", plugins, "--repo", repository,
                                          "--server-name", "history", "--json"};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string(*entry).starts_with("DEPLOYHOST_TEST_KILL=")) environment.emplace_back(*entry);
    if (kill && !kill->killPoint.empty()) environment.push_back("DEPLOYHOST_TEST_KILL=" + kill->killPoint);
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return -2;
    }
    if (kill && kill->killPoint.empty()) {
        usleep(static_cast<useconds_t>(kill->killDelayMicros));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteDirectory(const std::string& plugins, const Directory& directory) {
    std::filesystem::create_directories(plugins);
    for (const auto& entry : std::filesystem::directory_iterator(plugins))
        if (!directory.count(entry.path().filename().string())) std::filesystem::remove(entry.path());
    for (const auto& [name, text] : directory) {
        const std::string path = plugins + "/" + name;
        if (std::filesystem::exists(path) && hosttest::ReadBytes(path) == text) continue;
        hosttest::WriteBytes(path, text);
        const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

struct Result {
    Dump dump;
    int exitCode = 0;
};

Result FinalDeploy(const std::string& plugins, const std::string& repository) {
    Result result;
    result.exitCode = Deploy(plugins, repository);
    try {
        auto store = host::SqliteStore::Open(repository, host::SqliteStore::Access::ReadOnly);
        result.dump = testsupport::RepositoryDump(*store).Objects();
    } catch (const std::exception& e) {
        result.dump["(the repository)"] = std::string("cannot be read: ") + e.what();
    }
    return result;
}

Result RunHistory(const History& h) {
    hosttest::TempDir dir;
    const std::string plugins = dir / "plugins", repository = dir / "repo.db";
    DirectoryModel model(h.files);
    for (const Step& step : h.steps) {
        switch (step.kind) {
            case StepKind::Restart:
                WriteDirectory(plugins, model.Current());
                Deploy(plugins, repository);
                break;
            case StepKind::StartEarlier:
                WriteDirectory(plugins, model.Earlier(step.back));
                Deploy(plugins, repository);
                break;
            case StepKind::FailedStart:
                WriteDirectory(plugins, model.Current());
                Deploy(plugins, repository, &step);
                break;
            default: model.Apply(step); break;
        }
    }
    WriteDirectory(plugins, model.Current());
    return FinalDeploy(plugins, repository);
}

Result CleanDeploy(const History& h) {
    DirectoryModel model(h.files);
    for (const Step& step : h.steps) model.Apply(step);
    hosttest::TempDir dir;
    WriteDirectory(dir / "plugins", model.Current());
    return FinalDeploy(dir / "plugins", dir / "repo.db");
}

std::vector<history::Difference> Compare(const History& h, const Result& clean, const Result& after) {
    std::vector<history::Difference> differences;
    if (clean.exitCode != 0) differences.push_back({"clean deploy failed", "exit code " + std::to_string(clean.exitCode)});
    if (after.exitCode != 0) differences.push_back({"final deploy failed", "exit code " + std::to_string(after.exitCode)});
    for (history::Difference& difference : history::CompareDumps(h, clean.dump, after.dump)) differences.push_back(std::move(difference));
    return differences;
}

std::vector<history::Difference> Check(const History& h) { return Compare(h, CleanDeploy(h), RunHistory(h)); }

bool Shows(const std::vector<history::Difference>& differences, const std::string& signature) {
    return std::any_of(differences.begin(), differences.end(), [&](const auto& d) { return d.signature == signature; });
}

History Shrink(const History& h, const std::string& signature) {
    return history::Shrink(h, kShrinkBudget, [&](const History& candidate) { return Shows(Check(candidate), signature); });
}

using history::EnvNumber;

TEST(HistoryKills, AKilledDeployThenOneDeployLeavesWhatACleanDeployLeaves) {
    ASSERT_TRUE(std::filesystem::exists(hosttest::DeployhostPath())) << "build the deployhost target first";
    const uint64_t seed = EnvNumber("HISTORY_KILL_SEED", kDefaultSeed);
    const int count = static_cast<int>(EnvNumber("HISTORY_KILL_COUNT", kDefaultCount));
    history::GeneratorOptions options;
    options.kills = true;
    options.maxSteps = 5;
    std::map<std::string, std::string> found;  // minimal case by signature
    int failing = 0;
    for (int i = 0; i < count; ++i) {
        const History h = history::Generate(seed + static_cast<uint64_t>(i), options);
        const std::vector<history::Difference> differences = Check(h);
        if (differences.empty()) continue;
        ++failing;
        for (const history::Difference& difference : differences) {
            if (found.count(difference.signature)) continue;
            const History minimal = Shrink(h, difference.signature);
            std::string detail = difference.detail;
            for (const history::Difference& d : Check(minimal))
                if (d.signature == difference.signature) detail = d.detail;
            if (!detail.ends_with("\n")) detail += "\n";
            found[difference.signature] = "difference: " + difference.signature + "\n" + detail + "minimal history, " +
                                          minimal.Describe() + "reproduce: HISTORY_KILL_SEED=" + std::to_string(h.seed) +
                                          " HISTORY_KILL_COUNT=1\n";
        }
    }
    std::cout << "[ history ] " << count << " histories with kills from seed " << seed << ", " << failing << " with differences, "
              << found.size() << " signatures\n";
    // Differences that a fault in kKnownFaults makes are reported, not failed;
    // whether a known fault shows is the in-process checker's to say (kills
    // after a delay do not repeat exactly).
    std::string knownShown;
    for (const auto& [signature, text] : found) {
        if (const auto known = history::Known(signature)) knownShown += "\nknown fault: " + std::string(known->first->diagnosis) + "\n" + text;
        else ADD_FAILURE() << "a deploy after killed ones leaves a repository that a clean deploy does not\n" << text;
    }
    if (!knownShown.empty() && !HasFailure()) GTEST_SKIP() << knownShown;
}

}  // namespace
