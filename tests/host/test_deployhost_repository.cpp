// deployhost against a repository file, as a program: a second start writes
// nothing, a start-up killed at any point is completed by the next start, and
// a file that is not a repository is refused and left as it was.
#include "hosttest_paths.h"
#include "hosttest_process.h"
#include "hosttest_tempdir.h"
#include "sqlitedb.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using hosttest::ParseOrFail;
using hosttest::Quoted;
using hosttest::RunDeployhost;
using hosttest::RunOptions;
using hosttest::RunResult;
using nlohmann::json;


// The objects of a dump without what differs between two runs by nature: the
// random GUIDs and RUIDs of new objects and the time of each commit.
json WithoutTimesAndRandomIds(json objects) {
    // Each element must be a JSON object; erasing by key drops the member if present. The array is
    // taken by value, so the caller's dump is left intact.
    for (json& object : objects) {
        object.erase("guid");
        object.erase("ruid");
        object.erase("lastModified");
    }
    return objects;
}

// Each test gets its own TempDir and runs deployhost as a separate process. The helpers return its
// parsed --json output.
class RepositoryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails rather than skips, since every test starts the built binary.
        ASSERT_TRUE(std::filesystem::exists(hosttest::DeployhostPath())) << "build the deployhost target first";
    }

    // Every deploy names the same server and asks for JSON. The options carry per-run limits or
    // environment, such as the file size limit or the kill point.
    RunResult Deploy(const std::string& plugins, const std::string& repository, const RunOptions& options = {}) {
        return RunDeployhost("deploy --plugins " + Quoted(plugins) + " --repo " + Quoted(repository) +
                                 " --server-name e2e-server --json",
                             options);
    }
    // EXPECT rather than ASSERT, so a failed exit code is reported and the output is still parsed.
    json DeployOk(const std::string& plugins, const std::string& repository) {
        RunResult run = Deploy(plugins, repository);
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
        return ParseOrFail(run);
    }
    // Only the objects array is returned. Tests compare it whole, or its size, between runs.
    json Dump(const std::string& repository) {
        RunResult run = RunDeployhost("dump --repo " + Quoted(repository) + " --json");
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
        return ParseOrFail(run)["objects"];
    }

    hosttest::TempDir dir;
};

TEST_F(RepositoryProgram, ASecondStartWithTheSameDirectoryWritesNothing) {
    const std::string repo = dir / "repo.db";
    json first = DeployOk(hosttest::ShippedPluginDirectory(), repo);
    ASSERT_EQ(first["status"], "ok");
    EXPECT_GT(first["objects"]["created"].get<int>(), 0);
    EXPECT_GT(first["plugins"]["total"].get<int>(), 0);
    // A new repository has nothing to keep, so every plugin counts as new.
    EXPECT_EQ(first["plugins"]["total"], first["plugins"]["new"]) << "a new repository holds the new plugins only";
    const json before = Dump(repo);

    // The process ends with the file closed: nothing of its log is left beside it.
    EXPECT_EQ(hosttest::Listing(dir.Path()), std::set<std::string>{"repo.db"});

    // The second start reuses the same directory and file. Every counter must be zero and each
    // plugin unchanged.
    json second = DeployOk(hosttest::ShippedPluginDirectory(), repo);
    EXPECT_EQ(hosttest::Listing(dir.Path()), std::set<std::string>{"repo.db"});
    EXPECT_EQ(second["objects"]["created"], 0) << second["objects"].dump();
    EXPECT_EQ(second["objects"]["updated"], 0) << second["objects"].dump();
    EXPECT_EQ(second["objects"]["deleted"], 0) << second["objects"].dump();
    EXPECT_EQ(second["plugins"]["new"], 0);
    EXPECT_EQ(second["plugins"]["rewritten"], 0);
    EXPECT_EQ(second["plugins"]["unchanged"], second["plugins"]["total"]);
    // Versions and last-modify times included: no object was written again.
    EXPECT_TRUE(Dump(repo) == before) << "the second start changed objects of the repository";
}

// A repository that cannot be written at all (made immutable, which holds for
// root too): a start-up with something to write fails, says that its changes
// were lost, and leaves the file as it was. Skipped where the file system or
// the user cannot make a file immutable.
TEST_F(RepositoryProgram, AnUnwritableRepositoryFailsTheStartUpInsteadOfCallingItASuccess) {
    const std::string repo = dir / "repo.db";
    DeployOk(hosttest::ShippedPluginDirectory(), repo);
    const json before = Dump(repo);
    // The shipped directory and one folder more: the start-up has an object to create.
    const std::string plugins = dir / "plugins";
    std::filesystem::copy(hosttest::ShippedPluginDirectory(), plugins, std::filesystem::copy_options::recursive);
    std::ofstream(plugins + "/zz_extra_folder_dfo.xml") << hosttest::FolderDescriptor("AUnwritableExtraFolder1", "Extra");
    // chattr needs the privilege and a file system that supports the flag. Its error text is
    // hidden and a non-zero exit skips the test. This comes after the first deploy and the copy so
    // that setup still writes.
    if (std::system(("chattr +i " + Quoted(repo) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file cannot be made immutable here";
    const RunResult run = Deploy(plugins, repo);
    // The flag is cleared before any check that could end the test early, so TempDir can still
    // remove the file.
    std::system(("chattr -i " + Quoted(repo)).c_str());
    EXPECT_EQ(run.exitCode, 1) << run.out.substr(0, 2000);
    const json summary = ParseOrFail(run);
    EXPECT_EQ(summary["status"], "failed") << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find("lost the changes of this start-up"), std::string::npos) << run.out.substr(0, 2000);
    // The extra folder is the only new object, so the failure must name its CUID.
    EXPECT_NE(run.out.find("(CUID AUnwritableExtraFolder1)"), std::string::npos)
        << "the end does not name the object whose write was refused:\n" << run.out.substr(0, 4000);
    EXPECT_TRUE(Dump(repo) == before) << "the file changed";
}

// A disk that fills up during a start-up: the start-up fails and says so, the
// file keeps what it had, and the next start-up with room makes the changes.
// The limits: no room even to open the file, and none for the file to grow.
TEST_F(RepositoryProgram, ADiskThatFillsUpFailsTheStartUpAndTheNextOneMakesItsChanges) {
    const std::string repo = dir / "repo.db";
    DeployOk(hosttest::ShippedPluginDirectory(), repo);
    const json before = Dump(repo);
    const std::string plugins = dir / "plugins";
    std::filesystem::copy(hosttest::ShippedPluginDirectory(), plugins, std::filesystem::copy_options::recursive);
    // 200 folders, each with a 2000-character description, give roughly 400 KB of new text, so the
    // repository must grow.
    for (int i = 0; i < 200; ++i) {
        char cuid[24];
        // "AFullDiskFolder" is 15 characters plus 8 digits, so 23 characters and the terminator
        // fill the 24 bytes exactly.
        std::snprintf(cuid, sizeof cuid, "AFullDiskFolder%08d", i);
        std::ofstream(plugins + "/full" + std::to_string(i) + "_dfo.xml") << hosttest::FolderDescriptor(
            cuid, "Full " + std::to_string(i),
            "    <property name=\"SI_DESCRIPTION\" type=\"String\">" + std::string(2000, 'd') + "</property>\n");
    }
    const long size = static_cast<long>(std::filesystem::file_size(repo));
    // The second limit is the file's size before the run, so the file can be opened but cannot
    // grow by a byte.
    for (const long limit : {1024L, size}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        RunOptions full;
        full.fileSizeLimit = limit;
        const RunResult run = Deploy(plugins, repo, full);
        // The run must end with an exit code, not a signal, when it runs out of room.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 1) << run.out.substr(0, 2000);
        EXPECT_EQ(ParseOrFail(run)["status"], "failed") << run.out.substr(0, 2000);
        EXPECT_NE(run.out.find("Repository " + repo), std::string::npos) << "the failure names the file:\n" << run.out.substr(0, 2000);
        EXPECT_TRUE(Dump(repo) == before) << "the file changed";
    }
    // Without the limit, the same directory must now deploy.
    DeployOk(plugins, repo);
    const json after = Dump(repo);
    // Every earlier object is kept and each of the 200 folders is added.
    EXPECT_EQ(after.size(), before.size() + 200);
}

// verify finds a row changed outside deployhost, naming its object; deploy
// refuses the file and leaves it as it is.
TEST_F(RepositoryProgram, VerifyNamesADamagedRowAndDeployRefusesTheFile) {
    const std::string repo = dir / "repo.db";
    DeployOk(hosttest::ShippedPluginDirectory(), repo);
    // The intact repository is checked first, so the later failure can only come from the edit.
    const RunResult sound = RunDeployhost("verify --repo " + Quoted(repo) + " --json");
    EXPECT_EQ(sound.exitCode, 0) << sound.out;
    EXPECT_EQ(ParseOrFail(sound)["status"], "ok");

    int64_t object = 0;
    std::string cuid;
    {
        // The block limits the connection to the edit, before deployhost opens the file.
        host::sqlite::Database db(repo, SQLITE_OPEN_READWRITE);
        host::sqlite::Statement role(db, "SELECT r.object, o.cuid FROM roles r JOIN objects o ON o.id = r.object LIMIT 1");
        ASSERT_TRUE(role.Step()) << "the shipped directory gives roles";
        object = role.Int(0);
        cuid = role.Text(1);
        // The role row is changed outside deployhost. The deploy below expects it to report that
        // the row no longer matches its checksum.
        db.Exec("UPDATE roles SET principal = 999999 WHERE object = " + std::to_string(object));
    }
    // Captured after the edit, so the final check shows that neither verify nor deploy rewrote the
    // damaged file.
    const std::string bytes = hosttest::ReadBytes(repo);

    const RunResult damaged = RunDeployhost("verify --repo " + Quoted(repo) + " --json");
    EXPECT_EQ(damaged.exitCode, 1) << damaged.out;
    const json report = ParseOrFail(damaged);
    EXPECT_EQ(report["status"], "damaged");
    ASSERT_FALSE(report["damagedRows"].empty()) << damaged.out;
    EXPECT_EQ(report["damagedRows"][0]["table"], "roles");
    // The object id from SQLite must match the JSON number in the report.
    EXPECT_EQ(report["damagedRows"][0]["object"], object);
    EXPECT_EQ(report["damagedRows"][0]["cuid"], cuid);

    const RunResult deploy = Deploy(hosttest::ShippedPluginDirectory(), repo);
    EXPECT_EQ(deploy.exitCode, 1) << deploy.out.substr(0, 2000);
    EXPECT_NE(deploy.out.find("object " + std::to_string(object) + " (CUID " + cuid + ") does not match its checksum"),
              std::string::npos)
        << deploy.out.substr(0, 2000);
    EXPECT_EQ(hosttest::ReadBytes(repo), bytes) << "the damaged file changed";
}

// query answers from a start-up on a copy: neither an existing repository
// (asked with another plugin directory) nor a new file name is written, unless
// --write asks for it.
TEST_F(RepositoryProgram, AQueryOnlyReadsTheRepositoryUnlessToldToWrite) {
    const std::string repo = dir / "repo.db";
    DeployOk(hosttest::ShippedPluginDirectory(), repo);
    const std::string bytes = hosttest::ReadBytes(repo);
    const std::string other = dir / "other-plugins";
    std::filesystem::create_directory(other);
    // The other directory holds only the folder descriptor. A start-up from it would differ from
    // the repository and so would have changes to write.
    std::filesystem::copy_file(hosttest::ShippedPluginDirectory() + "/folder_pin.xml", other + "/folder_pin.xml");
    const std::string fresh = dir / "fresh.db";
    auto query = [&](const std::string& plugins, const std::string& file, const std::string& flags) {
        return RunDeployhost("query --plugins " + Quoted(plugins) + " --repo " + Quoted(file) + flags +
                             " --json GetTypeByProgId KorvaVeltrane.Folder");
    };

    // The query runs on a copy: it answers type 1 for the folder ProgID while the file keeps its
    // bytes.
    const RunResult onCopy = query(other, repo, "");
    EXPECT_EQ(onCopy.exitCode, 0) << onCopy.out;
    EXPECT_EQ(ParseOrFail(onCopy)["result"], 1);
    EXPECT_EQ(hosttest::ReadBytes(repo), bytes) << "a query changed the repository";
    // A file name that does not exist yet must still not be created by a query.
    EXPECT_EQ(query(other, fresh, "").exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a query created the repository file";

    const RunResult written = query(hosttest::ShippedPluginDirectory(), fresh, " --write");
    EXPECT_EQ(written.exitCode, 0) << written.out;
    // With --write the shipped directory is deployed into the new file, so it holds as many
    // objects as the repository deployed earlier.
    EXPECT_EQ(Dump(fresh).size(), Dump(repo).size()) << "--write deploys into the file";
}

TEST_F(RepositoryProgram, RoleAssignmentsLandOnTheAccessListsOfANewRepository) {
    const std::string repo = dir / "repo.db";
    DeployOk(hosttest::ShippedPluginDirectory(), repo);
    const json objects = Dump(repo);
    // Returns a null JSON value when no object has the CUID, which the ASSERT_FALSE checks below
    // catch.
    auto byCuid = [&objects](const char* cuid) {
        for (const json& object : objects)
            if (object["cuid"] == cuid)
                return object;
        return json();
    };
    const json fullControl = byCuid("AVog52Tl72ZGvIReeqKndUA");
    ASSERT_FALSE(fullControl.is_null()) << "the role object of legacy role 5 is missing";
    EXPECT_EQ(fullControl["type"], 57);
    // The built-in rights give group 2 role 5 on the server object (4).
    const json server = byCuid("AXNWWTizCNNBrOt2AVUPfyE");
    ASSERT_FALSE(server.is_null());
    // Compared as a whole object, so an element matches only with exactly these two keys and
    // values.
    const json assignment = {{"principal", 2}, {"role", fullControl["id"]}};
    const json& roles = server["roles"];
    EXPECT_NE(std::find(roles.begin(), roles.end(), assignment), roles.end()) << roles.dump();
}

// One way into the start-up that is measured: the plugin directory and the
// repository as they are just before it (both fresh for every run).
struct StartupScenario {
    const char* name;
    // Receives the plugin directory and repository paths inside a fresh TempDir. It may deploy
    // once itself, as the second scenario does.
    std::function<void(const std::string& plugins, const std::string& repository)> prepare;
    std::vector<std::string> killPoints;  // DEPLOYHOST_TEST_KILL values
};

TEST_F(RepositoryProgram, AStartupKilledAtAnyPointIsCompletedByTheNextStartWithTheSameResult) {
    const std::string clean = hosttest::SourcePath("tests/host/data/check-clean");
    const StartupScenario scenarios[] = {
        {"first start of the shipped directory",
         [](const std::string& plugins, const std::string&) { hosttest::CopyFiles(hosttest::ShippedPluginDirectory(), plugins); },
         {"after-commit:1", "after-commit:2", "before-commit:3", "after-commit:30", "before-commit:60", "after-commit:100",
          "before-commit:140"}},
        {"second start after one descriptor changed and one was added",
         [&](const std::string& plugins, const std::string& repository) {
             // The clean set is deployed first; the kill then hits the start-up that follows the
             // edits.
             hosttest::CopyFiles(clean, plugins);
             ASSERT_EQ(Deploy(plugins, repository).exitCode, 0);
             std::string drafts = hosttest::ReadBytes(plugins + "/folder_drafts_dfo.xml");
             // The 20 characters are `<plugin version="1">` exactly, so only the plugin version
             // changes from 1 to 2.
             drafts.replace(drafts.find("<plugin version=\"1\">"), 20, "<plugin version=\"2\">");
             // The 28 characters cover `version="1">` (12) and "Work in progress" (16).
             drafts.replace(drafts.find("version=\"1\">Work in progress"), 28, "version=\"2\">Work under review");
             hosttest::WriteBytes(plugins + "/folder_drafts_dfo.xml", drafts);
             // The archive is read from the already edited drafts file, so it also carries version
             // 2. Changing the last character of the 23-character CUID makes it a new object.
             std::string archive = hosttest::ReadBytes(plugins + "/folder_drafts_dfo.xml");
             archive.replace(archive.find("AcR5tY8uI1oP3aS6dF9gH2j"), 23, "AcR5tY8uI1oP3aS6dF9gH2k");
             hosttest::WriteBytes(plugins + "/folder_archive_dfo.xml", archive);
         },
         {"after-commit:1", "before-commit:2", "after-commit:3", "before-commit:5"}},
    };
    int runs = 0;
    // A unique_ptr keeps each TempDir alive until its run is done. Every run starts from its own
    // untouched copy.
    auto freshStart = [](const StartupScenario& scenario) {
        auto place = std::make_unique<hosttest::TempDir>();
        scenario.prepare(*place / "plugins", *place / "repo.db");
        return place;
    };
    for (const StartupScenario& scenario : scenarios) {
        // An uninterrupted start-up from the same preparation gives the expected repository.
        auto reference = freshStart(scenario);
        DeployOk(*reference / "plugins", *reference / "repo.db");
        const json expected = WithoutTimesAndRandomIds(Dump(*reference / "repo.db"));

        bool someRunWasUndone = false;
        for (const std::string& point : scenario.killPoints) {
            auto place = freshStart(scenario);
            const std::string plugins = *place / "plugins", repo = *place / "repo.db";
            // The kill point names a commit and whether to stop before or after it.
            RunResult killed = Deploy(plugins, repo, RunOptions{"DEPLOYHOST_TEST_KILL=" + point});
            // If the start-up finished before reaching the point, no SIGKILL arrives and this
            // fails.
            EXPECT_EQ(killed.signal, SIGKILL) << scenario.name << ", " << point << ": the start-up ended before that point";
            json rerun = DeployOk(plugins, repo);
            // A rerun that found an interrupted start-up puts a "recovery" key in its summary. At
            // least one per scenario must do so.
            someRunWasUndone = someRunWasUndone || rerun.contains("recovery");
            // Except for random ids and times, the recovered repository must equal the
            // uninterrupted one.
            EXPECT_TRUE(WithoutTimesAndRandomIds(Dump(repo)) == expected)
                << scenario.name << ", killed at " << point << ": the repository differs from one never interrupted";
            ++runs;
        }
        EXPECT_TRUE(someRunWasUndone) << scenario.name << ": no interrupted start-up was reported as undone";
    }
    EXPECT_GT(runs, 0);
}

TEST_F(RepositoryProgram, AFileThatIsNotARepositoryIsRefusedByEveryCommandAndLeftUnchanged) {
    const std::string plugins = hosttest::SourcePath("tests/host/data/check-clean");
    struct Kind {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Kind kinds[] = {
        {"a text file", [](const std::string& f) { hosttest::WriteBytes(f, "not a repository\n"); }},
        {"another application's database",
         [](const std::string& f) {
             host::sqlite::Database db(f, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             db.Exec("CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL); INSERT INTO invoices VALUES (1, 9.5);");
         }},
        {"a repository whose file is cut off",
         [&](const std::string& f) {
             ASSERT_EQ(Deploy(plugins, f).exitCode, 0);
             std::string bytes = hosttest::ReadBytes(f);
             // Keeps only the first third of a valid repository.
             hosttest::WriteBytes(f, bytes.substr(0, bytes.size() / 3));
         }},
    };
    // dump takes no plugin directory; the other three commands do.
    const std::pair<const char*, std::string> commands[] = {
        {"deploy", "deploy --plugins " + Quoted(plugins)},
        {"dump", "dump"},
        {"check", "check --plugins " + Quoted(plugins)},
        {"query", "query --plugins " + Quoted(plugins)},
    };
    for (const Kind& kind : kinds) {
        hosttest::TempDir place;
        const std::string file = place / "given.db";
        kind.make(file);
        const std::string bytes = hosttest::ReadBytes(file);
        const auto listing = hosttest::Listing(place.Path());
        for (const auto& [name, command] : commands) {
            const bool isQuery = std::string(name) == "query";
            // query also needs an operation, so it is given GetAllObjectTypes.
            RunResult run = RunDeployhost(command + " --repo " + Quoted(file) + " --json" + (isQuery ? " GetAllObjectTypes" : ""));
            EXPECT_EQ(run.exitCode, 1) << kind.what << ", " << name << ":\n" << run.out.substr(0, 1000);
            json answer = ParseOrFail(run);
            // value() gives an empty string when there is no message, so an error without one also
            // fails the check that the file is named.
            EXPECT_NE(answer["error"].value("message", std::string()).find(file), std::string::npos)
                << kind.what << ", " << name << ": the message does not name the file: " << answer.dump();
            EXPECT_TRUE(hosttest::ReadBytes(file) == bytes) << kind.what << " was changed by " << name;
            // The directory listing must match the one before, so no journal or other file may be
            // left beside it.
            EXPECT_EQ(hosttest::Listing(place.Path()), listing) << kind.what << ": " << name << " left files beside it";
        }
    }
}

}  // namespace
