// The host's plugin subsystem: where plugin files and plugin libraries live,
// which objects are top-level containers, and which ProgIDs the host knows.
#pragma once

#include "subsystem.h"

#include <map>
#include <mutex>
#include <set>

namespace host {

struct PluginSubsystemOptions {
    std::string pluginDirectory;
    // The two parts of the plugin library directory; empty: <pluginDirectory>, "lib".
    std::string libraryDirectory;
    std::string librarySubdirectory;
    // Containers besides the server object (4).
    std::set<OBJECT_ID> extraTopLevelContainers;
};

class PluginSubsystem : public IPluginSubsystem {
public:
    static constexpr OBJECT_ID ServerObjectId = 4;

    explicit PluginSubsystem(PluginSubsystemOptions options);

    SWCharString GetPluginBaseDirectory() override;
    // The directory name of a platform number; empty for a number without one.
    SWCharString GetPlatformDirectoryName(int32_t platform) override;
    std::pair<SWCharString, SWCharString> GetPluginLibraryDirectory() override;
    std::set<OBJECT_ID> GetTopLevelContainers() override;
    bool KnowsProgId(const SWCharString& progId) override;  // without regard to case
    void SetProgIdType(const SWCharString& progId, ObjectType type) override;

    // ---- host side ----------------------------------------------------------------
    void SetPluginLibraryDirectory(const std::string& first, const std::string& second);
    std::map<SWCharStringCI, ObjectType> KnownProgIds() const;

private:
    mutable std::mutex m_mutex;
    PluginSubsystemOptions m_options;
    std::map<SWCharStringCI, ObjectType> m_progIdTypes;
};

}  // namespace host
