/*
 * Answers the deployment module's questions about plugin directories, top-level containers and
 * program ids. The answers come from the options given at construction and from prog-id types set
 * later. One mutex guards both the options and the prog-id map, since both can change after
 * construction.
 */
#include "pluginsubsystem.h"

namespace host {
namespace {

// Directory names of the platform numbers below the plugin directory.
const std::map<int32_t, const char*>& PlatformDirectories() {
    static const std::map<int32_t, const char*> names = {
        {0, "common"},      {1, "win32_x86"},     {2, "linux_x64"},
        {3, "win64_x64"},   {4, "linux_aarch64"}, {5, "macos_arm64"},
    };
    return names;
}

}  // namespace

PluginSubsystem::PluginSubsystem(PluginSubsystemOptions options) : m_options(std::move(options)) {}

SWCharString PluginSubsystem::GetPluginBaseDirectory() {
    std::lock_guard lock(m_mutex);
    return SWCharString(m_options.pluginDirectory);
}

SWCharString PluginSubsystem::GetPlatformDirectoryName(int32_t platform) {
    auto it = PlatformDirectories().find(platform);
    // An unknown platform number gives an empty string.
    return it == PlatformDirectories().end() ? SWCharString() : SWCharString(it->second);
}

std::pair<SWCharString, SWCharString> PluginSubsystem::GetPluginLibraryDirectory() {
    std::lock_guard lock(m_mutex);
    // When neither library setting is given, the plugin directory with subdirectory "lib" is used;
    // once either is set, both are returned as they are, even an empty one.
    if (m_options.libraryDirectory.empty() && m_options.librarySubdirectory.empty())
        return {SWCharString(m_options.pluginDirectory), SWCharString("lib")};
    return {SWCharString(m_options.libraryDirectory), SWCharString(m_options.librarySubdirectory)};
}

std::set<OBJECT_ID> PluginSubsystem::GetTopLevelContainers() {
    std::lock_guard lock(m_mutex);
    std::set<OBJECT_ID> containers = m_options.extraTopLevelContainers;
    // The server object is always among the containers, added to any configured extra ones.
    containers.insert(ServerObjectId);
    return containers;
}

bool PluginSubsystem::KnowsProgId(const SWCharString& progId) {
    std::lock_guard lock(m_mutex);
    // Keys are wrapped in SWCharStringCI both here and in SetProgIdType, which overwrites any type
    // already stored for the key.
    return m_progIdTypes.count(SWCharStringCI(progId)) != 0;
}

void PluginSubsystem::SetProgIdType(const SWCharString& progId, ObjectType type) {
    std::lock_guard lock(m_mutex);
    m_progIdTypes[SWCharStringCI(progId)] = type;
}

void PluginSubsystem::SetPluginLibraryDirectory(const std::string& first, const std::string& second) {
    std::lock_guard lock(m_mutex);
    m_options.libraryDirectory = first;
    m_options.librarySubdirectory = second;
}

std::map<SWCharStringCI, ObjectType> PluginSubsystem::KnownProgIds() const {
    std::lock_guard lock(m_mutex);
    return m_progIdTypes;
}

}  // namespace host
