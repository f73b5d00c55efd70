// Loads the deployment module the way a server does: dlopen, then the one
// exported factory GetDeploymentSubsystem.
#pragma once

#include "DeploymentSubsystem.h"

#include <stdexcept>
#include <string>

namespace host {

class ModuleLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModuleLoader {
public:
    ModuleLoader() = default;
    // Opens the module; throws ModuleLoadError naming the path and the loader's reason.
    explicit ModuleLoader(const std::string& path);
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    void Open(const std::string& path);
    // Closes the module; every subsystem it created must be terminated before.
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }

    // Calls GetDeploymentSubsystem. Throws ModuleLoadError when it returns null or
    // an object that is not an IDeploymentSubsystem.
    IDeploymentSubsystem* CreateSubsystem();

private:
    void* m_handle = nullptr;
    std::string m_path;
    GetDeploymentSubsystemFn m_factory = nullptr;
};

}  // namespace host
