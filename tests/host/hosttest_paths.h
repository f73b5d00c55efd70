// Where the build put its outputs: DEPLOY_BINARY_DIR when the test runner sets
// it, else the build directory above this test program (build/tests/host_tests).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace hosttest {

inline std::string BuildDirectory() {
    if (const char* fromEnvironment = std::getenv("DEPLOY_BINARY_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().parent_path().string();
}

inline std::string BuildPath(const std::string& relative) {
    return BuildDirectory() + "/" + relative;
}

}  // namespace hosttest
