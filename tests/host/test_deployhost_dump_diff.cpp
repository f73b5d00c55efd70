// deployhost dump with a selection of objects, and diff of two repositories:
// what each shows, and the exit codes scripts rely on.
#include "hosttest_paths.h"
#include "hosttest_process.h"
#include "hosttest_tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

using hosttest::ParseOrFail;
using hosttest::Quoted;
using hosttest::RunDeployhost;
using hosttest::RunResult;
using nlohmann::json;

// This is the CUID of the samples folder. The dump cases look it up, and the diff test removes the
// descriptor file that creates it.
constexpr const char* kSamplesCuid = "ABB3GD9QN8FFdDKM5lijnCy";

class DumpAndDiff : public ::testing::Test {
protected:
    // Deploys `plugins` into a new file named `name` in the test's temporary directory and returns
    // its path. A failed deploy is recorded, but the path is returned anyway, so later steps still
    // run.
    std::string Deploy(const std::string& plugins, const std::string& name) {
        const std::string repo = dir / name;
        const RunResult run = RunDeployhost("deploy --plugins " + Quoted(plugins) + " --repo " + Quoted(repo) +
                                            " --server-name dump-diff --json");
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
        return repo;
    }

    hosttest::TempDir dir;
};

TEST_F(DumpAndDiff, DumpShowsTheObjectsAskedForAndFailsForOnesThatAreNotThere) {
    const std::string repo = Deploy(hosttest::ShippedPluginDirectory(), "repo.db");
    // Each case gives the dump options and the expected exit code. It also gives a predicate that
    // every shown object must meet, a lower bound on how many are shown, and the exact list the
    // "missing" field must hold.
    struct Case {
        std::string options;
        int exitCode;
        std::function<bool(const json&)> eachObject;  // holds for every object shown
        size_t atLeast;                               // objects shown
        std::vector<std::string> missing;
    };
    const auto any = [](const json&) { return true; };
    // Asking for an id or CUID that is not there exits 1 and names it under "missing", while
    // objects that are found are still shown. A search by type, parent or name that matches
    // nothing exits 0 with no objects. A type may be given by prog id or by number. "--name
    // SAMPLES" must find the object named "Samples", so names match regardless of case.
    const Case cases[] = {
        {"--object 9999", 1, any, 0, {"id 9999"}},
        {"--object 4 --object 9999", 1, [](const json& o) { return o["id"] == 4; }, 1, {"id 9999"}},
        {std::string("--cuid ") + kSamplesCuid, 0, [](const json& o) { return o["cuid"] == kSamplesCuid; }, 1, {}},
        {"--cuid AAAAAAAAAAAAAAAAAAAAAAA", 1, any, 0, {"CUID AAAAAAAAAAAAAAAAAAAAAAA"}},
        {"--type KorvaVeltrane.Folder --parent 23", 0,
         [](const json& o) { return o["type"] == 1 && o["parent"] == 23; }, 1, {}},
        {"--type 1 --name SAMPLES", 0, [](const json& o) { return o["name"] == "Samples"; }, 1, {}},
        {"--name no-object-has-this-name", 0, any, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult run = RunDeployhost("dump --repo " + Quoted(repo) + " " + c.options + " --json");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.substr(0, 2000);
        const json document = ParseOrFail(run);
        EXPECT_GE(document["objects"].size(), c.atLeast);
        if (c.atLeast == 0) {
            EXPECT_TRUE(document["objects"].empty());
        }
        for (const json& object : document["objects"])
            EXPECT_TRUE(c.eachObject(object)) << object["id"];
        // An absent "missing" field counts as an empty array, so cases that expect nothing missing
        // pass either way.
        EXPECT_EQ(document.value("missing", json::array()), json(c.missing));
    }
    // Options whose value cannot be read are usage errors that exit 2, not 1. These are an unknown
    // prog id, a malformed CUID and a non-numeric parent.
    for (const char* bad : {"--type No.Such.Plugin", "--cuid not-a-cuid", "--parent x"}) {
        const RunResult run = RunDeployhost("dump --repo " + Quoted(repo) + " " + bad + " --json");
        EXPECT_EQ(run.exitCode, 2) << bad << ": " << run.out.substr(0, 2000);
    }
}

TEST_F(DumpAndDiff, DiffMatchesObjectsByCuidAndNamesWhatDiffers) {
    const std::string shipped = hosttest::ShippedPluginDirectory();
    // Two deployments of the same directory must compare as the same.
    const std::string first = Deploy(shipped, "first.db");
    const std::string again = Deploy(shipped, "again.db");
    // A directory without the samples folder, and with the authors group renamed.
    const std::string changedPlugins = dir / "changed";
    // The copied directory drops the samples folder's descriptor. It also renames the authors
    // group by rewriting its SI_NAME property with a regex, so the third repository lacks the
    // folder and has one renamed group.
    std::filesystem::copy(shipped, changedPlugins, std::filesystem::copy_options::recursive);
    std::filesystem::remove(changedPlugins + "/folder_samples_dfo.xml");
    const std::string authors = changedPlugins + "/group_authors_dfo.xml";
    std::string text{std::istreambuf_iterator<char>(std::ifstream(authors).rdbuf()), {}};
    text = std::regex_replace(text, std::regex("<property name=\"SI_NAME\" type=\"String\">[^<]*</property>"),
                              "<property name=\"SI_NAME\" type=\"String\">Old things</property>");
    std::ofstream(authors) << text;
    const std::string changed = Deploy(changedPlugins, "changed.db");

    const RunResult same = RunDeployhost("diff " + Quoted(first) + " " + Quoted(again) + " --json");
    EXPECT_EQ(same.exitCode, 0) << same.out.substr(0, 3000);
    EXPECT_EQ(ParseOrFail(same)["status"], "same");

    const RunResult different = RunDeployhost("diff " + Quoted(first) + " " + Quoted(changed) + " --json");
    // Differences give exit 1. The samples folder must be listed under onlyInA, which holds the
    // first argument's objects, and nothing may be under onlyInB.
    EXPECT_EQ(different.exitCode, 1);
    const json diff = ParseOrFail(different);
    EXPECT_EQ(diff["status"], "different");
    std::set<std::string> onlyInFirst;
    for (const json& object : diff["onlyInA"]) onlyInFirst.insert(object["cuid"].get<std::string>());
    EXPECT_TRUE(onlyInFirst.count(kSamplesCuid)) << diff.dump(1).substr(0, 3000);
    EXPECT_TRUE(diff["onlyInB"].empty());
    bool renamed = false;
    // The rename must appear as a "name" difference whose "b" value, taken from the second
    // repository, is the new name.
    for (const json& object : diff["changed"])
        for (const json& difference : object["differences"])
            renamed = renamed || (difference["what"] == "name" && difference["b"] == "Old things");
    EXPECT_TRUE(renamed) << diff.dump(1).substr(0, 3000);

    // A file that is not a repository, here the plugin XML, is an error with exit 2, not a
    // difference.
    const RunResult notARepository = RunDeployhost("diff " + Quoted(first) + " " + Quoted(authors) + " --json");
    EXPECT_EQ(notARepository.exitCode, 2);
}

// A property of a plugin's own is stored with the spelling its file gives, so
// that what deploy --dump shows and what dump of the file shows afterwards agree.
TEST_F(DumpAndDiff, PropertyNamesKeepTheirSpellingThroughTheRepositoryFile) {
    // A folder descriptor with the extra property "Acme_Color" is added to a copy of the shipped
    // plugins. Dumping that folder from the deployed repository must list the property with this
    // exact spelling.
    const std::string plugins = dir / "plugins";
    std::filesystem::copy(hosttest::ShippedPluginDirectory(), plugins, std::filesystem::copy_options::recursive);
    std::ofstream(plugins + "/colour_dfo.xml") << hosttest::FolderDescriptor(
        "AColouredFolder00000001", "Coloured", "    <property name=\"Acme_Color\" type=\"String\">teal</property>\n");
    const std::string repo = Deploy(plugins, "repo.db");
    const RunResult dump = RunDeployhost("dump --repo " + Quoted(repo) + " --cuid AColouredFolder00000001 --json");
    ASSERT_EQ(dump.exitCode, 0) << dump.out.substr(0, 2000);
    const json document = ParseOrFail(dump);
    std::set<std::string> names;
    for (const json& property : document["objects"][0]["properties"]) names.insert(property["name"].get<std::string>());
    EXPECT_TRUE(names.count("Acme_Color")) << dump.out.substr(0, 3000);
}

}  // namespace
