/*
 * Builds the reference host's subsystems over one object store and hands them out by kind. The
 * constructor falls back to an in-memory store, installs the resource table, prepares the store
 * unless told to wait, and routes trace, assertion and event output to the given sinks. The
 * destructor clears only the sinks it installed. SetAbsent adds a kind to, or removes it from, the
 * absentSubsystems set in the options.
 */
#include "host.h"

#include "builtinroles.h"
#include "foundation/resources.h"
#include "memorystore.h"
#include "resources.h"

namespace host {
namespace {

std::unique_ptr<ObjectStore> OrMemoryStore(std::unique_ptr<ObjectStore> store) {
    return store ? std::move(store) : std::make_unique<MemoryStore>();
}

PluginSubsystemOptions PluginOptions(const HostOptions& options) {
    return {options.pluginDirectory, options.pluginLibraryDirectory, options.pluginLibrarySubdirectory,
            options.extraTopLevelContainers};
}

}  // namespace

// The subsystems bind to *m_store, which OrMemoryStore makes sure is never null.
Host::Host(HostOptions options, std::unique_ptr<ObjectStore> store)
    : m_options(std::move(options)),
      m_store(OrMemoryStore(std::move(store))),
      m_objects(*m_store, m_brackets),
      m_security(*m_store),
      m_plugins(PluginOptions(m_options)),
      m_types(*m_store),
      m_infoStore(m_objects, m_brackets),
      m_cluster(*m_store, m_options.serverName) {
    // An empty resource table in the options means the built-in texts are used.
    SResManager::SetTable(m_options.resources.empty() ? DefaultResources() : m_options.resources);
    // With prepareStoreLater the caller must call PrepareStore once the store is ready; otherwise
    // the built-in roles and the cluster servers are not set up.
    if (!m_options.prepareStoreLater)
        PrepareStore();
    InstallSinks();
}

void Host::PrepareStore() {
    if (m_options.seedBuiltInRoles)
        m_seededObjects = SeedBuiltInRoles(*m_store);
    if (!m_options.clusterServers.empty())
        m_store->SetClusterServers(m_options.clusterServers);
}

Host::~Host() {
    if (m_options.traceSink)
        STrace::SetSink({});
    if (m_options.assertSink)
        SAssertion::SetSink({});
    if (m_options.eventSink)
        SEventLog::SetSink({});
}

void Host::InstallSinks() {
    if (m_options.traceSink) {
        // The level is set before the sink, and only when a trace sink is given.
        STrace::SetLevel(m_options.traceLevel);
        STrace::SetSink(m_options.traceSink);
    }
    if (m_options.assertSink)
        SAssertion::SetSink(m_options.assertSink);
    if (m_options.eventSink)
        SEventLog::SetSink(m_options.eventSink);
}

SWCharString Host::GetServerName() {
    return SWCharString(m_options.serverName);
}

void Host::SetAbsent(SubsystemKind kind, bool absent) {
    if (absent)
        m_options.absentSubsystems.insert(kind);
    else
        m_options.absentSubsystems.erase(kind);
}

IObjectSubsystem* Host::FindObjSys() {
    return Present(SubsystemKind::Object, m_objects);
}

ISecuritySubsystem* Host::FindSecuritySys() {
    return Present(SubsystemKind::Security, m_security);
}

IPluginSubsystem* Host::FindPluginSys() {
    return Present(SubsystemKind::Plugin, m_plugins);
}

ITypeSubsystem* Host::FindTypeSys() {
    return Present(SubsystemKind::Type, m_types);
}

IInfoStoreSubsystem* Host::FindInfoStoreSys() {
    return Present(SubsystemKind::InfoStore, m_infoStore);
}

ICluster* Host::FindCluster() {
    return Present(SubsystemKind::Cluster, m_cluster);
}

}  // namespace host
