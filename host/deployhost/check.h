// deployhost check: the plugin author's lint.
//
// Deploys the plugin directory onto a copy of the repository in memory (or an
// empty repository), so that the repository file is only read, and then lists
// every problem the start-up reported, grouped by the descriptor file it is
// about, followed by what the deployment would change. Problems are the
// assertion reports and event-log entries (errors), and the traces of level 0
// (errors) and level 2 (warnings) that report a failure; the other traces of
// these levels tell what the start-up did ("Creating default object: ...")
// and are not listed. A few failure-worded traces are ordinary answers (a
// rights query for a role a plugin does not define) or hints; they are notes.
#pragma once

#include "attribution.h"
#include "changes.h"
#include "commands.h"
#include "reports.h"

#include <optional>
#include <string>
#include <vector>

namespace deployhost {

struct CheckReport {
    // Notes tell of something the format allows but an author may want to know
    // (a role named by its legacy number); they do not make the check fail.
    enum class Severity { Error, Warning, Note };
    Severity severity = Severity::Error;
    std::string source;  // "assertion", "trace", "event", "startup"
    std::string origin;  // where in the module (source file and line)
    std::string condition;
    std::string message;
    std::optional<int> line, column;  // in the descriptor file, where the report gives them
};

struct CheckFileGroup {
    std::string file;  // empty: not tied to a descriptor file
    std::vector<CheckReport> reports;
};

// Which of the run's reports are problems, grouped by file (in the module's
// reading order of the files, reports in the order they were made; the group
// without a file last). Repeats within a file are dropped.
std::vector<CheckFileGroup> GroupProblems(const std::vector<ReportEntry>& reports, ReportAttributor& attributor,
                                          const std::vector<std::string>& fileOrder);

// What a trace of level 0 or 2 reports: a failure (Error; Warning at level 2),
// something worth a note, or progress (nullopt). `wording` is the message
// without the names it carries (ReportAttributor::WithoutNames).
std::optional<CheckReport::Severity> ClassifyTrace(int level, const std::string& wording);

}  // namespace deployhost
