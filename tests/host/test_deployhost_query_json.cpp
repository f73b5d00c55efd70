// Every query operation, called with --json on the shipped directory, prints
// exactly one JSON document (an answer or the module's error), and nothing
// before or after it. The operations and their parameters are read from
// `deployhost query --help`, so an operation added later is covered too.
#include "hosttest_paths.h"
#include "hosttest_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hosttest::Quoted;
using hosttest::RunDeployhost;
using nlohmann::json;

// A value of each kind of parameter that names something in the shipped directory.
const std::map<std::string, std::string> kSampleArguments = {
    {"PLATFORM", "-1"}, {"CATEGORY", "0"}, {"TYPE", "1"}, {"BYPASS_CACHE", "false"},
    {"PROGID", "KorvaVeltrane.Folder"}, {"KIND", "Folder"}, {"CUID", "ASHnC0S_Pw5LhKFbZ.iA_j4"},
    {"NAME", "'Mail delivery'"}, {"OBJECT", "23"}, {"ROLE", "3"}, {"ACCESS_CODE", "1"},
    {"BAG_TEXT", "3:"}, {"FLAG", "false"},
};

TEST(QueryJson, EveryOperationPrintsOneJsonDocument) {
    const hosttest::RunResult help = RunDeployhost("query --help");
    std::istringstream lines(help.out.substr(help.out.find("Operations and their arguments:")));
    std::string line;
    std::getline(lines, line);
    int operations = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string operation, parameter, arguments;
        if (!(words >> operation)) continue;
        while (words >> parameter) {
            ASSERT_TRUE(kSampleArguments.count(parameter)) << "no sample for " << parameter << " of " << operation;
            arguments += " " + kSampleArguments.at(parameter);
        }
        ++operations;
        const hosttest::RunResult run = RunDeployhost("query --plugins " + Quoted(hosttest::ShippedPluginDirectory()) +
                                                      " --json " + operation + arguments);
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << operation << " exited " << run.exitCode << ":\n" << run.out;
        try {
            const json document = json::parse(run.out);
            EXPECT_EQ(document["operation"], operation);
            EXPECT_TRUE(document.contains("result") || document.contains("error")) << operation << ": " << run.out;
        } catch (const json::exception& e) {
            ADD_FAILURE() << operation << " printed no single JSON document (" << e.what() << "):\n" << run.out.substr(0, 500);
        }
    }
    EXPECT_GT(operations, 30);
}

}  // namespace
