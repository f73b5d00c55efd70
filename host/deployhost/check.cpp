/*
 * Runs a start-up against a scratch copy of the repository while collecting reports. It then turns
 * the reports into per-file problem lists and the snapshots into a change list, printed as text or
 * JSON. RunCheckCommand drives the order: snapshot, start, terminate, snapshot again, then
 * attribute the reports with a ReportAttributor built over every object seen. AsProblem decides
 * which reports count, with ClassifyTrace grading traces by their wording. GroupProblems files the
 * problems under descriptor files, and AddToGroup folds repeats. The exit status depends only on
 * errors and warnings.
 */
#include "check.h"

#include "attribution.h"
#include "descriptorscan.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>

namespace deployhost {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "line: 7, col: 1" as the XML parser reports a position.
void FindPosition(CheckReport& report) {
    static const std::regex position(R"(\bline:?\s*(\d+),\s*col(?:umn)?:?\s*(\d+))", std::regex::icase);
    std::smatch match;
    if (std::regex_search(report.message, match, position)) {
        report.line = std::stoi(match[1].str());
        report.column = std::stoi(match[2].str());
    }
}

std::optional<CheckReport> AsProblem(const ReportEntry& entry, const ReportAttributor& attributor) {
    CheckReport report;
    report.origin = entry.origin;
    report.condition = entry.condition;
    report.message = entry.message;
    switch (entry.source) {
    // Assertions, events and start-up failures are always kept as problems; only traces are
    // filtered.
    case ReportEntry::Source::Assertion:
        report.source = "assertion";
        break;
    case ReportEntry::Source::Event:
        report.source = "event";
        break;
    case ReportEntry::Source::Startup:
        report.source = "startup";
        break;
    case ReportEntry::Source::Trace:
        report.source = "trace";
        // The trace is classified on its masked wording. A trace without a failure word yields no
        // problem.
        if (auto severity = ClassifyTrace(entry.level, attributor.WithoutNames(entry.message)))
            report.severity = *severity;
        else
            return std::nullopt;
        break;
    }
    FindPosition(report);
    return report;
}

// Adds a report to its file's list. A report that only repeats (part of) an
// earlier one adds nothing; one that says all an earlier one said and more
// takes its place.
void AddToGroup(std::vector<CheckReport>& group, CheckReport report) {
    // Example: with "file x failed to load" in the group, "failed to load" is dropped and "file x
    // failed to load: bad tag" replaces it. Only the first earlier report that matches is
    // considered.
    for (CheckReport& other : group) {
        if (other.message.find(report.message) != std::string::npos)
            return;
        if (report.message.find(other.message) != std::string::npos) {
            other = std::move(report);
            return;
        }
    }
    group.push_back(std::move(report));
}

// ---- changes -------------------------------------------------------------------------

struct ChangeContext {
    std::map<std::string, std::string> fileByCuid;
    // Empty when no descriptor file defines the object's CUID. It becomes null in JSON and is left
    // out of the text listing.
    std::string FileOf(const CInfoObject& object) const {
        auto it = fileByCuid.find(object.GetCUID().ToUtf8());
        return it == fileByCuid.end() ? std::string() : it->second;
    }
};

json ObjectChangeJson(const ObjectChange& change, const ChangeContext& context, bool withProperties) {
    const CInfoObject& object = *change.object;
    std::string file = context.FileOf(object);
    json out = {{"id", object.GetId()},
                {"cuid", CuidJson(object.GetCUID())},
                {"name", object.GetName().ToUtf8()},
                {"type", object.GetType()},
                {"file", file.empty() ? json(nullptr) : json(file)}};
    if (withProperties)
        out["properties"] = change.properties;
    return out;
}

// With plugins set, only plugin objects are listed, so each plugin list is a subset of its object
// list.
json ChangeListJson(const std::vector<ObjectChange>& changes, const ChangeContext& context, bool plugins, bool withProperties) {
    json out = json::array();
    for (const auto& change : changes)
        if (!plugins || change.object->IsPluginObject())
            out.push_back(ObjectChangeJson(change, context, withProperties));
    return out;
}

json ChangesJson(const RepositoryChanges& changes, const ChangeContext& context) {
    // The plugin lists reuse created and updated, so a new plugin appears in both objectsCreated
    // and pluginsNew.
    return {{"objectsCreated", ChangeListJson(changes.created, context, false, false)},
            {"objectsUpdated", ChangeListJson(changes.updated, context, false, true)},
            {"objectsDeleted", ChangeListJson(changes.deleted, context, false, false)},
            {"objectsCreatedAndDeleted", ChangeListJson(changes.transient, context, false, false)},
            {"pluginsNew", ChangeListJson(changes.created, context, true, false)},
            {"pluginsRewritten", ChangeListJson(changes.updated, context, true, true)}};
}

const char* SeverityName(CheckReport::Severity severity) {
    switch (severity) {
    case CheckReport::Severity::Error:
        return "error";
    case CheckReport::Severity::Warning:
        return "warning";
    case CheckReport::Severity::Note:
        return "note";
    }
    // Reached only for a value outside the three enumerators.
    return "error";
}

// A missing position becomes JSON null rather than 0.
json ReportJson(const CheckReport& report) {
    json out = {{"severity", SeverityName(report.severity)},
                {"source", report.source},
                {"origin", report.origin},
                {"condition", report.condition},
                {"message", report.message},
                {"line", report.line ? json(*report.line) : json(nullptr)},
                {"column", report.column ? json(*report.column) : json(nullptr)}};
    return out;
}

// ---- text ---------------------------------------------------------------------------------

// Several lines of one report on one line of the listing.
std::string OneLine(const std::string& text) {
    // Example: "a\n  \nb" becomes "a / b". Lines of only spaces, tabs or carriage returns are
    // dropped.
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        out += (out.empty() ? "" : " / ") + line;
    }
    return out;
}

void PrintChangeList(std::ostream& out, const char* title, const std::vector<ObjectChange>& changes, const ChangeContext& context,
                     bool plugins) {
    std::vector<const ObjectChange*> shown;
    for (const auto& change : changes)
        if (!plugins || change.object->IsPluginObject())
            shown.push_back(&change);
    // The count shown is taken after the plugin filter.
    out << "  " << title << ": " << shown.size() << '\n';
    for (const ObjectChange* change : shown) {
        const CInfoObject& object = *change->object;
        out << "    " << object.GetId() << "  " << object.GetName().ToUtf8() << "  (type " << object.GetType() << ", "
            << object.GetCUID().ToUtf8() << ")";
        if (std::string file = context.FileOf(object); !file.empty())
            out << "  from " << file;
        if (!change->properties.empty()) {
            out << "\n        changes:";
            for (const auto& name : change->properties)
                out << ' ' << name;
        }
        out << '\n';
    }
}

struct Tally {
    size_t errors, warnings, notes;
};

void PrintText(std::ostream& out, const std::vector<CheckFileGroup>& groups, Tally tally, const RepositoryChanges& changes,
               const ChangeContext& context, const SessionOptions& options) {
    // Notes are shown after the summary but never turn it into a problem count.
    out << "check: "
        << (tally.errors + tally.warnings == 0 ? std::string("no problems found")
                                               : std::to_string(tally.errors) + " error(s), " + std::to_string(tally.warnings) +
                                                     " warning(s)")
        << (tally.notes ? ", " + std::to_string(tally.notes) + " note(s)" : std::string())
        << "\n  plugin directory: " << options.pluginDirectory << "\n  deployed onto:    "
        << (options.repositoryFile.empty() ? "an empty repository in memory"
                                           : "a copy of " + options.repositoryFile + " in memory (the file is not changed)")
        << "\n\n";
    for (const auto& group : groups) {
        out << (group.file.empty() ? "(not tied to a descriptor file)" : group.file) << '\n';
        for (const auto& report : group.reports) {
            out << "  " << std::left << std::setw(9) << SeverityName(report.severity) << std::right;
            // A line without a column prints column 0.
            if (report.line)
                out << "line " << *report.line << ", column " << report.column.value_or(0) << ": ";
            out << OneLine(report.message) << "  [" << report.source << " " << report.origin << "]\n";
        }
    }
    if (!groups.empty())
        out << '\n';
    out << "What the deployment would change:\n";
    PrintChangeList(out, "objects created", changes.created, context, false);
    PrintChangeList(out, "objects updated", changes.updated, context, false);
    PrintChangeList(out, "objects deleted", changes.deleted, context, false);
    PrintChangeList(out, "objects created and deleted again", changes.transient, context, false);
    PrintChangeList(out, "plugins new", changes.created, context, true);
    PrintChangeList(out, "plugins rewritten", changes.updated, context, true);
}

}  // namespace

// Note phrases are tested first, so a trace containing one is a note even if it also contains a
// failure word such as "could not". Otherwise a failure word, matched as a substring of the
// lowered text, is required, and comparing the level with ReportTraceLevel picks warning or error.
std::optional<CheckReport::Severity> ClassifyTrace(int level, const std::string& wording) {
    // Failure words among traces that otherwise tell what the start-up did.
    static const char* const failures[] = {"error",     "fail",       "could not",       "cannot",  "can't",   "not found",
                                           "unknown",   "invalid",    "missing",         "skipping", "will be deleted",
                                           "exception", "warning",    "unable",          "no such", "refused", "not valid",
                                           "doesn't exist", "not supported", "ignored"};
    // Failure-worded traces that are ordinary answers or hints.
    static const char* const notes[] = {
        "could not get set of rights for role id",  // a rights query for a role the plugin does not define
        "using legacy si_value property",           // a role named by its legacy number instead of its CUID
    };
    const std::string lower = Lower(wording);
    auto contains = [&lower](const char* part) { return lower.find(part) != std::string::npos; };
    if (std::any_of(std::begin(notes), std::end(notes), contains))
        return CheckReport::Severity::Note;
    if (!std::any_of(std::begin(failures), std::end(failures), contains))
        return std::nullopt;
    return level >= ReportTraceLevel ? CheckReport::Severity::Warning : CheckReport::Severity::Error;
}

std::vector<CheckFileGroup> GroupProblems(const std::vector<ReportEntry>& reports, ReportAttributor& attributor,
                                          const std::vector<std::string>& fileOrder) {
    std::map<std::string, std::vector<CheckReport>> byFile;
    for (const ReportEntry& entry : reports) {
        // AsProblem runs before FileFor, so only problems reach the attributor, and a dropped
        // trace never uses up a refused-extension slot.
        std::optional<CheckReport> problem = AsProblem(entry, attributor);
        if (problem)
            AddToGroup(byFile[attributor.FileFor(entry.condition + "\n" + entry.message)], std::move(*problem));
    }
    std::vector<CheckFileGroup> groups;
    // Groups follow the scan order of the files, and reports tied to no file come last. A key that
    // is neither empty nor in fileOrder is not returned.
    for (const std::string& file : fileOrder)
        if (auto it = byFile.find(file); it != byFile.end())
            groups.push_back({file, std::move(it->second)});
    if (auto general = byFile.find(std::string()); general != byFile.end())
        groups.push_back({std::string(), std::move(general->second)});
    return groups;
}

int RunCheckCommand(const SessionOptions& sessionOptions, const OutputOptions& output) {
    SessionOptions options = sessionOptions;
    // These are forced whatever the caller asked: the run works on a copy and keeps its reports.
    options.scratchCopy = true;
    options.reports.collectReports = true;
    const std::vector<DescriptorFile> files = ScanDescriptorFiles(options.pluginDirectory);

    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(options);
    } catch (const std::exception& e) {
        return SetupFailure("check", e, output);
    }
    host::ObjectStore& store = session->Host().Store();
    // Taken before Start, so the repository as loaded is the baseline.
    const RepositorySnapshot before = TakeSnapshot(store, session->ObjectsBefore());
    session->Start();
    session->Terminate();

    std::map<OBJECT_ID, ConstInfoObjectPtr> afterObjects;
    for (ConstInfoObjectPtr& object : store.AllObjects())
        afterObjects.emplace_hint(afterObjects.end(), object->GetId(), std::move(object));
    const RepositorySnapshot after = TakeSnapshot(store, afterObjects);
    const host::WriteLog log = session->Host().Objects().Log();
    const RepositoryChanges changes = CompareRepositories(before, after, log);

    // Merges before, every last write and after, with later sources winning. A report naming by id
    // an object created and deleted again can then still be tied to a file.
    std::map<OBJECT_ID, ConstInfoObjectPtr> known = before.objects;
    for (const auto& [id, object] : log.lastWritten)
        known[id] = object;
    for (const auto& [id, object] : afterObjects)
        known[id] = object;
    ReportAttributor attributor(files, known);
    std::vector<ReportEntry> reports = session->Reports().Reports();
    // A failed start is added as one more start-up report, so it is grouped and counted like the
    // rest.
    if (const auto& failure = session->Failure())
        reports.push_back({ReportEntry::Source::Startup, 0, failure->step, {}, failure->message});
    std::vector<std::string> fileOrder;
    ChangeContext context;
    for (const auto& file : files) {
        fileOrder.push_back(file.name);
        if (!file.cuid.empty())
            context.fileByCuid.emplace(file.cuid, file.name);
    }
    const std::vector<CheckFileGroup> groups = GroupProblems(reports, attributor, fileOrder);

    size_t errors = 0, warnings = 0, notes = 0;
    // Counting happens after AddToGroup has folded repeats, so a repeated report counts once.
    for (const auto& group : groups)
        for (const auto& report : group.reports)
            ++(report.severity == CheckReport::Severity::Error     ? errors
               : report.severity == CheckReport::Severity::Warning ? warnings
                                                                   : notes);
    const bool clean = errors + warnings == 0;

    if (output.json) {
        json groupsJson = json::array();
        for (const auto& group : groups) {
            json list = json::array();
            for (const auto& report : group.reports)
                list.push_back(ReportJson(report));
            // Reports tied to no file appear with file null.
            groupsJson.push_back({{"file", group.file.empty() ? json(nullptr) : json(group.file)}, {"reports", std::move(list)}});
        }
        json document = {{"command", "check"},
                         {"status", clean ? "ok" : "problems"},
                         {"pluginDirectory", options.pluginDirectory},
                         {"repository", options.repositoryFile.empty() ? json(nullptr) : json(options.repositoryFile)},
                         {"errors", errors},
                         {"warnings", warnings},
                         {"notes", notes},
                         {"files", std::move(groupsJson)},
                         {"changes", ChangesJson(changes, context)},
                         {"steps", StepsJson(session->Steps())}};
        // The error field is present only when the session recorded a failure.
        if (session->Failure())
            document["error"] = FailureJson(*session->Failure());
        PrintJson(document);
    } else {
        PrintText(std::cout, groups, {errors, warnings, notes}, changes, context, options);
    }
    // Notes alone still exit with Ok.
    return clean ? ExitCodes::Ok : ExitCodes::Failed;
}

}  // namespace deployhost
