// The in-memory repository store: used by tests and by dry runs of deployhost.
#pragma once

#include "cuidindex.h"
#include "objectstore.h"

#include <map>
#include <set>
#include <shared_mutex>
#include <tuple>

namespace host {

class MemoryStore : public ObjectStore {
public:
    MemoryStore() = default;

    ConstInfoObjectPtr Get(OBJECT_ID id) const override;
    bool Contains(OBJECT_ID id) const override;
    std::vector<OBJECT_ID> AllIds() const override;
    std::vector<ConstInfoObjectPtr> AllObjects() const override;
    std::vector<OBJECT_ID> ChildrenOf(OBJECT_ID parent) const override;
    std::optional<OBJECT_ID> FindByCuid(const SGUID& cuid) const override;
    std::vector<OBJECT_ID> FindByName(const SWCharString& name) const override;
    std::vector<OBJECT_ID> FindByType(ObjectType type) const override;
    std::vector<ObjectType> PluginTypes() const override;
    std::vector<OBJECT_ID> PluginObjectIds() const override;
    size_t Size() const override;

    std::vector<AclEntry> Acl(OBJECT_ID id) const override;
    std::vector<LongRightEntry> LongRights(OBJECT_ID id) const override;
    std::vector<RoleEntry> Roles(OBJECT_ID id) const override;
    std::vector<std::string> ClusterServers() const override;
    std::shared_ptr<const void> TakeContents() override;

    void Apply(const StoreWrite& write) override;
    void SetClusterServers(const std::vector<std::string>& servers) override;
    OBJECT_ID AllocateObjectId() override;
    ObjectType AllocateObjectType() override;

    // ---- for a store that keeps this one as its cache -------------------------------
    // Throws StoreError when Apply(write) would refuse the write; changes nothing.
    void Check(const StoreWrite& write) const;
    // True when the object has an access-list entry, a long right or a role.
    bool HasRights(OBJECT_ID id) const override;
    // The next numbers the counters hand out.
    OBJECT_ID NextObjectId() const;
    uint32_t NextObjectType() const;
    // Moves the counters up to at least these numbers (never down).
    void RaiseCounters(OBJECT_ID nextId, uint32_t nextType);

private:
    // Key of an access-list entry: a later entry with the same key replaces it.
    using RightKey = std::tuple<OBJECT_ID, uint32_t, uint32_t, ObjectType>;

    void CheckLocked(const StoreWrite& write) const;
    void MarkAclLocked(OBJECT_ID id);
    void ClearRightsLocked(OBJECT_ID id);
    void PutLocked(const ConstInfoObjectPtr& object);
    void EraseLocked(OBJECT_ID id);
    void IndexLocked(const CInfoObject& object);
    void UnindexLocked(const CInfoObject& object);
    // Moves the index entries of the keys that differ between the stored object and the one written over it.
    void ReindexLocked(const CInfoObject& stored, const CInfoObject& written);
    void EraseCuidLocked(const CInfoObject& object);

    mutable std::shared_mutex m_mutex;
    std::map<OBJECT_ID, ConstInfoObjectPtr> m_objects;
    std::map<OBJECT_ID, std::set<OBJECT_ID>> m_children;
    CuidIndex m_byCuid;  // looked up on every commit and CUID translation
    std::map<SWCharString, std::set<OBJECT_ID>> m_byName;
    std::map<ObjectType, std::set<OBJECT_ID>> m_byType;
    std::map<OBJECT_ID, std::map<RightKey, bool>> m_acl;
    std::map<OBJECT_ID, std::map<RightKey, int32_t>> m_longRights;
    std::map<OBJECT_ID, std::set<std::pair<OBJECT_ID, OBJECT_ID>>> m_roles;
    std::vector<std::string> m_cluster;
    OBJECT_ID m_nextId = FirstFreeObjectId;
    uint32_t m_nextType = FirstFreeObjectType;
};

}  // namespace host
