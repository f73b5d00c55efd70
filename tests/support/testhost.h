// Test host fixture: a reference host with a memory repository, a temporary plugin
// directory written from strings, and captured trace, assertion and event-log output.
#pragma once

#include "InfoStoreSubsystem.h"
#include "foundation/assertion.h"
#include "foundation/eventlog.h"
#include "foundation/trace.h"
#include "subsystem.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {
class Host;
}

namespace testsupport {

struct HostOptions {
    std::string serverName = "testserver";
    std::vector<std::string> clusterServers;  // empty or one entry: not a cluster
    int traceLevel = 10;                      // capture traces up to this level
    // The role objects a new repository of deployhost starts with (type 57, the
    // four legacy role CUIDs); off, so that tests arrange the roles they need.
    bool seedBuiltInRoles = false;
};

// One entry of an object's access list as the host's security subsystem stores it.
struct AclEntry {
    OBJECT_ID principal = 0;
    uint32_t right = 0;
    uint32_t scope = 0;
    ObjectType appliesTo = 0;
    bool value = false;
};
struct LongRightEntry {
    OBJECT_ID principal = 0;
    uint32_t right = 0;
    uint32_t scope = 0;
    ObjectType appliesTo = 0;
    int32_t value = 0;
};
struct RoleEntry {
    OBJECT_ID principal = 0;
    OBJECT_ID role = 0;
};

class TestHost {
public:
    explicit TestHost(HostOptions options = {});
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    ISubsystemManager& Manager();
    IObjectSubsystem& ObjSys();
    ISecuritySubsystem& SecuritySys();
    host::Host& Raw();

    // The plugin directory: a fresh temporary directory, removed with the fixture.
    const std::string& PluginDir() const;
    // Writes a file below the plugin directory (creating subdirectories); returns its path.
    std::string WriteFile(const std::string& relativeName, std::string_view content);
    void RemoveFile(const std::string& relativeName);
    // Sets a file's modification time (milliseconds since the epoch).
    void SetFileTime(const std::string& relativeName, int64_t msSinceEpoch);
    // The plugin library directory (two parts joined); defaults to PluginDir()/lib.
    void SetPluginLibraryDirectory(const std::string& first, const std::string& second);
    void SetClusterServers(std::vector<std::string> servers);

    // Captured reports, in the order they were made.
    const std::vector<AssertRecord>& Asserts() const;
    const std::vector<TraceRecord>& Traces() const;
    const std::vector<EventRecord>& Events() const;
    bool HasAssert(std::string_view substring) const;  // in condition or message
    bool HasTrace(std::string_view substring) const;
    size_t CountAsserts(std::string_view substring) const;
    size_t CountTraces(std::string_view substring) const;
    void ClearReports();

    // Repository inspection.
    ConstInfoObjectPtr Get(OBJECT_ID id);
    std::vector<AclEntry> Acl(OBJECT_ID id);
    std::vector<LongRightEntry> LongRights(OBJECT_ID id);
    std::vector<RoleEntry> Roles(OBJECT_ID id);
    // Stores an object as it stands (id, CUID and all), bypassing filters; for arranging tests.
    void Put(const CInfoObject& object);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testsupport
