// deployhost run as a program: exit codes and the JSON it prints.
#include "hosttest_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <stdlib.h>

namespace {

using nlohmann::json;

using hosttest::DeployhostPath;
using hosttest::RunDeployhost;
using hosttest::RunResult;

// Each test gets its own empty temporary directory as the plugin directory, and TearDown removes
// it. Tests that need a repository, resources or module path place it inside that same directory.
class DeployhostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(DeployhostPath()))
            << DeployhostPath() << " is missing: build the deployhost target (DEPLOY_BINARY_DIR names the build directory)";
        // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created directory's path
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "deployhost-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        pluginDir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(pluginDir, ignored);
    }
    std::string Plugins() const { return "--plugins '" + pluginDir + "'"; }

    std::string pluginDir;
};

// With an empty plugin directory and no --repo, deploy still creates the built-in objects and
// reports no new plugins. It runs every step in the fixed order below, each with status ok and a
// time in milliseconds.
TEST_F(DeployhostProgram, DeployOnAnEmptyPluginDirectoryPrintsOneJsonSummary) {
    RunResult run = RunDeployhost("deploy " + Plugins() + " --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    json summary = json::parse(run.out);  // throws unless stdout is exactly one JSON document
    EXPECT_EQ(summary["command"], "deploy");
    EXPECT_EQ(summary["status"], "ok");
    EXPECT_TRUE(summary["repository"].is_null());
    EXPECT_EQ(summary["plugins"]["new"], 0);
    EXPECT_GT(summary["objects"]["created"].get<int>(), 0) << "the built-in objects are created";
    std::vector<std::string> steps;
    for (const auto& step : summary["steps"]) {
        steps.push_back(step["name"]);
        EXPECT_EQ(step["status"], "ok") << step.dump();
        EXPECT_TRUE(step["milliseconds"].is_number());
    }
    const std::vector<std::string> expected = {"LoadModule", "GetDeploymentSubsystem", "Init", "Init_LoadPluginsAndDFOs",
                                               "UpdateDefaultObjectRights", "LoadRelationships", "Terminate"};
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(summary["assertions"]["reports"].is_array());

    // A repository file opens while the module loads and initialises; the
    // start-up waits for it before the module's first step that uses it.
    run = RunDeployhost("deploy " + Plugins() + " --repo '" + pluginDir + "/repository.db' --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    steps.clear();
    summary = json::parse(run.out);
    for (const auto& step : summary["steps"]) steps.push_back(step["name"]);
    std::vector<std::string> withFile = expected;
    withFile.insert(withFile.begin() + 3, "OpenRepository");
    EXPECT_EQ(steps, withFile);
    EXPECT_FALSE(summary.contains("dump"));
}

// The module library opens while the repository does; what fails is still
// reported where it was: the repository first, then the module's own step.
TEST_F(DeployhostProgram, AModuleThatCannotBeOpenedFailsTheFirstStepUnlessTheRepositoryFailsFirst) {
    // A module path inside the fresh temporary directory does not exist, so loading it fails.
    const std::string missingModule = pluginDir + "/no-such-module.so";
    // The run stops at its first step and exits 1. It lists exactly one step, LoadModule, marked
    // failed, and its error names that step and contains the module path.
    RunResult run = RunDeployhost("deploy " + Plugins() + " --module '" + missingModule + "' --json");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    json summary = json::parse(run.out);
    EXPECT_EQ(summary["status"], "failed");
    ASSERT_EQ(summary["steps"].size(), 1u) << summary["steps"].dump();
    EXPECT_EQ(summary["steps"][0]["name"], "LoadModule");
    EXPECT_EQ(summary["steps"][0]["status"], "failed");
    EXPECT_EQ(summary["error"]["step"], "LoadModule");
    EXPECT_NE(summary["error"]["message"].get<std::string>().find(missingModule), std::string::npos) << summary["error"].dump();

    // A repository that opens is no excuse: the module's failure is the run's,
    // and the file keeps what it held.
    const std::string repository = pluginDir + "/repository.db";
    // The repository is first filled by a successful deploy. Its dump output is kept to compare
    // with the dump after the failed run.
    ASSERT_EQ(RunDeployhost("deploy " + Plugins() + " --repo '" + repository + "'").exitCode, 0);
    const std::string before = RunDeployhost("dump '" + repository + "' --json").out;
    run = RunDeployhost("deploy " + Plugins() + " --module '" + missingModule + "' --repo '" + repository + "' --json");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    summary = json::parse(run.out);
    EXPECT_EQ(summary["error"]["step"], "LoadModule") << summary["error"].dump();
    EXPECT_EQ(RunDeployhost("dump '" + repository + "' --json").out, before);

    // A plain text file given as the repository fails as a repository. stderr is kept so that
    // message can be found, and the module's name must not appear in it, because only the
    // repository's failure is reported.
    const std::string notARepository = pluginDir + "/not-a-repository.db";
    std::ofstream(notARepository) << "plain text, no database";
    run = RunDeployhost("deploy " + Plugins() + " --module '" + missingModule + "' --repo '" + notARepository + "'",
                        {.environment = "", .keepStderr = true});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("as a repository"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("no-such-module"), std::string::npos) << run.out;
}

// With --dump, the summary carries every object: the dump's count must equal objects.total and no
// id may repeat. Each object and property must carry every key of the documented shape, and object
// 4 must carry the name given by --server-name.
TEST_F(DeployhostProgram, DumpAddsEveryObjectInTheDocumentedShape) {
    RunResult run = RunDeployhost("deploy " + Plugins() + " --server-name e2e-server --dump --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    json summary = json::parse(run.out);
    const json& objects = summary["dump"]["objects"];
    ASSERT_TRUE(objects.is_array());
    EXPECT_EQ(objects.size(), summary["objects"]["total"].get<size_t>());

    std::set<uint32_t> ids;
    for (const auto& object : objects) {
        for (const char* key : {"id", "cuid", "guid", "ruid", "name", "type", "parent", "owner", "flags", "version",
                                "lastModified", "systemObject", "applicationObject", "properties", "acl", "longRights", "roles"})
            EXPECT_TRUE(object.contains(key)) << key << " missing in " << object.dump();
        ids.insert(object["id"].get<uint32_t>());
        for (const auto& property : object["properties"])
            for (const char* key : {"id", "name", "type", "flags", "value"})
                EXPECT_TRUE(property.contains(key)) << key << " missing in " << property.dump();
    }
    EXPECT_EQ(ids.size(), objects.size()) << "every object once";
    auto server = std::find_if(objects.begin(), objects.end(), [](const json& o) { return o["id"] == 4; });
    ASSERT_NE(server, objects.end());
    EXPECT_EQ((*server)["name"], "e2e-server") << "the server object carries the host's server name";
}

// A known operation exits 0 and prints its name, its arguments as a JSON array and its result. An
// operation that ends in the module's error exits 3 and prints the error's number, category and
// arguments, with no "result" key.
TEST_F(DeployhostProgram, QueryPrintsTheAnswerOrTheModulesError) {
    RunResult known = RunDeployhost("query " + Plugins() + " --json GetRightCollection 0");
    ASSERT_EQ(known.exitCode, 0) << known.out;
    json answer = json::parse(known.out);
    EXPECT_EQ(answer["operation"], "GetRightCollection");
    EXPECT_EQ(answer["arguments"], json::array({0}));
    EXPECT_EQ(answer["result"], 1);

    RunResult unknown = RunDeployhost("query " + Plugins() + " --json GetTypeByProgId No.Such.Plugin");
    ASSERT_EQ(unknown.exitCode, 3) << unknown.out;
    json error = json::parse(unknown.out);
    EXPECT_EQ(error["error"]["number"], 42027);
    EXPECT_EQ(error["error"]["category"], 5122);
    EXPECT_EQ(error["error"]["arguments"], json::array({"No.Such.Plugin"}));
    EXPECT_FALSE(error.contains("result"));
}

// Each case is a fault in the command line or its inputs, and every one must exit 2. That keeps
// usage errors apart from the 1 of a failed run and the 3 of a module error.
TEST_F(DeployhostProgram, UsageErrorsExitWithTwo) {
    const std::string badResources = pluginDir + "/resources.json";
    // The resources file is cut off after its first key, so it is not valid JSON.
    std::ofstream(badResources) << R"({"61263": )";
    const std::string cases[] = {
        "deploy " + Plugins() + " --resources '" + badResources + "'",              // not valid JSON
        "deploy " + Plugins() + " --trace-file /nonexistent/directory/trace.txt",  // cannot be written
        "deploy",                                          // --plugins missing
        "deploy --plugins /nonexistent/plugin/dir",        // not a directory
        "query " + Plugins() + " NoSuchOperation",         // unknown operation
        "query " + Plugins() + " GetTypeRootFolders 70000", // type out of range
        "query " + Plugins() + " GetTypeByProgId",          // argument missing
        "frobnicate",
    };
    for (const std::string& arguments : cases)
        EXPECT_EQ(RunDeployhost(arguments).exitCode, 2) << arguments;
}

}  // namespace
