// deploy's text summary lists the assertion reports (the first ten, or all
// with -v), and --strict turns any report into exit code 1.
#include "hosttest_process.h"
#include "hosttest_tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using hosttest::Quoted;
using hosttest::RunDeployhost;

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(DeployReports, TheTextSummaryListsTheReportsAndStrictFailsOnThem) {
    hosttest::TempDir dir;
    // Twelve default-object files with an invalid CUID: one report each.
    for (int i = 0; i < 12; ++i)
        std::ofstream(dir / ("bad" + std::to_string(i) + "_dfo.xml"))
            << "<?xml version=\"1.0\"?>\n<plugin version=\"1\"><propertybag name=\"X\" type=\"Infoobject\">"
               "<property name=\"SI_CUID\" type=\"String\">bad</property></propertybag></plugin>\n";
    const std::string deploy = "deploy --plugins " + Quoted(dir.Path());
    const std::string report = "Invalid CUID found reading XML file: ";
    struct Case {
        std::string options;
        int exitCode;
        size_t listed;
        bool more;
    };
    for (const Case& c : {Case{"", 0, 10, true}, Case{" -v", 0, 12, false}, Case{" --strict", 1, 10, true}}) {
        const hosttest::RunResult run = RunDeployhost(deploy + c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.options << "\n" << run.out;
        EXPECT_EQ(Count(run.out, report), c.listed) << c.options << "\n" << run.out;
        EXPECT_EQ(run.out.find("... and 2 more") != std::string::npos, c.more) << c.options << "\n" << run.out;
    }
    EXPECT_EQ(RunDeployhost(deploy + " --strict --json").exitCode, 1);
}

}  // namespace
