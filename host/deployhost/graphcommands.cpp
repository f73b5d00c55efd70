/*
 * Implements the graph and explain commands. Each starts a session through StartSession, asks the
 * loaded module questions through Ask and RunQuery, and turns the answers into Graphviz DOT or an
 * explanation. GraphOf parses the module's type-graph dump into a TypeGraphView, and both commands
 * read it alongside the host's object store. Every path that gets a session calls Terminate on it
 * before printing or returning. An std::invalid_argument from a lookup becomes a usage error.
 * StartSession reports start-up failures itself, so callers only pass its exit code on.
 */
#include "graphcommands.h"

#include "queries.h"
#include "typegraphview.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

namespace deployhost {
namespace {

// A started session, or the exit code of a start-up that did not get there.
struct Started {
    // Null whenever failure holds an error code, so callers test this pointer to decide whether to
    // go on.
    std::unique_ptr<Session> session;
    int failure = ExitCodes::Ok;
};

// Takes the options by value, so forcing scratchCopy here leaves the caller's options unchanged;
// with no repository file there is nothing to copy. The session is returned only when Start
// returns true. A thrown exception and a false Start both end with the session reset and an exit
// code.
Started StartSession(const char* command, SessionOptions options, const OutputOptions& output) {
    options.scratchCopy = !options.repositoryFile.empty();  // only reads the repository
    Started started;
    try {
        started.session = std::make_unique<Session>(options);
        if (started.session->Start())
            return started;
    } catch (const std::exception& e) {
        // SetupFailure reports the exception and chooses the exit code; the half-built session is
        // then dropped.
        started.failure = SetupFailure(command, e, output);
        started.session.reset();
        return started;
    }
    // A false Start still leaves a session to shut down and a recorded failure, whose step and
    // message are printed in JSON or text form.
    started.session->Terminate();
    const StartupFailure& failure = *started.session->Failure();
    if (output.json)
        PrintJson({{"command", command}, {"status", "failed"}, {"error", FailureJson(failure)}});
    else
        std::cerr << "deployhost " << command << ": the start-up failed in " << failure.step << ": " << failure.message << '\n';
    started.session.reset();
    started.failure = ExitCodes::Failed;
    return started;
}

// Runs one named query against the live module, host and reports; only the result part of
// RunQuery's answer is kept.
json Ask(Session& session, const std::string& operation, const std::vector<std::string>& arguments) {
    return RunQuery(operation, arguments, session.Module(), session.Host(), session.Reports()).result;
}

TypeGraphView GraphOf(Session& session) {
    std::vector<std::string> lines;
    // The dump comes back as a JSON array with one string per line of the graph; get<std::string>
    // throws if an element is not a string.
    for (const json& line : Ask(session, "DumpObjectTypeGraph", {})) lines.push_back(line.get<std::string>());
    return ParseTypeGraphDump(lines);
}

// The ProgID of the folder's type; throws std::invalid_argument when there is no such folder.
std::string FolderType(Session& session, OBJECT_ID folder) {
    // Looks the id up in the host's store, so only objects in the repository the session started
    // on are found.
    const ConstInfoObjectPtr object = session.Host().Store().Get(folder);
    if (!object) throw std::invalid_argument("no object " + std::to_string(folder) + " in the repository");
    return Ask(session, "GetProgIdByType", {std::to_string(object->GetType())}).get<std::string>();
}

// The first of the folder and its ancestors that is a root folder; 0 when none is.
unsigned RootFolderOf(Session& session, const TypeGraphView& graph, OBJECT_ID folder) {
    std::set<OBJECT_ID> seen;
    // The seen set stops the walk on a cycle of parents; the walk also ends at id 0 or at a parent
    // missing from the store. For example, folder 23 whose parent 4 is in rootFolders yields 4.
    for (OBJECT_ID at = folder; at != 0 && seen.insert(at).second;) {
        if (graph.rootFolders.count(at)) return at;
        const ConstInfoObjectPtr object = session.Host().Store().Get(at);
        if (!object) break;
        at = object->GetParent();
    }
    return 0;
}

// Prints the JSON error only with --json, but always writes the message to stderr as well.
int Usage(const char* command, const std::string& message, const OutputOptions& output) {
    if (output.json) PrintJson({{"command", command}, {"status", "failed"}, {"error", {{"step", "usage"}, {"message", message}}}});
    std::cerr << "deployhost " << command << ": " << message << '\n';
    return ExitCodes::Usage;
}

}  // namespace

int RunGraphCommand(const SessionOptions& options, std::optional<OBJECT_ID> folder, const std::string& format,
                    const OutputOptions& output) {
    // Checked before any session starts, so a bad format costs no start-up.
    if (format != "dot" && format != "svg") return Usage("graph", "--format must be dot or svg, not " + format, output);
    Started started = StartSession("graph", options, output);
    if (!started.session) return started.failure;
    Session& session = *started.session;
    std::string dot;
    try {
        const TypeGraphView graph = GraphOf(session);
        std::optional<std::set<std::string>> only;
        // With a folder, only holds exactly the ProgIDs the module allows below it; without one it
        // stays empty and TypeGraphDot gets no filter.
        if (folder) {
            only.emplace();
            for (const json& type : Ask(session, "GetAllowedChildTypes", {std::to_string(*folder), FolderType(session, *folder)}))
                only->insert(type.get<std::string>());
        }
        dot = TypeGraphDot(graph, only);
    } catch (const std::invalid_argument& e) {
        session.Terminate();
        return Usage("graph", e.what(), output);
    }
    session.Terminate();
    if (format == "dot") {
        std::cout << dot;
        return ExitCodes::Ok;
    }
    // The DOT text is piped into Graphviz's dot, which writes the SVG straight to this process's
    // stdout. A nonzero pclose status covers both a missing program and a failed render.
    FILE* renderer = popen("dot -Tsvg", "w");
    if (!renderer) return Usage("graph", "cannot run Graphviz's dot for --format svg", output);
    std::fwrite(dot.data(), 1, dot.size(), renderer);
    const int status = pclose(renderer);
    if (status != 0)
        return Usage("graph", "Graphviz's dot failed or is not installed (Debian package graphviz); --format dot needs no more", output);
    return ExitCodes::Ok;
}

int RunExplainCommand(const SessionOptions& options, OBJECT_ID folder, const std::string& progId, const OutputOptions& output) {
    Started started = StartSession("explain", options, output);
    if (!started.session) return started.failure;
    Session& session = *started.session;
    // json is ordered_json, so the printed document keeps the order in which keys are added here.
    json answer = {{"command", "explain"}, {"folder", folder}, {"type", progId}};
    std::vector<std::string> reasons;
    try {
        const TypeGraphView graph = GraphOf(session);
        const std::string folderType = FolderType(session, folder);
        const unsigned rootFolder = RootFolderOf(session, graph, folder);
        json allowedTypes = Ask(session, "GetAllowedChildTypes", {std::to_string(folder), folderType});
        // allowed is the module's own verdict; the checks below only explain it and never change
        // it.
        const bool allowed = std::find(allowedTypes.begin(), allowedTypes.end(), json(progId)) != allowedTypes.end();
        const bool known = graph.knownTypes.count(progId) != 0;
        const auto mapping = graph.rootFolderMapping.find(progId);
        const std::optional<std::vector<std::string>> chain = graph.Chain(folderType, progId);
        answer["folderType"] = folderType;
        answer["rootFolder"] = rootFolder == 0 ? json(nullptr) : json(rootFolder);
        answer["typeRootFolders"] = mapping == graph.rootFolderMapping.end() ? json("any") : json(mapping->second);
        answer["chain"] = chain ? json(*chain) : json(nullptr);
        answer["allowed"] = allowed;
        // Reasons pile up in order: an unknown type, a root-folder binding that excludes this
        // folder's root, no root folder at all, then no chain. Only the first can apply when the
        // type is unknown.
        if (!known) reasons.push_back(progId + " is not a type of any plugin");
        if (known && rootFolder != 0 && !graph.AllowedUnderRootFolder(progId, rootFolder))
            reasons.push_back(progId + " is bound to root folder(s) " + answer["typeRootFolders"].dump() + ", and folder " +
                              std::to_string(folder) + " lies below root folder " + std::to_string(rootFolder));
        if (known && rootFolder == 0)
            reasons.push_back("folder " + std::to_string(folder) + " lies below no root folder");
        if (known && !chain)
            reasons.push_back("the type graph has no chain of parent types from " + folderType + " to " + progId +
                              " (no plugin names the other as child or parent type)");
        // So a type that is not allowed always carries at least one reason.
        if (!allowed && reasons.empty()) reasons.push_back("the module's type graph does not allow it below this folder");
        // When allowed, all collected reasons are replaced by this single confirmation.
        if (allowed) reasons = {progId + " may be created below " + folderType + " " + std::to_string(folder)};
        answer["reasons"] = reasons;
    } catch (const std::invalid_argument& e) {
        session.Terminate();
        return Usage("explain", e.what(), output);
    }
    session.Terminate();
    if (output.json) {
        PrintJson(answer);
    } else {
        std::cout << "explain: " << progId << " below " << answer["folderType"].get<std::string>() << " " << folder << ": "
                  << (answer["allowed"].get<bool>() ? "allowed" : "NOT allowed") << '\n'
                  << "  root folder of " << folder << ": " << answer["rootFolder"].dump() << '\n'
                  << "  root folders of " << progId << ": " << answer["typeRootFolders"].dump() << '\n'
                  << "  chain of types: " << answer["chain"].dump() << '\n';
        for (const std::string& reason : reasons) std::cout << "  " << reason << '\n';
    }
    // The exit code mirrors the module's verdict: Ok when allowed, Failed otherwise.
    return answer["allowed"].get<bool>() ? ExitCodes::Ok : ExitCodes::Failed;
}

}  // namespace deployhost
