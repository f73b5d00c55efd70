// deployhost check, the plugin author's lint, run as a program: every fault
// under the file that caused it, what the deployment would change, and a
// repository file that is only read.
#include "hosttest_process.h"
#include "hosttest_tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace {

using hosttest::ParseOrFail;
using hosttest::Quoted;
using hosttest::RunDeployhost;
using hosttest::RunResult;
using nlohmann::json;


// Finds the report group of one file in the answer's "files" array by exact file name. It returns
// null when that file has no reports, which callers turn into an assertion failure.
const json* GroupOf(const json& answer, const std::string& file) {
    for (const json& group : answer["files"])
        if (group["file"] == file)
            return &group;
    return nullptr;
}

// The entry of a change list that names the object with this CUID.
const json* ChangeOf(const json& list, const std::string& cuid) {
    // Compares each entry's "cuid" with the text exactly. The first match wins, so a list that
    // names a CUID twice only yields its first entry.
    auto it = std::find_if(list.begin(), list.end(), [&](const json& entry) { return entry["cuid"] == cuid; });
    return it == list.end() ? nullptr : &*it;
}

// Each test starts from a fresh temporary directory whose "plugins" subdirectory holds a copy of
// the clean data set. "repo.db" beside it exists only once a test deploys.
class CheckProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The binary is checked before anything runs, so a missing build stops the test with one
        // clear message instead of a failure from every run.
        ASSERT_TRUE(std::filesystem::exists(hosttest::DeployhostPath())) << "build the deployhost target first";
        hosttest::CopyFiles(clean, plugins);
    }
    // `extra` is appended as it is, so callers quote any path they pass in it.
    RunResult Check(const std::string& extra) {
        return RunDeployhost("check --plugins " + Quoted(plugins) + " " + extra);
    }
    RunResult Deploy() {
        return RunDeployhost("deploy --plugins " + Quoted(plugins) + " --repo " + Quoted(repo) + " --json");
    }

    const std::string clean = hosttest::SourcePath("tests/host/data/check-clean");
    const std::string faults = hosttest::SourcePath("tests/host/data/check-faults");
    hosttest::TempDir dir;
    const std::string plugins = dir / "plugins";
    const std::string repo = dir / "repo.db";
};

TEST_F(CheckProgram, EveryFaultIsListedUnderItsFileAndTheRepositoryIsOnlyRead) {
    // The clean set is deployed first so that the check below runs against an existing repository.
    // That lets the check report version conflicts and updates.
    ASSERT_EQ(Deploy().exitCode, 0);
    // The faulty files are copied over the clean ones: files of the same name are replaced and the
    // others stay.
    hosttest::CopyFiles(faults, plugins);
    // Not a fault: a higher version of a default object, to be listed as an update.
    std::string reviewers = hosttest::ReadBytes(plugins + "/group_reviewers_dfo.xml");
    // 20 is the length of `<plugin version="1">`, so exactly that tag is swapped for version 2.
    reviewers.replace(reviewers.find("<plugin version=\"1\">"), 20, "<plugin version=\"2\">");
    // The description property is inserted just before the default relationships bag. This gives
    // the raised version a changed property that the check must list under the update.
    reviewers.insert(reviewers.find("    <propertybag name=\"SI_DEFAULT_RELATIONSHIPS\""),
                     "    <property name=\"SI_DESCRIPTION\" type=\"String\" version=\"2\">They review drafts</property>\n");
    hosttest::WriteBytes(plugins + "/group_reviewers_dfo.xml", reviewers);
    // The repository's bytes and the directory listing are captured before the check, so that
    // check can be shown to neither write the file nor leave -wal or -shm files beside it.
    const std::string bytes = hosttest::ReadBytes(repo);
    const auto listing = hosttest::Listing(dir.Path());

    RunResult run = Check("--repo " + Quoted(repo) + " --json");
    // Exit code 1 with status "problems" is what check gives when it finds errors. The clean test
    // expects 0 and "ok".
    EXPECT_EQ(run.exitCode, 1);
    const json answer = ParseOrFail(run);
    EXPECT_EQ(answer["status"], "problems");

    struct Expected {
        const char* file;
        const char* severity;
        const char* says;
    };
    // Each row names a file, a severity and text that one of that file's messages must contain. A
    // file may appear on several rows, as badroot_pin.xml does three times. Each row is matched on
    // its own, by substring.
    const Expected expected[] = {
        {"broken_pin.xml", "error", "unterminated end tag"},
        {"nocuid_dfo.xml", "error", "does not have the required SI_CUID"},
        {"badcuid_dfo.xml", "error", "Invalid CUID"},
        {"unknownkind_dfo.xml", "error", "Hologram"},
        {"orphan_dfo.xml", "error", "specified parent with CUID AZzzzzzzzzzzzzzzzzzzzzz"},
        {"members_dfo.xml", "error", "Could not resolve CUID AQqqqqqqqqqqqqqqqqqqqqq"},
        {"badroot_pin.xml", "error", "root folder CUIDs name an object"},
        {"badroot_pin.xml", "error", "leads outside the plugin directory"},
        {"badroot_pin.xml", "error", "missing.png"},
        {"LOUD_PIN.XML", "error", "Invalid file extention"},
        {"old.pin", "error", "Legacy line-based .pin files"},
        {"folder_drafts_dfo.xml", "warning", "File version 0 is less than existing version 1"},
    };
    for (const Expected& e : expected) {
        const json* group = GroupOf(answer, e.file);
        ASSERT_NE(group, nullptr) << e.file << " has no reports in " << answer["files"].dump(1);
        const json& reports = (*group)["reports"];
        bool found = std::any_of(reports.begin(), reports.end(), [&](const json& r) {
            return r["severity"] == e.severity && r["message"].get<std::string>().find(e.says) != std::string::npos;
        });
        EXPECT_TRUE(found) << e.file << ": no " << e.severity << " saying \"" << e.says << "\" in " << reports.dump(1);
    }
    const json* broken = GroupOf(answer, "broken_pin.xml");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ((*broken)["reports"][0]["line"], 8) << "the parse error carries the line of the file";
    EXPECT_EQ((*broken)["reports"][0]["column"], 1);
    const json* unknownKind = GroupOf(answer, "unknownkind_dfo.xml");
    ASSERT_NE(unknownKind, nullptr);
    // No report of this file may contain the progress text "Creating default object". A trace
    // about an object whose name holds a failure word must not be taken for a fault.
    for (const json& report : (*unknownKind)["reports"])
        EXPECT_EQ(report["message"].get<std::string>().find("Creating default object"), std::string::npos)
            << "an object whose name holds a failure word made a progress trace look like a fault";

    // Even with errors, the answer still predicts changes. The members object is created, the
    // reviewers group is updated with SI_DESCRIPTION among its properties, the orphan is listed as
    // created and then deleted, and the plugin of badroot_pin.xml is new.
    const json& changes = answer["changes"];
    const json* members = ChangeOf(changes["objectsCreated"], "AYk3Ws9Ev1Rt5Gb7Hn2Jm4q");
    ASSERT_NE(members, nullptr) << changes.dump(1);
    EXPECT_EQ((*members)["file"], "members_dfo.xml");
    const json* reviewersChange = ChangeOf(changes["objectsUpdated"], "AbQ2rT7uW1xY4zA6cD8eF0g");
    ASSERT_NE(reviewersChange, nullptr) << changes["objectsUpdated"].dump(1);
    const json& properties = (*reviewersChange)["properties"];
    EXPECT_NE(std::find(properties.begin(), properties.end(), "SI_DESCRIPTION"), properties.end()) << properties.dump();
    EXPECT_NE(ChangeOf(changes["objectsCreatedAndDeleted"], "AXr4Tq8Zp2Lm6Nv0Bc5Df7g"), nullptr) << "the orphan is created, then removed";
    const json* widget = ChangeOf(changes["pluginsNew"], "AWd9Fg3Hj5Kl7Zx1Cv3Bn5m");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ((*widget)["file"], "badroot_pin.xml");
    // Nothing that the clean deployment created is expected to be deleted.
    EXPECT_TRUE(changes["objectsDeleted"].empty());

    EXPECT_TRUE(hosttest::ReadBytes(repo) == bytes) << "check changed the repository file";
    EXPECT_EQ(hosttest::Listing(dir.Path()), listing) << "check left files beside the repository";

    // The text form lists the same under file headings, the position of the parse error first.
    RunResult text = Check("--repo " + Quoted(repo));
    // The text form must give the same exit code and print the parse error under its file name,
    // with its line and column. The repository must again be unchanged.
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("broken_pin.xml\n  error    line 8, column 1: "), std::string::npos) << text.out.substr(0, 3000);
    EXPECT_TRUE(hosttest::ReadBytes(repo) == bytes);
}

// Without --repo, check predicts against no repository, so "repository" is null. A deploy into a
// new file must then report the same numbers of created objects, deleted objects and new plugins
// as the prediction.
TEST_F(CheckProgram, ACleanDirectoryPassesAndWhatCheckPredictsIsWhatDeployDoes) {
    RunResult run = Check("--json");
    EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 3000);
    const json answer = ParseOrFail(run);
    EXPECT_EQ(answer["status"], "ok");
    EXPECT_EQ(answer["errors"], 0);
    EXPECT_EQ(answer["warnings"], 0);
    EXPECT_TRUE(answer["repository"].is_null());
    const json& changes = answer["changes"];
    EXPECT_EQ(changes["pluginsNew"].size(), 3u);
    EXPECT_NE(ChangeOf(changes["objectsCreated"], "AcR5tY8uI1oP3aS6dF9gH2j"), nullptr) << "the Drafts folder";

    RunResult deploy = Deploy();
    ASSERT_EQ(deploy.exitCode, 0);
    const json summary = ParseOrFail(deploy);
    EXPECT_EQ(summary["objects"]["created"], changes["objectsCreated"].size());
    EXPECT_EQ(summary["objects"]["deleted"], changes["objectsDeleted"].size());
    EXPECT_EQ(summary["plugins"]["new"], changes["pluginsNew"].size());

    // Against the repository it deployed, the directory would change nothing.
    RunResult again = Check("--repo " + Quoted(repo) + " --json");
    EXPECT_EQ(again.exitCode, 0);
    const json nothing = ParseOrFail(again)["changes"];
    for (const auto& [list, entries] : nothing.items())
        EXPECT_TRUE(entries.empty()) << list << ": " << entries.dump();
}

}  // namespace
