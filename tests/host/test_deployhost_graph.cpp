// deployhost explain and graph on the shipped directory: why a type may or may
// not be created below a folder, and the type graph as Graphviz DOT.
#include "hosttest_paths.h"
#include "hosttest_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using hosttest::ParseOrFail;
using hosttest::Quoted;
using hosttest::RunDeployhost;
using nlohmann::json;

// Returns the option with a leading space so it can be appended straight after a command name. The
// path is quoted so a shipped directory whose path has spaces still reaches deployhost as one
// argument.
std::string Plugins() { return " --plugins " + Quoted(hosttest::ShippedPluginDirectory()); }

TEST(Explain, SaysWhetherATypeMayBeCreatedBelowAFolderAndWhy) {
    struct Case {
        const char* folderAndType;
        bool allowed;
        std::vector<std::string> reasons;  // each found in some reason
    };
    // Expected reasons are substrings, so their order and any other reasons do not matter. The
    // third case needs two texts at once: the root-folder binding and the missing chain.
    const Case cases[] = {
        {"23 KorvaVeltrane.Report", true, {"may be created below KorvaVeltrane.Folder 23"}},
        {"19 KorvaVeltrane.User", false, {"no chain of parent types from KorvaVeltrane.Folder to KorvaVeltrane.User"}},
        {"23 KorvaVeltrane.User", false, {"bound to root folder(s) [19], and folder 23 lies below root folder 23", "no chain"}},
        {"23 No.Such.Type", false, {"No.Such.Type is not a type of any plugin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderAndType);
        // An allowed type must exit 0 and a refused one 1.
        const hosttest::RunResult run = RunDeployhost("explain" + Plugins() + " --json " + c.folderAndType);
        EXPECT_EQ(run.exitCode, c.allowed ? 0 : 1) << run.out;
        const json answer = ParseOrFail(run);
        EXPECT_EQ(answer["allowed"], c.allowed);
        // The whole reasons array is dumped to one string so each expected text may sit in any
        // element. None of the expected texts holds a quote or backslash, so JSON escaping cannot
        // hide them.
        const std::string reasons = answer["reasons"].dump();
        for (const std::string& reason : c.reasons) EXPECT_NE(reasons.find(reason), std::string::npos) << reasons;
    }
    // A folder id of 9999 gives exit code 2, kept apart from the refusal code 1.
    EXPECT_EQ(RunDeployhost("explain" + Plugins() + " --json 9999 KorvaVeltrane.Report").exitCode, 2);
}

TEST(Graph, WritesTheTypeGraphAsDotWholeOrBelowOneFolder) {
    const hosttest::RunResult whole = RunDeployhost("graph" + Plugins());
    ASSERT_EQ(whole.exitCode, 0);
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the digraph header.
    EXPECT_EQ(whole.out.rfind("digraph object_types {", 0), 0u) << whole.out.substr(0, 200);
    EXPECT_NE(whole.out.find("\"KorvaVeltrane.Folder\" -> \"KorvaVeltrane.Report\";"), std::string::npos);
    EXPECT_NE(whole.out.find("\"root folder 19\" -> \"KorvaVeltrane.User\" [style=dashed];"), std::string::npos);

    const hosttest::RunResult belowPublic = RunDeployhost("graph" + Plugins() + " --folder 23");
    ASSERT_EQ(belowPublic.exitCode, 0);
    EXPECT_NE(belowPublic.out.find("\"KorvaVeltrane.Folder\" -> \"KorvaVeltrane.Report\";"), std::string::npos);
    // Below folder 23 the type bound to root folder 19 must be absent everywhere, its dashed edge
    // included.
    EXPECT_EQ(belowPublic.out.find("KorvaVeltrane.User"), std::string::npos) << "a type that may not be below folder 23";

    // A format other than the default is refused with exit code 2.
    EXPECT_EQ(RunDeployhost("graph" + Plugins() + " --format png").exitCode, 2);
}

}  // namespace
