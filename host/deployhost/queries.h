// The query command's dispatch table: every query operation of
// IDeploymentSubsystem by its interface name, with its parameters parsed from
// text and its answer turned into JSON.
#pragma once

#include "DeploymentSubsystem.h"
#include "host.h"
#include "reports.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace deployhost {

// A query named or called wrongly on the command line (exit code 2).
class QueryUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct QueryAnswer {
    nlohmann::ordered_json arguments;  // the parsed arguments, numbers as numbers
    nlohmann::ordered_json result;
};

// Whether the operation's answer is lines of text (DumpObjectTypeGraph), which
// the text form prints as they are.
bool QueryAnswersInLines(const std::string& operation);
// The operation names, in the interface's order.
std::vector<std::string> QueryOperationNames();
// "GetPluginInfo PLATFORM TYPE BYPASS" and so on, one line per operation.
std::string QueryUsageText();

// Parses the arguments (throws QueryUsageError), then calls the operation;
// errors of the module (ISubsystem::Error) pass on to the caller.
QueryAnswer RunQuery(const std::string& operation, const std::vector<std::string>& arguments, IDeploymentSubsystem& module,
                     host::Host& host, ReportSinks& reports);
// The parsed arguments alone, for reporting an error of the call.
nlohmann::ordered_json ParseQueryArguments(const std::string& operation, const std::vector<std::string>& arguments);

}  // namespace deployhost
