// A repository store that is still being opened on a helper thread.
//
// Opening a repository file reads every object into memory, which takes a
// noticeable part of a server's start. The host starts the deployment module
// meanwhile: the module reads its descriptor files ahead while the file opens.
// Every call waits until the store is open and then goes to it; when the
// opening failed, every call raises what it raised.
#pragma once

#include "objectstore.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace host {

class PendingStore : public ObjectStore {
public:
    // Starts `open` on a helper thread (on this one when no thread can be had).
    explicit PendingStore(std::function<std::unique_ptr<ObjectStore>()> open);
    // Waits for the opening; a store it opened closes with this one.
    ~PendingStore() override;
    PendingStore(const PendingStore&) = delete;
    PendingStore& operator=(const PendingStore&) = delete;

    // The open store; waits for it, and throws what opening it threw.
    ObjectStore& Opened() const;

    ConstInfoObjectPtr Get(OBJECT_ID id) const override { return Opened().Get(id); }
    bool Contains(OBJECT_ID id) const override { return Opened().Contains(id); }
    std::vector<OBJECT_ID> AllIds() const override { return Opened().AllIds(); }
    std::vector<ConstInfoObjectPtr> AllObjects() const override { return Opened().AllObjects(); }
    std::vector<OBJECT_ID> ChildrenOf(OBJECT_ID parent) const override { return Opened().ChildrenOf(parent); }
    std::optional<OBJECT_ID> FindByCuid(const SGUID& cuid) const override { return Opened().FindByCuid(cuid); }
    std::vector<OBJECT_ID> FindByName(const SWCharString& name) const override { return Opened().FindByName(name); }
    std::vector<OBJECT_ID> FindByType(ObjectType type) const override { return Opened().FindByType(type); }
    std::vector<ObjectType> PluginTypes() const override { return Opened().PluginTypes(); }
    std::vector<OBJECT_ID> PluginObjectIds() const override { return Opened().PluginObjectIds(); }
    size_t Size() const override { return Opened().Size(); }
    std::vector<AclEntry> Acl(OBJECT_ID id) const override { return Opened().Acl(id); }
    std::vector<LongRightEntry> LongRights(OBJECT_ID id) const override { return Opened().LongRights(id); }
    std::vector<RoleEntry> Roles(OBJECT_ID id) const override { return Opened().Roles(id); }
    bool HasRights(OBJECT_ID id) const override { return Opened().HasRights(id); }
    std::vector<std::string> ClusterServers() const override { return Opened().ClusterServers(); }
    std::shared_ptr<const void> TakeContents() override { return Opened().TakeContents(); }
    void Apply(const StoreWrite& write) override { Opened().Apply(write); }
    void SetClusterServers(const std::vector<std::string>& servers) override { Opened().SetClusterServers(servers); }
    OBJECT_ID AllocateObjectId() override { return Opened().AllocateObjectId(); }
    ObjectType AllocateObjectType() override { return Opened().AllocateObjectType(); }

private:
    mutable std::mutex m_waiting;
    mutable std::future<std::unique_ptr<ObjectStore>> m_opening;
    mutable std::unique_ptr<ObjectStore> m_store;
    mutable std::exception_ptr m_failure;
    mutable std::atomic<ObjectStore*> m_open{nullptr};  // set once the store is open
};

}  // namespace host
