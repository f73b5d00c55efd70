// deployhost: runs the deployment module inside the reference host, the way a
// server would, and shows what it did to the repository.
#include "commands.h"
#include "graphcommands.h"
#include "queries.h"
#include "sqliteschema.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using namespace deployhost;

// Binds --json to output.json; commands that never add this flag leave it false.
void AddJsonFlag(CLI::App& command, OutputOptions& output) {
    command.add_flag("--json", output.json, "Print one JSON document on stdout");
}

// The host options shared by every command that starts the module.
void AddSessionOptions(CLI::App& command, SessionOptions& options) {
    // --plugins is required and must name an existing directory. Absent options keep the defaults
    // already held in SessionOptions.
    command.add_option("--plugins", options.pluginDirectory, "Plugin directory with the descriptor files")
        ->required()
        ->check(CLI::ExistingDirectory);
    command.add_option("--repo", options.repositoryFile, "Repository file (default: a repository in memory)");
    command.add_option("--server-name", options.serverName, "Name of this server (default: the machine's name)");
    // Values are split on commas, so --cluster a,b gives two servers.
    command.add_option("--cluster", options.clusterServers, "Servers of the cluster, separated by commas")->delimiter(',');
    command.add_option("--module", options.modulePath, "The deployment module (default: " + DefaultModulePath() + ")");
    command.add_option("--resources", options.resourcesFile, "JSON file {\"number\": \"text\"} overriding string resources")
        ->check(CLI::ExistingFile);
    // capture_default_str makes --help show the current traceLevel as the default.
    command.add_option("--trace-level", options.reports.traceLevel, "Write traces up to this level to --trace-file")
        ->capture_default_str();
    command.add_option("--trace-file", options.reports.traceFile, "Write trace lines to this file");
    command.add_option("--assert-file", options.reports.assertFile, "Write assertion reports (JSON lines) to this file");
    command.add_option("--events-file", options.reports.eventsFile, "Write event-log entries (JSON lines) to this file");
}

// The module's own version, asked of the module file without starting it.
std::string ModuleVersion(const std::string& path) {
    // Loads the module only to read its version. RTLD_LAZY binds functions on first call, and
    // RTLD_LOCAL keeps its symbols out of later loads.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module)
        return "cannot be loaded";
    auto* version = reinterpret_cast<const char* (*)()>(dlsym(module, "DeploymentModuleVersion"));
    // The text is copied into a std::string before dlclose unloads the module. A module without
    // the symbol is reported as not stating its version.
    std::string text = version ? version() : "of a release that does not say";
    dlclose(module);
    return text;
}

std::string VersionText() {
    const std::string module = DefaultModulePath();
    // Alongside the module, reports the range of repository schema versions that can be read,
    // taken from the SQLite schema constants, and the JSON format version.
    return std::string("deployhost ") + DEPLOY_VERSION + "\nmodule " + ModuleVersion(module) + " (" + module +
           ")\nrepository schema version " + std::to_string(host::sqlite::SchemaVersion) + " (reads " +
           std::to_string(host::sqlite::OldestReadableSchemaVersion) + " to " + std::to_string(host::sqlite::SchemaVersion) +
           ")\nJSON format version " + std::to_string(JsonFormatVersion);
}

// Scans the raw arguments because a parse error can come before output.json has been set.
bool WantsJson(int argc, char** argv) {
    return std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string(arg) == "--json"; });
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs the deployment module in a reference host and shows what it did to the repository."};
    app.name("deployhost");
    app.set_version_flag("--version", VersionText, "Print the versions of deployhost, the module, the repository schema and the JSON format");
    // Exactly one subcommand runs per invocation, which is what lets every command share the same
    // session and output variables.
    app.require_subcommand(1);

    SessionOptions session;
    // Progress is written to stderr, so it is shown only when stderr is a terminal.
    session.showProgress = isatty(STDERR_FILENO) != 0;
    OutputOptions output;
    // Every variable that parsing fills must be declared before the subcommand that binds it and
    // must outlive app.parse.
    std::string repositoryForDump;
    ObjectSelection dumpSelection;

    CLI::App* deploy = app.add_subcommand("deploy", "Run the whole start-up of the module and summarise it");
    AddSessionOptions(*deploy, session);
    deploy->add_flag("--dump", output.dump, "Add the whole repository after the start-up to the output");
    deploy->add_flag("-v,--verbose", output.verbose, "List every assertion report in the text summary, not only the first 10");
    deploy->add_flag("--strict", output.strict, "Exit with 1 when the start-up raised any assertion report");
    AddJsonFlag(*deploy, output);

    CLI::App* dump = app.add_subcommand("dump", "Print the objects of a repository file");
    dump->add_option("--repo", repositoryForDump, "Repository file")->required();
    dump->add_option("--object", dumpSelection.ids, "Print this object (repeatable; exit 1 when it does not exist)");
    dump->add_option("--cuid", dumpSelection.cuids, "Print the object of this CUID (repeatable; exit 1 when it does not exist)");
    dump->add_option("--name", dumpSelection.name, "Print only objects of this name (without regard to case)");
    dump->add_option("--type", dumpSelection.type, "Print only objects of this type: a type number or a plugin's ProgID");
    dump->add_option("--parent", dumpSelection.parent, "Print only objects directly below this object id");
    AddJsonFlag(*dump, output);

    std::string repositoryToVerify;
    CLI::App* verify = app.add_subcommand(
        "verify", "Check a repository file without changing it: SQLite's integrity check and the checksum of every row "
                  "(exit 0: not damaged, 1: damaged)");
    verify->add_option("--repo", repositoryToVerify, "Repository file")->required();
    AddJsonFlag(*verify, output);

    std::string diffA, diffB;
    CLI::App* diff = app.add_subcommand(
        "diff", "Compare two repository files object by object, matched by CUID; ids, GUIDs and times aside "
                "(exit 0: the same, 1: they differ, 2: a file cannot be read)");
    diff->add_option("A", diffA, "Repository file")->required();
    diff->add_option("B", diffB, "Repository file")->required();
    AddJsonFlag(*diff, output);

    CLI::App* check = app.add_subcommand(
        "check", "Deploy onto a copy of the repository in memory and list every problem by descriptor file, then what "
                 "the deployment would change (exit 0: no problems, 1: problems)");
    AddSessionOptions(*check, session);
    AddJsonFlag(*check, output);

    CLI::App* graph = app.add_subcommand(
        "graph", "Run the start-up on a copy of the repository and write the object type graph (allowed parent -> child "
                 "types, root folders) as Graphviz DOT, or as SVG with --format svg");
    AddSessionOptions(*graph, session);
    // 0 stands for no folder and becomes std::nullopt when RunGraphCommand is called.
    OBJECT_ID graphFolder = 0;
    std::string graphFormat = "dot";
    graph->add_option("--folder", graphFolder, "Only the types that may be created below this folder (object id)");
    graph->add_option("--format", graphFormat, "dot, or svg through Graphviz's dot program")->capture_default_str();

    CLI::App* explain = app.add_subcommand(
        "explain", "Run the start-up on a copy of the repository and say whether objects of a type may be created below "
                   "a folder, and why: FOLDER PROGID (exit 0: allowed, 1: not allowed)");
    AddSessionOptions(*explain, session);
    AddJsonFlag(*explain, output);
    OBJECT_ID explainFolder = 0;
    std::string explainType;
    explain->add_option("FOLDER", explainFolder, "The folder's object id")->required();
    explain->add_option("PROGID", explainType, "The ProgID of the type to create")->required();

    CLI::App* query = app.add_subcommand(
        "query", "Run the start-up on a copy of the repository, then call one query operation: OPERATION [ARG...]");
    AddSessionOptions(*query, session);
    AddJsonFlag(*query, output);
    bool queryWrites = false;
    query->add_flag("--write", queryWrites,
                    "Deploy into --repo for real before the query (without it the file is only read)");
    // Everything from the operation name on is the query's own (negative
    // platform numbers such as -1 included).
    query->prefix_command();
    // The help footer lists the query operations and their arguments.
    query->footer("Operations and their arguments:\n" + QueryUsageText());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A parse error is printed as JSON on stdout when --json appears anywhere in the
        // arguments, and always as text on stderr.
        if (WantsJson(argc, argv))
            PrintJson({{"status", "failed"}, {"error", {{"step", "usage"}, {"message", e.what()}}}});
        std::cerr << "deployhost: " << e.what() << "\nRun 'deployhost --help' or 'deployhost COMMAND --help' for the usage.\n";
        return ExitCodes::Usage;
    }

    // Only one subcommand was parsed, so at most one of these branches runs; query is what remains
    // when none of the others matched.
    if (deploy->parsed())
        return RunDeployCommand(session, output);
    if (dump->parsed())
        return RunDumpCommand(repositoryForDump, dumpSelection, output);
    if (graph->parsed())
        return RunGraphCommand(session, graphFolder ? std::optional<OBJECT_ID>(graphFolder) : std::nullopt, graphFormat, output);
    if (explain->parsed())
        return RunExplainCommand(session, explainFolder, explainType, output);
    if (diff->parsed())
        return RunDiffCommand(diffA, diffB, output);
    if (verify->parsed())
        return RunVerifyCommand(repositoryToVerify, output);
    if (check->parsed())
        return RunCheckCommand(session, output);
    // A query only reads the repository unless told to deploy into it first.
    session.scratchCopy = !session.repositoryFile.empty() && !queryWrites;
    // query->remaining() holds the operation name and its arguments, left untouched by the parser
    // because of prefix_command. With --write, scratchCopy stays false and the start-up writes
    // into --repo.
    return RunQueryCommand(session, query->remaining(), output);
}
