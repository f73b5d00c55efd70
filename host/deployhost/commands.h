// The commands of deployhost. Each prints its output (one JSON document on
// stdout with --json) and returns the process exit code.
#pragma once

#include "selection.h"

#include "jsonshapes.h"
#include "session.h"

#include <string>
#include <vector>

namespace deployhost {

namespace ExitCodes {
constexpr int Ok = 0;
constexpr int Failed = 1;      // Init failed, a start-up step threw, the repository cannot be opened
constexpr int Usage = 2;       // bad command line, bad input file named on it
constexpr int QueryError = 3;  // the queried operation raised ISubsystem::Error
}  // namespace ExitCodes

struct OutputOptions {
    bool json = false;
    bool dump = false;
    bool verbose = false;  // (deploy, text) every assertion report, not only the first ones
    bool strict = false;   // (deploy) an assertion report makes the exit code 1
};

// The shape of the JSON documents (docs/cli.md); raised when a field changes
// meaning or goes, not when one is added.
constexpr int JsonFormatVersion = 1;

// Shared by the commands: the document, with "formatVersion" first.
void PrintJson(const json& document);
// Errors met before the module runs: an unopenable repository is a failure
// (exit 1); a report or resource file that cannot be used is a usage error.
int SetupFailure(const char* command, const std::exception& e, const OutputOptions& output);
json FailureJson(const StartupFailure& failure);
json StepsJson(const std::vector<StepResult>& steps);

int RunDeployCommand(const SessionOptions& session, const OutputOptions& output);
int RunDumpCommand(const std::string& repositoryFile, const ObjectSelection& selection, const OutputOptions& output);
// Checks a repository file (SQLite's integrity check and the checksum of every
// row) without changing it: exit 0 when nothing is damaged, 1 otherwise.
int RunVerifyCommand(const std::string& repositoryFile, const OutputOptions& output);
// Compares two repository files object by object (matched by CUID): exit 0
// when they hold the same, 1 when they differ, 2 when one cannot be read.
int RunDiffCommand(const std::string& fileA, const std::string& fileB, const OutputOptions& output);
int RunCheckCommand(const SessionOptions& session, const OutputOptions& output);
// `words` is the operation followed by its arguments.
int RunQueryCommand(const SessionOptions& session, const std::vector<std::string>& words, const OutputOptions& output);

}  // namespace deployhost
