// One life of the deployment module inside a reference host, as a server runs
// it: load the module, GetDeploymentSubsystem, Init, Init_LoadPluginsAndDFOs,
// UpdateDefaultObjectRights, LoadRelationships ... Terminate. Each step is timed;
// the first failure ends the start-up and is kept for the report.
#pragma once

#include "DeploymentSubsystem.h"
#include "host.h"
#include "moduleloader.h"
#include "reports.h"
#include "sqlitestore.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {
class PendingStore;
}

namespace deployhost {

// The options that every command which starts the module shares.
struct SessionOptions {
    std::string pluginDirectory;
    std::string repositoryFile;  // empty: in memory
    std::string serverName;
    std::vector<std::string> clusterServers;
    std::string modulePath;      // empty: the default module (DefaultModulePath)
    std::string resourcesFile;   // empty: the built-in texts only
    ReportOptions reports;
    bool showProgress = false;
    // Deploy onto a copy of --repo in memory (check): the file is only read.
    bool scratchCopy = false;
};

struct StepResult {
    std::string name;
    double milliseconds = 0;
    bool ok = true;
};

struct StartupFailure {
    std::string step;
    std::string message;
    std::optional<ISubsystem::Error> error;
};

// What the start-up changed in the repository. An object created and deleted
// again in the same run (a default object whose plugin is gone) leaves nothing
// behind: it counts as `transient`, not as created or deleted.
struct DeploymentCounts {
    size_t objectsCreated = 0, objectsUpdated = 0, objectsDeleted = 0, objectsTransient = 0, objectsTotal = 0;
    size_t pluginsNew = 0, pluginsRewritten = 0, pluginsUnchanged = 0, pluginsTotal = 0;
};

// The module found beside this program, else the one the build produced.
std::string DefaultModulePath();

class Session {
public:
    // Creates the host and its store; throws std::runtime_error (a bad resource
    // file, an unwritable report file, a copy of a repository (check) that
    // cannot be made). A repository file starts opening here; Start says
    // whether it could be opened.
    explicit Session(const SessionOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the start-up; false when a step failed (see Failure()). A repository
    // file opens while the module loads: when it cannot be opened, the module
    // is terminated and what the opening threw (StoreError) passes to the
    // caller, as from the constructor when the file opens there.
    bool Start();
    // Terminates the module when it was created; safe to call twice.
    void Terminate();
    // For a process that ends right after: the repository's objects and the
    // copy of them taken before the start-up are handed to the operating
    // system with the rest of the process memory at exit rather than freed one
    // by one (at 50,000 objects that takes a tenth of a deployment). Files
    // still close with the session. Builds with sanitizers free everything, so
    // that the leak checker sees every object go. Nothing may read the
    // repository afterwards.
    void LeaveObjectsToProcessExit();

    IDeploymentSubsystem& Module() { return *m_module; }
    host::Host& Host() { return *m_host; }
    ReportSinks& Reports() { return *m_reports; }
    const std::string& ModulePath() const { return m_modulePath; }
    const std::vector<StepResult>& Steps() const { return m_steps; }
    const std::optional<StartupFailure>& Failure() const { return m_failure; }
    DeploymentCounts Counts() const;
    // The objects that existed before the start-up, as they were (for check's
    // comparison); known once the repository is open (for a file, after Start).
    const std::map<OBJECT_ID, ConstInfoObjectPtr>& ObjectsBefore() const { return m_objectsBefore; }
    // The repository file's store; null for a repository in memory, and until
    // a repository file is open (Start).
    host::SqliteStore* RepositoryFile() { return m_file; }

private:
    template <typename Body>
    bool RunStep(const std::string& name, Body body);
    void TerminateModule();
    std::unique_ptr<host::ObjectStore> OpenStore();
    // Once the store is open (`opening`, if it was opening): the host's own
    // objects, and what the repository held before.
    void TakeRepositoryAsFound(host::PendingStore* opening);
    void AwaitRepository(bool asStep);
    void BeginStartupTransaction();

    SessionOptions m_options;
    std::string m_modulePath;
    std::unique_ptr<ReportSinks> m_reports;
    std::unique_ptr<host::Host> m_host;
    host::ModuleLoader m_loader;
    IDeploymentSubsystem* m_module = nullptr;
    host::SqliteStore* m_file = nullptr;  // owned by the host
    host::PendingStore* m_opening = nullptr;  // the host's store while it opens
    std::map<OBJECT_ID, ConstInfoObjectPtr> m_objectsBefore;
    bool m_startupOpen = false;
    std::vector<StepResult> m_steps;
    std::optional<StartupFailure> m_failure;
};

}  // namespace deployhost
