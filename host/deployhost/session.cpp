#include "session.h"

#include "memorystore.h"
#include "repository.h"
#include "resources.h"

#include <chrono>
#include <filesystem>
#include <iostream>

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

std::unique_ptr<host::ObjectStore> OpenStore(const std::string& repositoryFile) {
    if (repositoryFile.empty())
        return std::make_unique<host::MemoryStore>();
    return host::OpenRepositoryFile(repositoryFile);
}

std::map<uint32_t, SWCharString> Resources(const std::string& overridesFile) {
    auto table = host::DefaultResources();
    if (!overridesFile.empty())
        host::LoadResourceOverrides(overridesFile, table);
    return table;
}

}  // namespace

std::string DefaultModulePath() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = self.parent_path() / ModuleFileName;
        if (std::filesystem::exists(beside, error))
            return beside.string();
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
    hostOptions.resources = Resources(options.resourcesFile);
    hostOptions.traceLevel = options.reports.traceLevel;
    hostOptions.traceSink = m_reports->Trace();
    hostOptions.assertSink = m_reports->Assert();
    hostOptions.eventSink = m_reports->Event();
    m_host = std::make_unique<host::Host>(std::move(hostOptions), OpenStore(options.repositoryFile));
    m_pluginsBefore = PluginObjectIds();
}

Session::~Session() {
    Terminate();
    m_loader.Close();
}

template <typename Body>
bool Session::RunStep(const std::string& name, Body body) {
    if (m_options.showProgress)
        std::cerr << "deployhost: " << name << " ..." << std::flush;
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
    if (m_options.showProgress)
        std::cerr << (result.ok ? " done" : " FAILED") << " (" << result.milliseconds << " ms)\n";
    m_steps.push_back(result);
    return result.ok;
}

bool Session::Start() {
    return RunStep("LoadModule", [&] { m_loader.Open(m_modulePath); }) &&
           RunStep("GetDeploymentSubsystem", [&] { m_module = m_loader.CreateSubsystem(); }) &&
           RunStep("Init",
                   [&] {
                       if (!m_module->Init(m_host.get()))
                           throw std::runtime_error("Init returned false: the module could not initialise (see the trace)");
                   }) &&
           RunStep("Init_LoadPluginsAndDFOs", [&] { m_module->Init_LoadPluginsAndDFOs(); }) &&
           RunStep("UpdateDefaultObjectRights", [&] { m_module->UpdateDefaultObjectRights(); }) &&
           RunStep("LoadRelationships", [&] { m_module->LoadRelationships(); });
}

void Session::Terminate() {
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

std::set<OBJECT_ID> Session::PluginObjectIds() const {
    std::set<OBJECT_ID> ids;
    for (OBJECT_ID id : m_host->Store().AllIds())
        if (auto object = m_host->Store().Get(id); object && object->IsPluginObject())
            ids.insert(id);
    return ids;
}

DeploymentCounts Session::Counts() const {
    host::WriteLog log = m_host->Objects().Log();
    DeploymentCounts counts;
    counts.objectsCreated = log.created.size();
    counts.objectsUpdated = log.updated.size();
    counts.objectsDeleted = log.deleted.size();
    counts.objectsTotal = m_host->Store().Size();
    counts.pluginsNew = log.pluginsCreated.size();
    for (OBJECT_ID id : m_pluginsBefore) {
        if (log.pluginsUpdated.count(id))
            ++counts.pluginsRewritten;
        else if (!log.deleted.count(id))
            ++counts.pluginsUnchanged;
    }
    counts.pluginsTotal = PluginObjectIds().size();
    return counts;
}

}  // namespace deployhost
