/*
 * Runs one host::Host on its own temporary plugin directory for a test and collects everything the
 * host reports. The constructor makes the directory, records the current trace level and wires the
 * trace, assert and event sinks into vectors guarded by one mutex before the host is built. Tests
 * then write, remove and retime files in that directory, query the collected reports, and read or
 * write the host's store directly. The destructor tears down in reverse: host first, then the
 * trace level, then the directory.
 */
#include "testhost.h"

#include "host.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

// mkdtemp replaces the XXXXXX in the string's own buffer, so the returned pattern is the name of
// the directory it created.
std::string MakeTemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "deploytest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a temporary plugin directory from " + pattern);
    return pattern;
}

bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Kept on the heap behind m_impl, so the sinks' references to it stay valid wherever the TestHost
// itself is moved.
struct TestHost::Impl {
    std::string pluginDir;
    int previousTraceLevel = 0;
    mutable std::mutex mutex;  // the sinks may be called from any thread
    std::vector<AssertRecord> asserts;
    std::vector<TraceRecord> traces;
    std::vector<EventRecord> events;
    // Declared after the records, so the language also destroys it before them.
    std::unique_ptr<host::Host> host;

    std::filesystem::path Below(const std::string& relativeName) const { return std::filesystem::path(pluginDir) / relativeName; }
};

TestHost::TestHost(HostOptions options) : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    impl.pluginDir = MakeTemporaryDirectory();
    impl.previousTraceLevel = STrace::GetLevel();

    host::HostOptions hostOptions;
    hostOptions.pluginDirectory = impl.pluginDir;
    hostOptions.serverName = options.serverName;
    hostOptions.clusterServers = options.clusterServers;
    hostOptions.traceLevel = options.traceLevel;
    hostOptions.seedBuiltInRoles = options.seedBuiltInRoles;
    // Each sink appends under the mutex, because the host may call it from any thread.
    hostOptions.traceSink = [&impl](const TraceRecord& r) {
        std::lock_guard lock(impl.mutex);
        impl.traces.push_back(r);
    };
    hostOptions.assertSink = [&impl](const AssertRecord& r) {
        std::lock_guard lock(impl.mutex);
        impl.asserts.push_back(r);
    };
    hostOptions.eventSink = [&impl](const EventRecord& r) {
        std::lock_guard lock(impl.mutex);
        impl.events.push_back(r);
    };
    // Built last, once every sink is in place, so no report from its construction is lost.
    impl.host = std::make_unique<host::Host>(std::move(hostOptions));
}

TestHost::~TestHost() {
    m_impl->host.reset();  // switches the sinks off before the records go
    // Puts back the level read before the host was made, since the host was given
    // options.traceLevel.
    STrace::SetLevel(m_impl->previousTraceLevel);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_impl->pluginDir, ignored);
}

ISubsystemManager& TestHost::Manager() {
    return *m_impl->host;
}

IObjectSubsystem& TestHost::ObjSys() {
    return m_impl->host->Objects();
}

ISecuritySubsystem& TestHost::SecuritySys() {
    return m_impl->host->Security();
}

host::Host& TestHost::Raw() {
    return *m_impl->host;
}

const std::string& TestHost::PluginDir() const {
    return m_impl->pluginDir;
}

std::string TestHost::WriteFile(const std::string& relativeName, std::string_view content) {
    auto path = m_impl->Below(relativeName);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("Cannot write the test file " + path.string());
    return path.string();
}

void TestHost::RemoveFile(const std::string& relativeName) {
    std::filesystem::remove(m_impl->Below(relativeName));
}

// Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives 1 s and 500000000 ns, and sets
// both access and modification times to that value.
void TestHost::SetFileTime(const std::string& relativeName, int64_t msSinceEpoch) {
    auto path = m_impl->Below(relativeName).string();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(msSinceEpoch / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((msSinceEpoch % 1000) * 1000000);
    // A flags value of 0 makes utimensat follow a symbolic link rather than change the link
    // itself.
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("Cannot set the modification time of " + path);
}

void TestHost::SetPluginLibraryDirectory(const std::string& first, const std::string& second) {
    m_impl->host->Plugins().SetPluginLibraryDirectory(first, second);
}

void TestHost::SetClusterServers(std::vector<std::string> servers) {
    m_impl->host->Store().SetClusterServers(servers);
}

const std::vector<AssertRecord>& TestHost::Asserts() const {
    return m_impl->asserts;
}

const std::vector<TraceRecord>& TestHost::Traces() const {
    return m_impl->traces;
}

const std::vector<EventRecord>& TestHost::Events() const {
    return m_impl->events;
}

bool TestHost::HasAssert(std::string_view substring) const {
    return CountAsserts(substring) > 0;
}

bool TestHost::HasTrace(std::string_view substring) const {
    return CountTraces(substring) > 0;
}

// A record counts when the substring occurs in either its condition or its message.
size_t TestHost::CountAsserts(std::string_view substring) const {
    std::lock_guard lock(m_impl->mutex);
    size_t count = 0;
    for (const auto& r : m_impl->asserts)
        if (Contains(r.condition, substring) || Contains(r.message, substring))
            ++count;
    return count;
}

size_t TestHost::CountTraces(std::string_view substring) const {
    std::lock_guard lock(m_impl->mutex);
    size_t count = 0;
    for (const auto& r : m_impl->traces)
        if (Contains(r.message, substring))
            ++count;
    return count;
}

// Clears all three record kinds under the lock, so later counts cover only reports made after this
// call.
void TestHost::ClearReports() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->asserts.clear();
    m_impl->traces.clear();
    m_impl->events.clear();
}

ConstInfoObjectPtr TestHost::Get(OBJECT_ID id) {
    return m_impl->host->Store().Get(id);
}

// Copies each store entry into the testsupport type, field by field in the same order.
std::vector<AclEntry> TestHost::Acl(OBJECT_ID id) {
    std::vector<AclEntry> out;
    for (const auto& e : m_impl->host->Store().Acl(id))
        out.push_back({e.principal, e.right, e.scope, e.appliesTo, e.value});
    return out;
}

std::vector<LongRightEntry> TestHost::LongRights(OBJECT_ID id) {
    std::vector<LongRightEntry> out;
    for (const auto& e : m_impl->host->Store().LongRights(id))
        out.push_back({e.principal, e.right, e.scope, e.appliesTo, e.value});
    return out;
}

std::vector<RoleEntry> TestHost::Roles(OBJECT_ID id) {
    std::vector<RoleEntry> out;
    for (const auto& e : m_impl->host->Store().Roles(id))
        out.push_back({e.principal, e.role});
    return out;
}

// Wraps a copy of the object in a single-put StoreWrite and applies it through the same store the
// host uses.
void TestHost::Put(const CInfoObject& object) {
    host::StoreWrite write;
    write.puts.push_back(std::make_shared<const CInfoObject>(object));
    m_impl->host->Store().Apply(write);
}

}  // namespace testsupport
