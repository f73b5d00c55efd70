// `cmake --install` into a prefix of choice gives a tree that works on its own:
// the installed deployhost finds the installed module and framework library
// through relative run paths (never the build directory), deploys the
// installed example, and a host program builds against the installed
// framework with pkg-config and with find_package.
#include "hosttest_paths.h"
#include "hosttest_process.h"
#include "hosttest_tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using hosttest::Quoted;

// status stays at -1 unless pclose sets it, so a command that could not be started reads as a
// failure. text gathers stdout and stderr together.
struct Output {
    int status = -1;
    std::string text;
};

// Runs the command through the shell with stderr merged into stdout. It reads the pipe to end of
// file in 4096-byte chunks and only then calls pclose. status is pclose's raw wait status, so 0
// means the command exited with 0.
Output Shell(const std::string& command) {
    Output output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.text.append(buffer.data(), n);
    output.status = pclose(pipe);
    return output;
}

// A host program that uses the framework: a property bag in and out of its text form.
constexpr const char* kConsumer = R"(#include "propbag/wireobject.h"
#include <iostream>
int main() {
    CWireObject::InitializeStaticPropertyMap();
    CWireObject bag;
    bag.SetPropString(u"SI_NAME", u"installed");
    CWireObject back;
    back.LoadURLA(bag.MakeURLA());
    SWCharString name;
    back.GetPropString(u"SI_NAME", name);
    std::cout << name.ToUtf8() << std::endl;
}
)";

// One installation serves every test in the suite. SetUpTestSuite installs the build tree into a
// new temporary prefix once, and TearDownTestSuite deletes that directory.
class Installation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // prefix is a static raw pointer because suite setup and teardown are static.
        // TearDownTestSuite deletes it and sets it back to null.
        prefix = new hosttest::TempDir();
        const Output install = Shell("cmake --install " + Quoted(hosttest::BuildDirectory()) + " --prefix " + Quoted(prefix->Path()));
        // The message carries the install output, so a failing install shows why it failed.
        ASSERT_EQ(install.status, 0) << install.text;
    }
    static void TearDownTestSuite() {
        delete prefix;
        prefix = nullptr;
    }
    // Builds the absolute path of a file under the installed prefix. It only works between suite
    // setup and teardown, while prefix is set.
    static std::string At(const std::string& relative) { return (fs::path(prefix->Path()) / relative).string(); }

    static hosttest::TempDir* prefix;
};
// Out-of-class definition of the static member; it is null until suite setup runs.
hosttest::TempDir* Installation::prefix = nullptr;

TEST_F(Installation, TheInstalledProgramRunsFromItsOwnTree) {
    // Each expected file is checked on its own, with its relative path in the message, so one
    // missing file does not hide the others.
    for (const char* file : {"bin/deployhost", "lib/deployment/libdeployment.so", "lib/deployment/libframework.so",
                             "include/deployment/servers/cpp/viv/include/DeploymentSubsystem.h",
                             "lib/cmake/DeployFramework/DeployFrameworkConfig.cmake", "lib/pkgconfig/deployframework.pc",
                             "share/man/man1/deployhost.1", "share/bash-completion/completions/deployhost",
                             "share/deployment/plugins/folder_pin.xml"})
        EXPECT_TRUE(fs::exists(At(file))) << file;

    // readelf -d prints the dynamic section, including run paths, for the program and the module.
    // Their output must contain $ORIGIN-relative entries and must not mention the build directory
    // anywhere.
    const Output dynamic = Shell("readelf -d " + Quoted(At("bin/deployhost")) + " " + Quoted(At("lib/deployment/libdeployment.so")));
    EXPECT_NE(dynamic.text.find("$ORIGIN"), std::string::npos) << dynamic.text;
    EXPECT_EQ(dynamic.text.find(hosttest::BuildDirectory()), std::string::npos) << "a run path names the build tree";

    // --version must name the module version together with the module file it loaded, and that
    // file must be the one under the prefix.
    const Output version = Shell(Quoted(At("bin/deployhost")) + " --version");
    EXPECT_EQ(version.status, 0) << version.text;
    EXPECT_NE(version.text.find("module 0.1 (" + At("lib/deployment/libdeployment.so") + ")"), std::string::npos)
        << version.text;

    // Deploys the installed example plugins. The whole output is parsed as JSON below, and Shell
    // merges stderr into it, so anything written to stderr breaks the parse. On failure the
    // message shows at most 2000 characters.
    const Output deploy = Shell(Quoted(At("bin/deployhost")) + " deploy --plugins " + Quoted(At("share/deployment/plugins")) + " --json");
    ASSERT_EQ(deploy.status, 0) << deploy.text.substr(0, 2000);
    const nlohmann::json summary = nlohmann::json::parse(deploy.text);
    EXPECT_EQ(summary["status"], "ok");
    // The reported module path must be the installed one, and the summary must count more than 20
    // plugins.
    EXPECT_EQ(summary["module"], At("lib/deployment/libdeployment.so"));
    EXPECT_GT(summary["plugins"]["total"].get<int>(), 20);
}

// Drives the installed completion function the way bash would. COMP_WORDS holds the words typed so
// far, and COMP_CWORD holds the index of the word being completed. _deployhost fills COMPREPLY,
// and echo prints it space-separated with a trailing newline.
TEST_F(Installation, BashCompletesCommandsOptionsAndQueryOperations) {
    auto complete = [](const std::string& words, int current) {
        const std::string script = "source " + Quoted(At("share/bash-completion/completions/deployhost")) +
                                   "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(current) +
                                   "; _deployhost; echo \"${COMPREPLY[*]}\"";
        return Shell("bash -c " + Quoted(script)).text;
    };
    const std::string program = Quoted(At("bin/deployhost"));
    // Example: the words "deployhost qu" with index 1 complete word 1, "qu", to "query".
    EXPECT_EQ(complete(program + " qu", 1), "query\n");
    EXPECT_EQ(complete(program + " deploy --st", 2), "--strict\n");
    EXPECT_EQ(complete(program + " query GetTypeBy", 2), "GetTypeByProgId GetTypeByKind\n");
}

// Writes kConsumer to a file and builds it twice: once with flags from the installed .pc file, and
// once through find_package with the prefix as CMAKE_PREFIX_PATH. Each binary must run and print
// "installed", the name that came back after the bag's round trip through MakeURLA and LoadURLA.
TEST_F(Installation, AHostProgramBuildsAgainstTheInstalledFramework) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GTEST_SKIP returns from the test body, so in sanitizer builds the builds below never run.
    GTEST_SKIP() << "the installed framework of a sanitizer build needs the sanitizer's runtime to link";
#endif
    hosttest::TempDir work;
    std::ofstream(work / "main.cpp") << kConsumer;

    // PKG_CONFIG_PATH is set only for the pkg-config run inside $(...), which the shell expands
    // before c++ starts. The && chain stops at the first step that fails, and that step's status
    // is the one the test sees.
    const Output viaPkgConfig =
        Shell("cd " + Quoted(work.Path()) + " && c++ -std=c++20 main.cpp -o by-pkg-config $(PKG_CONFIG_PATH=" + Quoted(At("lib/pkgconfig")) +
            " pkg-config --cflags --libs deployframework) && ./by-pkg-config");
    EXPECT_EQ(viaPkgConfig.status, 0) << viaPkgConfig.text;
    EXPECT_NE(viaPkgConfig.text.find("installed"), std::string::npos) << viaPkgConfig.text;

    std::ofstream(work / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\nproject(consumer CXX)\n"
                                               "set(CMAKE_CXX_STANDARD 20)\nfind_package(DeployFramework REQUIRED)\n"
                                               "add_executable(consumer main.cpp)\n"
                                               "target_link_libraries(consumer PRIVATE DeployFramework::framework)\n";
    // Configure and build output go to /dev/null, so text holds only what the consumer prints, or
    // the error of the step that failed. The -G Ninja option needs ninja installed.
    const Output viaCMake = Shell("cd " + Quoted(work.Path()) + " && cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH=" + Quoted(prefix->Path()) +
                                " > /dev/null && cmake --build build > /dev/null && build/consumer");
    EXPECT_EQ(viaCMake.status, 0) << viaCMake.text;
    EXPECT_NE(viaCMake.text.find("installed"), std::string::npos) << viaCMake.text;
}

}  // namespace
