/*
 * Runs the deploy, dump, verify, diff and query commands and prints each result either as one JSON
 * document through PrintJson or as text on stdout, with diagnostics on stderr. Deploy and query
 * build a Session from the options and call Start in its own try block, so a thrown error becomes
 * a setup failure. They then call Terminate before anything reads the session's counts and
 * reports. Dump, verify and diff open repository files read-only and never start a session.
 * SetupFailure, FailureJson and StepsJson are shared JSON shapes, and every command ends by
 * returning one of the ExitCodes values.
 */
#include "commands.h"

#include "diff.h"
#include "jsonshapes.h"
#include "queries.h"
#include "repository.h"

#include <filesystem>
#include <iomanip>
#include <iostream>

namespace deployhost {

void PrintJson(const json& document) {
    // Every document says which shape it has, so that a script can tell
    // before it reads further.
    json versioned = {{"formatVersion", JsonFormatVersion}};
    // update copies the document's keys over the versioned object, so a "formatVersion" key inside
    // the document would replace the one set here.
    versioned.update(document);
    std::cout << versioned.dump(2) << std::endl;
}

// Errors met before the module runs: an unopenable repository is a failure
// (exit 1); a report or resource file that cannot be used is a usage error.
int SetupFailure(const char* command, const std::exception& e, const OutputOptions& output) {
    // Only a host::StoreError counts as a failure, and any other exception maps to the usage code:
    // a StoreError gives 1 and a std::runtime_error gives 2.
    int code = dynamic_cast<const host::StoreError*>(&e) ? ExitCodes::Failed : ExitCodes::Usage;
    // In JSON mode the error is the whole document on stdout, and nothing goes to stderr.
    if (output.json)
        PrintJson({{"command", command}, {"status", "failed"}, {"error", {{"step", "setup"}, {"message", e.what()}}}});
    else
        std::cerr << "deployhost " << command << ": " << e.what() << '\n';
    return code;
}

json FailureJson(const StartupFailure& failure) {
    json error = {{"step", failure.step}};
    // A structured error has ErrorJson's fields merged next to the step; otherwise only the plain
    // message is kept.
    if (failure.error)
        error.update(ErrorJson(*failure.error));
    else
        error["message"] = failure.message;
    return error;
}

json StepsJson(const std::vector<StepResult>& steps) {
    json out = json::array();
    // Steps keep the session's order, and a step that did not succeed is marked "failed" but still
    // carries its time.
    for (const auto& step : steps)
        out.push_back({{"name", step.name}, {"milliseconds", step.milliseconds}, {"status", step.ok ? "ok" : "failed"}});
    return out;
}

namespace {

json AssertionsJson(const std::vector<AssertRecord>& records) {
    json reports = json::array();
    for (const auto& r : records)
        reports.push_back({{"file", r.file}, {"line", r.line}, {"condition", r.condition}, {"message", r.message}});
    return {{"count", records.size()}, {"reports", std::move(reports)}};
}

json EventsJson(const std::vector<EventRecord>& records) {
    json entries = json::array();
    for (const auto& r : records)
        entries.push_back({{"level", r.level}, {"category", r.category}, {"number", r.number}, {"text", r.text}});
    return {{"count", records.size()}, {"entries", std::move(entries)}};
}

json DeploySummaryJson(Session& session, const SessionOptions& options, const OutputOptions& output) {
    DeploymentCounts c = session.Counts();
    // This reads only what Terminate has left in the session. An empty repository path means the
    // in-memory run and is written as null rather than an empty string.
    json summary = {
        {"command", "deploy"},
        {"status", session.Failure() ? "failed" : "ok"},
        {"module", session.ModulePath()},
        {"pluginDirectory", options.pluginDirectory},
        {"repository", options.repositoryFile.empty() ? json(nullptr) : json(options.repositoryFile)},
        {"serverName", session.Host().GetServerName().ToUtf8()},
        {"steps", StepsJson(session.Steps())},
        {"objects", {{"created", c.objectsCreated}, {"updated", c.objectsUpdated}, {"deleted", c.objectsDeleted},
                     {"createdAndDeleted", c.objectsTransient}, {"total", c.objectsTotal}}},
        {"plugins", {{"new", c.pluginsNew}, {"rewritten", c.pluginsRewritten}, {"unchanged", c.pluginsUnchanged}, {"total", c.pluginsTotal}}},
        {"assertions", AssertionsJson(session.Reports().Assertions())},
        {"events", EventsJson(session.Reports().Events())},
    };
    if (session.Failure())
        summary["error"] = FailureJson(*session.Failure());
    // Recovery is reported only for a repository file whose opening undid an interrupted start-up;
    // an in-memory run has no file and skips it.
    if (const host::SqliteStore* file = session.RepositoryFile(); file && file->InterruptedStartupUndone())
        summary["recovery"] = {{"interruptedStartupUndone", true}, {"objectsRestored", file->RecoveredObjects()}};
    if (output.dump)
        summary["dump"] = RepositoryJson(session.Host().Store(), {});
    return summary;
}

// The first reports (all of them when `all`), each on a line of its own: the
// message, or the condition when there is none, and where it was raised.
void PrintAssertionsText(std::ostream& out, const std::vector<AssertRecord>& records, bool all) {
    // Without -v at most kShown reports are listed. With 25 reports, 10 are printed and a last
    // line says 15 more.
    constexpr size_t kShown = 10;
    const size_t shown = all ? records.size() : std::min(records.size(), kShown);
    for (size_t i = 0; i < shown; ++i) {
        const AssertRecord& r = records[i];
        // Only the file name of the source that raised the report is shown, not its directory.
        out << "    " << (r.message.empty() ? r.condition : r.message) << "  ("
            << std::filesystem::path(r.file).filename().string() << ":" << r.line << ")\n";
    }
    if (shown < records.size())
        out << "    ... and " << records.size() - shown << " more (-v shows them all; --assert-file FILE writes them)\n";
}

void PrintDeploySummaryText(Session& session, const SessionOptions& options, const OutputOptions& output) {
    DeploymentCounts c = session.Counts();
    auto& out = std::cout;
    // The failed step and its message lead the text, before any counts.
    if (const auto& failure = session.Failure())
        out << "deploy: FAILED in " << failure->step << ": " << failure->message << '\n';
    else
        out << "deploy: ok\n";
    out << "  module:            " << session.ModulePath() << '\n'
        << "  plugin directory:  " << options.pluginDirectory << '\n'
        << "  repository:        " << (options.repositoryFile.empty() ? "in memory (dry run)" : options.repositoryFile) << '\n'
        << "  steps:\n";
    for (const auto& step : session.Steps())
        out << "    " << std::left << std::setw(28) << step.name << std::right << std::setw(10) << std::fixed
            << std::setprecision(1) << step.milliseconds << " ms" << (step.ok ? "" : "  FAILED") << '\n';
    if (const host::SqliteStore* file = session.RepositoryFile(); file && file->InterruptedStartupUndone()) {
        out << "  recovery:          the previous start-up on this repository was cut short; ";
        // A RecoveredObjects() of 0 means the undone start-up had left nothing in the file.
        if (file->RecoveredObjects())
            out << "its changes to " << file->RecoveredObjects() << " object(s) were undone before this start-up ran\n";
        else
            out << "the file had kept none of its changes\n";
    }
    out << "  objects:           " << c.objectsCreated << " created, " << c.objectsUpdated << " updated, " << c.objectsDeleted
        << " deleted";
    // Objects created and deleted again in the same start-up are mentioned only when there are
    // some.
    if (c.objectsTransient)
        out << ", " << c.objectsTransient << " created and deleted again";
    out << " (" << c.objectsTotal << " in the repository)\n"
        << "  plugins:           " << c.pluginsNew << " new, " << c.pluginsRewritten << " rewritten, " << c.pluginsUnchanged
        << " unchanged (" << c.pluginsTotal << " in the repository)\n"
        << "  assertion reports: " << session.Reports().Assertions().size() << '\n';
    // output.verbose lifts the ten-report limit.
    PrintAssertionsText(out, session.Reports().Assertions(), output.verbose);
    out << "  event-log entries: " << session.Reports().Events().size() << '\n';
    if (output.dump) {
        out << "repository:\n";
        WriteRepositoryText(out, session.Host().Store(), {});
    }
}

}  // namespace

int RunDeployCommand(const SessionOptions& options, const OutputOptions& output) {
    std::unique_ptr<Session> session;
    try {
        // Any exception from building the session goes through SetupFailure, whose check of the
        // exception type picks exit code 1 or 2.
        session = std::make_unique<Session>(options);
    } catch (const std::exception& e) {
        return SetupFailure("deploy", e, output);
    }
    try {
        // Start's result is not read here. A start-up that fails without throwing is seen through
        // Failure(), which both the summary and the exit code consult.
        session->Start();
    } catch (const std::exception& e) {  // the repository file could not be opened
        return SetupFailure("deploy", e, output);
    }
    // Terminate runs before the summary, so the counts and reports describe the finished run.
    session->Terminate();
    if (output.json)
        PrintJson(DeploySummaryJson(*session, options, output));
    else
        PrintDeploySummaryText(*session, options, output);
    // With strict set, any assertion report fails the run even when no step failed: no failure and
    // 3 reports give 1 under strict and 0 otherwise.
    const bool reported = !session->Reports().Assertions().empty();
    const int code = session->Failure() || (output.strict && reported) ? ExitCodes::Failed : ExitCodes::Ok;
    // This is called last, after the exit code is computed, and nothing is read from the session
    // afterwards.
    session->LeaveObjectsToProcessExit();
    return code;
}

int RunDumpCommand(const std::string& repositoryFile, const ObjectSelection& selection, const OutputOptions& output) {
    std::unique_ptr<host::SqliteStore> store;
    SelectedObjects selected;
    try {
        // The file is opened read-only, so dump never writes to it.
        store = host::SqliteStore::Open(repositoryFile, host::SqliteStore::Access::ReadOnly);
        // Selection runs inside the same try, so an error while selecting is a setup failure too.
        selected = SelectObjects(*store, selection);
    } catch (const std::exception& e) {
        return SetupFailure("dump", e, output);
    }
    // A start-up that has not ended (cut short, or still running) keeps its
    // changes out of the file until it ends; the next deploy undoes what a
    // cut-short one may have left.
    const char* unfinished =
        "the last start-up on this repository has not ended (it was cut short, or is still running); the next deploy "
        "undoes whatever of it the file holds";
    if (output.json) {
        json document = {{"command", "dump"}, {"repository", repositoryFile}};
        // unfinishedStartup is added only when true; when it is absent, it means false.
        if (store->UnfinishedStartup())
            document["unfinishedStartup"] = true;
        if (!selected.missing.empty())
            document["missing"] = selected.missing;
        // RepositoryJson's keys are merged after command and repository, and a key of the same
        // name from it would replace them.
        document.update(RepositoryJson(*store, selected.ids, !selection.Empty()));
        PrintJson(document);
    } else {
        if (store->UnfinishedStartup())
            std::cerr << "deployhost dump: note: " << unfinished << '\n';
        WriteRepositoryText(std::cout, *store, selected.ids, !selection.Empty());
    }
    // Missing selections are named on stderr in both modes. Any of them makes the exit code 1 even
    // though the rest was printed.
    for (const std::string& what : selected.missing)
        std::cerr << "deployhost dump: no object with " << what << " in " << repositoryFile << '\n';
    return selected.missing.empty() ? ExitCodes::Ok : ExitCodes::Failed;
}

int RunVerifyCommand(const std::string& repositoryFile, const OutputOptions& output) {
    host::SqliteStore::Verification found;
    try {
        // Verify opens the file itself; a StoreError from it gives 1 and any other error gives 2.
        found = host::SqliteStore::Verify(repositoryFile);
    } catch (const std::exception& e) {
        return SetupFailure("verify", e, output);
    }
    const char* noChecksums = "its rows carry no checksums (schema version 1): only SQLite's integrity check was run; "
                              "the next deploy adds them";
    if (output.json) {
        json rows = json::array();
        for (const auto& row : found.damagedRows)
            rows.push_back({{"table", row.table}, {"object", row.object}, {"cuid", row.cuid.empty() ? json(nullptr) : json(row.cuid)}});
        json document = {{"command", "verify"},
                         {"repository", repositoryFile},
                         {"status", found.Damaged() ? "damaged" : "ok"},
                         {"schemaVersion", found.schemaVersion},
                         {"rowsCarryChecksums", found.rowsCarryChecksums},
                         {"integrityProblems", found.integrityProblems},
                         {"damagedRows", rows}};
        PrintJson(document);
    } else {
        for (const std::string& problem : found.integrityProblems)
            std::cout << "integrity: " << problem << '\n';
        for (const auto& row : found.damagedRows)
            std::cout << "damaged: a row of table " << row.table << " of object " << row.object
                      << (row.cuid.empty() ? std::string() : " (CUID " + row.cuid + ")") << " does not match its checksum\n";
        if (!found.rowsCarryChecksums)
            std::cout << "note: " << noChecksums << '\n';
        std::cout << "verify: " << (found.Damaged() ? "DAMAGED" : "ok") << " (" << repositoryFile << ")\n";
    }
    // Damaged() decides both the printed verdict and the exit code.
    return found.Damaged() ? ExitCodes::Failed : ExitCodes::Ok;
}

int RunDiffCommand(const std::string& fileA, const std::string& fileB, const OutputOptions& output) {
    std::unique_ptr<host::SqliteStore> a, b;
    try {
        a = host::SqliteStore::Open(fileA, host::SqliteStore::Access::ReadOnly);
        b = host::SqliteStore::Open(fileB, host::SqliteStore::Access::ReadOnly);
    } catch (const std::exception& e) {
        // SetupFailure's own code is discarded, so any open failure returns 2, even a StoreError
        // that gives 1 in the other commands.
        SetupFailure("diff", e, output);
        return ExitCodes::Usage;  // as diff(1): 1 says "they differ", so trouble is 2
    }
    const RepositoryDiff diff = DiffRepositories(*a, *b);
    if (output.json) {
        PrintJson({{"command", "diff"},
                   {"a", fileA},
                   {"b", fileB},
                   {"status", diff.Same() ? "same" : "different"},
                   {"onlyInA", diff.onlyInA},
                   {"onlyInB", diff.onlyInB},
                   {"changed", diff.changed}});
    } else {
        // The two "only in" lists share one printing loop through pointers, labelled by the side
        // that holds them. id is printed as JSON, while cuid and name are read as strings.
        for (const auto& [label, list] : {std::pair{"only in A", &diff.onlyInA}, std::pair{"only in B", &diff.onlyInB}})
            for (const json& object : *list)
                std::cout << label << ": " << object["cuid"].get<std::string>() << " [" << object["id"] << "] "
                          << object["name"].get<std::string>() << '\n';
        for (const json& object : diff.changed) {
            std::cout << "changed: " << object["cuid"].get<std::string>() << " " << object["name"].get<std::string>() << '\n';
            // Each difference prints both sides as compact JSON, so a side that lacks the field
            // shows as null.
            for (const json& difference : object["differences"])
                std::cout << "  " << difference["what"].get<std::string>() << ": " << difference["a"].dump() << " -> "
                          << difference["b"].dump() << '\n';
        }
        std::cout << "diff: ";
        if (diff.Same())
            std::cout << "same\n";
        else
            std::cout << diff.onlyInA.size() << " only in A, " << diff.onlyInB.size() << " only in B, " << diff.changed.size()
                      << " changed\n";
    }
    // As with diff(1), exit 1 means the files differ.
    return diff.Same() ? ExitCodes::Ok : ExitCodes::Failed;
}

int RunQueryCommand(const SessionOptions& options, const std::vector<std::string>& words, const OutputOptions& output) {
    // An empty command line leaves the operation empty, and the usage error then lists the
    // operations.
    const std::string operation = words.empty() ? std::string() : words.front();
    // usageError writes to stderr even in JSON mode, after the JSON document on stdout, and
    // returns 2.
    auto usageError = [&](const std::string& message) {
        if (output.json)
            PrintJson({{"operation", operation}, {"error", {{"step", "usage"}, {"message", message}}}});
        std::cerr << "deployhost query: " << message << '\n';
        return ExitCodes::Usage;
    };
    if (words.empty())
        return usageError("name the operation to call. The operations are:\n" + QueryUsageText());
    std::vector<std::string> arguments(words.begin() + 1, words.end());
    json parsedArguments;
    try {
        // Checked before the start-up, so a typing error costs no deployment.
        parsedArguments = ParseQueryArguments(operation, arguments);
    } catch (const QueryUsageError& e) {
        return usageError(e.what());
    }

    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(options);
    } catch (const std::exception& e) {
        return SetupFailure("query", e, output);
    }
    bool started = false;
    try {
        started = session->Start();
    } catch (const std::exception& e) {  // the repository file could not be opened
        return SetupFailure("query", e, output);
    }
    // A start-up that returns false without throwing is read through Failure(). The session is
    // still terminated before the failure is printed, and no query runs.
    if (!started) {
        session->Terminate();
        const StartupFailure& failure = *session->Failure();
        if (output.json)
            PrintJson({{"operation", operation}, {"arguments", parsedArguments}, {"startupError", FailureJson(failure)}});
        else
            std::cerr << "deployhost query: the start-up failed in " << failure.step << ": " << failure.message << '\n';
        return ExitCodes::Failed;
    }

    int code = ExitCodes::Ok;
    json document = {{"operation", operation}, {"arguments", parsedArguments}};
    try {
        // RunQuery receives the raw argument words; parsedArguments are only echoed back in the
        // output.
        QueryAnswer answer = RunQuery(operation, arguments, session->Module(), session->Host(), session->Reports());
        document["result"] = answer.result;
    } catch (const ISubsystem::Error& e) {
        document["error"] = ErrorJson(e);
        code = ExitCodes::QueryError;
    } catch (const QueryUsageError& e) {
        document["error"] = {{"step", "usage"}, {"message", e.what()}};
        code = ExitCodes::Usage;
    } catch (const std::exception& e) {
        document["error"] = {{"message", e.what()}};
        code = ExitCodes::Failed;
    }
    // Terminate runs on every path that reached the query, before anything is printed.
    session->Terminate();

    if (output.json) {
        PrintJson(document);
    } else if (document.contains("result") && QueryAnswersInLines(operation)) {
        for (const json& line : document["result"])
            std::cout << line.get<std::string>() << '\n';
    } else if (document.contains("result")) {
        std::cout << operation << " " << parsedArguments.dump() << " = " << document["result"].dump(2) << '\n';
    } else {
        // In text mode a failed query reports its error on stderr, not stdout.
        std::cerr << operation << " failed: " << document["error"].dump(2) << '\n';
    }
    return code;
}

}  // namespace deployhost
