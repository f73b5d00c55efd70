// deployhost run as a program from the tests: its exit, its stdout and,
// when asked, its stderr.
#pragma once

#include "hosttest_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace hosttest {

struct RunResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out;    // stdout (and stderr with RunOptions::keepStderr)
};

struct RunOptions {
    std::string environment;  // "NAME=value ..." put before the command
    bool keepStderr = false;  // else stderr is dropped
    int timeoutSeconds = 0;   // > 0: killed (exit code 137) when it runs longer
    // > 0: no file may grow beyond this many bytes; a write past it fails as on
    // a full disk (the signal that would end the process is ignored).
    long fileSizeLimit = 0;
    // > 0: the process may map at most this many bytes; an allocation past it
    // fails. Ignored in sanitizer builds, which map far more than they use.
    long addressSpaceLimit = 0;
};

inline std::string DeployhostPath() {
    return BuildPath("host/deployhost");
}

// Single quotes for the shell.
inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs deployhost with the arguments (already shell-quoted where needed).
inline RunResult RunDeployhost(const std::string& arguments, const RunOptions& options = {}) {
    RunResult result;
    // exec: the shell becomes deployhost, so a signal that ends it is seen here.
    const std::string timeout = options.timeoutSeconds > 0 ? "timeout -s KILL " + std::to_string(options.timeoutSeconds) + " " : "";
    std::string limits;
    if (options.fileSizeLimit > 0)
        limits += " --fsize=" + std::to_string(options.fileSizeLimit);
#ifndef __SANITIZE_ADDRESS__
    if (options.addressSpaceLimit > 0)
        limits += " --as=" + std::to_string(options.addressSpaceLimit);
#endif
    const std::string sizeLimit = limits.empty() ? "" : "prlimit" + limits + " ";
    std::string command = (options.environment.empty() ? "" : "export " + options.environment + "; ") +
                          (options.fileSizeLimit > 0 ? "trap '' XFSZ; " : "") + "exec " + timeout + sizeLimit + DeployhostPath() +
                          " " + arguments + (options.keepStderr ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    int status = pclose(pipe);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// The program's stdout as one JSON document; a test failure (and an empty object) otherwise.
inline nlohmann::json ParseOrFail(const RunResult& run) {
    try {
        return nlohmann::json::parse(run.out);
    } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "not one JSON document (" << e.what() << "):\n" << run.out.substr(0, 2000);
        return nlohmann::json::object();
    }
}

}  // namespace hosttest
