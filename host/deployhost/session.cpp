#include "session.h"

#include "memorystore.h"
#include "pendingstore.h"
#include "progress.h"
#include "repository.h"
#include "resources.h"
#include "testhooks.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <exception>
#include <iostream>
#include <utility>

#include <unistd.h>

#ifndef DEPLOY_MODULE_BUILD_PATH
#define DEPLOY_MODULE_BUILD_PATH "libdeployment.so"
#endif

namespace deployhost {
namespace {

constexpr const char* ModuleFileName = "libdeployment.so";

std::string MachineName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

std::map<uint32_t, SWCharString> Resources(const std::string& overridesFile) {
    auto table = host::DefaultResources();
    if (!overridesFile.empty())
        host::LoadResourceOverrides(overridesFile, table);
    return table;
}

}  // namespace

// Beside the program, then where an installation puts it (PREFIX/bin/deployhost,
// PREFIX/lib/deployment/libdeployment.so), then where the build left it.
std::string DefaultModulePath() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path bin = self.parent_path();
        for (const std::filesystem::path& candidate :
             {bin / ModuleFileName, bin.parent_path() / "lib" / "deployment" / ModuleFileName})
            if (std::filesystem::exists(candidate, error))
                return candidate.string();
    }
    return DEPLOY_MODULE_BUILD_PATH;
}

Session::Session(const SessionOptions& options)
    : m_options(options), m_modulePath(options.modulePath.empty() ? DefaultModulePath() : options.modulePath) {
    m_reports = std::make_unique<ReportSinks>(options.reports);
    host::HostOptions hostOptions;
    hostOptions.pluginDirectory = options.pluginDirectory;
    hostOptions.serverName = options.serverName.empty() ? MachineName() : options.serverName;
    hostOptions.clusterServers = options.clusterServers;
    hostOptions.seedBuiltInRoles = true;
    hostOptions.resources = Resources(options.resourcesFile);
    hostOptions.traceLevel = m_reports->ConsumedTraceLevel();
    hostOptions.traceSink = m_reports->Trace();
    hostOptions.assertSink = m_reports->Assert();
    hostOptions.eventSink = m_reports->Event();
    hostOptions.prepareStoreLater = !m_options.repositoryFile.empty() && !m_options.scratchCopy;
    m_host = std::make_unique<host::Host>(std::move(hostOptions), OpenStore());
    if (!m_opening)
        TakeRepositoryAsFound(nullptr);
}

// A repository file opens on a helper thread while the module loads and
// initialises (the module reads its descriptor files meanwhile); the start-up
// waits for it before the module's first step that uses it. A copy (check)
// opens here.
std::unique_ptr<host::ObjectStore> Session::OpenStore() {
    if (m_options.repositoryFile.empty())
        return std::make_unique<host::MemoryStore>();
    if (m_options.scratchCopy) {
        std::unique_ptr<host::SqliteStore> copy = host::SqliteStore::OpenScratchCopy(m_options.repositoryFile);
        m_file = copy.get();
        return copy;
    }
    auto opening = std::make_unique<host::PendingStore>([path = m_options.repositoryFile]() -> std::unique_ptr<host::ObjectStore> {
        std::unique_ptr<host::SqliteStore> store = host::OpenRepositoryFile(path);
        InstallTestKillSwitch(*store);
        return store;
    });
    m_opening = opening.get();
    return opening;
}

void Session::TakeRepositoryAsFound(host::PendingStore* opening) {
    if (opening) {
        m_file = dynamic_cast<host::SqliteStore*>(&opening->Opened());
        m_host->PrepareStore();
    }
    // What the repository held before this run; the role objects of a new
    // repository count as created by it.
    const auto& seeded = m_host->SeededObjects();
    for (ConstInfoObjectPtr& object : m_host->Store().AllObjects())
        if (std::find(seeded.begin(), seeded.end(), object->GetId()) == seeded.end())
            m_objectsBefore.emplace_hint(m_objectsBefore.end(), object->GetId(), std::move(object));
}

Session::~Session() {
    Terminate();
    m_loader.Close();
}

template <typename Body>
bool Session::RunStep(const std::string& name, Body body) {
    std::optional<ProgressLine> progress;
    if (m_options.showProgress)
        progress.emplace(std::cerr, "deployhost: " + name, [this] {
            return m_host->Objects().ReadLog([](const host::WriteLog& log) {
                return log.created.size() + log.updated.size() + log.deleted.size();
            });
        });
    auto start = std::chrono::steady_clock::now();
    StepResult result{name, 0, true};
    try {
        body();
    } catch (const ISubsystem::Error& e) {
        result.ok = false;
        m_failure = StartupFailure{name, e.text(), e};
    } catch (const std::exception& e) {
        result.ok = false;
        m_failure = StartupFailure{name, e.what(), std::nullopt};
    } catch (...) {
        result.ok = false;
        m_failure = StartupFailure{name, "an exception of unknown type", std::nullopt};
    }
    result.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (progress)
        progress->Finish(result.ok, result.milliseconds);
    m_steps.push_back(result);
    return result.ok;
}

bool Session::Start() {
    if (!m_opening)
        BeginStartupTransaction();
    const bool initialised =
        RunStep("LoadModule", [&] { m_loader.Open(m_modulePath); }) &&
        RunStep("GetDeploymentSubsystem", [&] { m_module = m_loader.CreateSubsystem(); }) &&
        RunStep("Init", [&] {
            if (!m_module->Init(m_host.get()))
                throw std::runtime_error("Init returned false: the module could not initialise (see the trace)");
        });
    if (m_opening)
        AwaitRepository(initialised);
    return initialised && RunStep("Init_LoadPluginsAndDFOs", [&] { m_module->Init_LoadPluginsAndDFOs(); }) &&
           RunStep("UpdateDefaultObjectRights", [&] { m_module->UpdateDefaultObjectRights(); }) &&
           RunStep("LoadRelationships", [&] { m_module->LoadRelationships(); });
}

// From here on the repository file takes the start-up as one transaction, so
// that a start-up cut short leaves nothing of itself (sqlitestore.h).
void Session::BeginStartupTransaction() {
    if (m_file && !m_startupOpen) {
        m_file->BeginStartup();
        m_startupOpen = true;
    }
}

// Waits for the repository file to open: a step of its own when the module is
// ready to start. A file that cannot be opened is the failure of the run,
// whatever the module's steps did before: the module is terminated and what the
// opening threw passes to the caller, as when the file was opened first.
void Session::AwaitRepository(bool asStep) {
    host::PendingStore* opening = std::exchange(m_opening, nullptr);
    std::exception_ptr refusal;
    const auto open = [&] {
        try {
            TakeRepositoryAsFound(opening);
            BeginStartupTransaction();
        } catch (...) {
            refusal = std::current_exception();
            throw;
        }
    };
    if (asStep) {
        RunStep("OpenRepository", open);
    } else {
        try {
            open();
        } catch (...) {
        }
    }
    if (!refusal)
        return;
    TerminateModule();
    std::rethrow_exception(refusal);
}

void Session::Terminate() {
    TerminateModule();
    if (m_startupOpen) {
        m_startupOpen = false;
        try {
            m_file->EndStartup();
        } catch (const std::exception& e) {
            // The file is as it was before the start-up; its mark stays, and the
            // next open reports the start-up as cut short.
            if (!m_failure)
                m_failure = StartupFailure{"Terminate", e.what(), std::nullopt};
        }
    }
}

void Session::TerminateModule() {
    if (!m_module)
        return;
    IDeploymentSubsystem* module = m_module;
    m_module = nullptr;  // Terminate frees the object, whatever it reports
    // A failure here must not hide the start-up's own failure.
    std::optional<StartupFailure> earlier = std::move(m_failure);
    m_failure.reset();
    RunStep("Terminate", [&] {
        module->Terminate();
        // Hooks left behind point into the freed subsystem: the next commit would call them.
        if (size_t left = m_host->Objects().DropHooks())
            throw std::runtime_error("Terminate left " + std::to_string(left) +
                                     " filter(s) or callback(s) registered with the object subsystem");
    });
    if (earlier)
        m_failure = std::move(earlier);
}

void Session::LeaveObjectsToProcessExit() {
#ifndef DEPLOYHOST_FREE_AT_EXIT
    // Reachable from a pointer that is never freed, so that nothing reports them as lost.
    static auto* const kept = new std::vector<std::shared_ptr<const void>>();
    kept->push_back(m_host->Store().TakeContents());
    kept->push_back(std::make_shared<const std::map<OBJECT_ID, ConstInfoObjectPtr>>(std::move(m_objectsBefore)));
    m_objectsBefore.clear();
#endif
}

DeploymentCounts Session::Counts() const {
    DeploymentCounts counts = m_host->Objects().ReadLog([this](const host::WriteLog& log) {
        DeploymentCounts fromLog;
        fromLog.objectsCreated = m_host->SeededObjects().size();
        for (OBJECT_ID id : log.created)
            ++(log.deleted.count(id) ? fromLog.objectsTransient : fromLog.objectsCreated);
        for (OBJECT_ID id : log.updated)
            fromLog.objectsUpdated += log.deleted.count(id) ? 0 : 1;
        for (OBJECT_ID id : log.deleted)
            fromLog.objectsDeleted += log.created.count(id) ? 0 : 1;
        for (OBJECT_ID id : log.pluginsCreated)
            fromLog.pluginsNew += log.deleted.count(id) ? 0 : 1;
        for (const auto& [id, object] : m_objectsBefore) {
            if (!object->IsPluginObject() || log.deleted.count(id))
                continue;
            if (log.pluginsUpdated.count(id))
                ++fromLog.pluginsRewritten;
            else
                ++fromLog.pluginsUnchanged;
        }
        return fromLog;
    });
    counts.objectsTotal = m_host->Store().Size();
    counts.pluginsTotal = m_host->Store().PluginObjectIds().size();
    return counts;
}

}  // namespace deployhost
