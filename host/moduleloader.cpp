#include "moduleloader.h"

#include <dlfcn.h>

namespace host {
namespace {

std::string LoaderReason() {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
}

}  // namespace

ModuleLoader::ModuleLoader(const std::string& path) {
    Open(path);
}

ModuleLoader::~ModuleLoader() {
    Close();
}

void ModuleLoader::Open(const std::string& path) {
    Close();
    dlerror();
    // RTLD_NODELETE: the module's code and constant data stay mapped after
    // Close, because trace records and hooks may still point into them.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        throw ModuleLoadError("Cannot load the deployment module " + path + ": " + LoaderReason());
    dlerror();
    void* symbol = dlsym(handle, "GetDeploymentSubsystem");
    if (!symbol) {
        std::string reason = LoaderReason();
        dlclose(handle);
        throw ModuleLoadError("The module " + path + " does not export GetDeploymentSubsystem: " + reason);
    }
    m_handle = handle;
    m_path = path;
    m_factory = reinterpret_cast<GetDeploymentSubsystemFn>(symbol);
}

void ModuleLoader::Close() {
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_factory = nullptr;
    m_path.clear();
}

IDeploymentSubsystem* ModuleLoader::CreateSubsystem() {
    if (!m_factory)
        throw ModuleLoadError("No deployment module is loaded");
    ISubsystem* subsystem = m_factory();
    if (!subsystem)
        throw ModuleLoadError("GetDeploymentSubsystem of " + m_path + " returned no subsystem");
    auto* deployment = dynamic_cast<IDeploymentSubsystem*>(subsystem);
    if (!deployment) {
        // Left alone: an object that was never initialised cannot be terminated safely.
        throw ModuleLoadError("The subsystem created by " + m_path + " is not a deployment subsystem");
    }
    return deployment;
}

}  // namespace host
