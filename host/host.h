// The reference host: the subsystem manager that owns the repository store and
// one of each host subsystem, as a server would hand them to the deployment module.
#pragma once

#include "InfoStoreSubsystem.h"
#include "cluster.h"
#include "commitbrackets.h"
#include "foundation/assertion.h"
#include "foundation/eventlog.h"
#include "foundation/trace.h"
#include "infostoresubsystem.h"
#include "objectstore.h"
#include "objectsubsystem.h"
#include "pluginsubsystem.h"
#include "securitysubsystem.h"
#include "subsystem.h"
#include "typesubsystem.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace host {

enum class SubsystemKind { Object, Security, Plugin, Type, InfoStore, Cluster };

struct HostOptions {
    std::string pluginDirectory;
    std::string serverName = "localhost";
    // Servers of the cluster; written into the store when not empty.
    std::vector<std::string> clusterServers;
    // Creates the built-in role objects (builtinroles.h) when the store holds no
    // objects yet. deployhost turns it on; unit tests arrange their own objects.
    bool seedBuiltInRoles = false;
    // The store is still being opened (PendingStore): the role objects and the
    // servers of the cluster are written by PrepareStore, not by the constructor,
    // so that constructing the host does not wait for the store.
    bool prepareStoreLater = false;
    // The two parts of the plugin library directory; empty: <pluginDirectory>, "lib".
    std::string pluginLibraryDirectory;
    std::string pluginLibrarySubdirectory;
    std::set<OBJECT_ID> extraTopLevelContainers;
    // Subsystems the manager does not have (their accessors raise 42253).
    std::set<SubsystemKind> absentSubsystems;
    // The string resources; empty: DefaultResources().
    std::map<uint32_t, SWCharString> resources;
    // Report sinks, installed for the host's life when set and switched off when
    // it ends. The trace level applies when a trace sink is given.
    int traceLevel = 0;
    TraceSink traceSink;
    AssertSink assertSink;
    EventSink eventSink;
};

class Host : public ISubsystemManager {
public:
    // Without a store the repository is in memory.
    explicit Host(HostOptions options, std::unique_ptr<ObjectStore> store = nullptr);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    SWCharString GetServerName() override;

    const HostOptions& Options() const { return m_options; }
    ObjectStore& Store() { return *m_store; }
    ObjectSubsystem& Objects() { return m_objects; }
    SecuritySubsystem& Security() { return m_security; }
    PluginSubsystem& Plugins() { return m_plugins; }
    InfoStoreSubsystem& InfoStore() { return m_infoStore; }
    CommitBrackets& Brackets() { return m_brackets; }
    void SetAbsent(SubsystemKind kind, bool absent);
    // Seeds the role objects and writes the servers of the cluster as the
    // options ask; the constructor does it unless prepareStoreLater is set.
    void PrepareStore();
    // The built-in role objects this host created in its new repository (none when it was not new).
    const std::vector<OBJECT_ID>& SeededObjects() const { return m_seededObjects; }

protected:
    IObjectSubsystem* FindObjSys() override;
    ISecuritySubsystem* FindSecuritySys() override;
    IPluginSubsystem* FindPluginSys() override;
    ITypeSubsystem* FindTypeSys() override;
    IInfoStoreSubsystem* FindInfoStoreSys() override;
    ICluster* FindCluster() override;

private:
    template <typename T>
    T* Present(SubsystemKind kind, T& subsystem) {
        return m_options.absentSubsystems.count(kind) ? nullptr : &subsystem;
    }
    void InstallSinks();

    HostOptions m_options;
    std::unique_ptr<ObjectStore> m_store;
    std::vector<OBJECT_ID> m_seededObjects;
    CommitBrackets m_brackets;
    ObjectSubsystem m_objects;
    SecuritySubsystem m_security;
    PluginSubsystem m_plugins;
    TypeSubsystem m_types;
    InfoStoreSubsystem m_infoStore;
    Cluster m_cluster;
};

}  // namespace host
