/*
 * Keeps the whole repository in ordered maps behind one shared mutex. The read methods take the
 * mutex shared and return copies or snapshot pointers, while Apply, the counter updates, the
 * cluster list and TakeContents take it exclusively. Apply calls CheckLocked first, then runs
 * deletes, rights clears, puts and new rights in that order. The helpers named *Locked expect the
 * caller to hold the lock, and PutLocked and EraseLocked keep the children, name, type and CUID
 * indexes in step with m_objects. A flag change replaces a stored snapshot with a marked copy
 * instead of changing it.
 */
#include "memorystore.h"

#include "foundation/format.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>

namespace host {
namespace {

// Copies an index set into a vector; std::set iterates in ascending order, which is the order the
// store's lookups return.
template <typename Set>
std::vector<OBJECT_ID> ToVector(const Set& ids) {
    return std::vector<OBJECT_ID>(ids.begin(), ids.end());
}

// What `part` takes of every entry of `map`, in the map's order.
template <typename Map, typename Part>
auto EachEntry(const Map& map, Part part) {
    // The element type is whatever part returns with references and const stripped, so a lambda
    // handing back a key or a snapshot pointer yields a vector of copies.
    std::vector<std::decay_t<std::invoke_result_t<Part, const typename Map::value_type&>>> parts;
    parts.reserve(map.size());
    for (const auto& entry : map)
        parts.push_back(part(entry));
    return parts;
}

// Refuses a write that would give one CUID to two objects; checks the puts
// against each other and against what is stored, minus what the write deletes.
void CheckCuidsUnique(const StoreWrite& write, const CuidIndex& byCuid, const std::set<OBJECT_ID>& deleted) {
    // A single put cannot clash with itself, so the sort is skipped and only the stored index is
    // checked below.
    if (write.puts.size() > 1) {
        // Sorted by CUID, keeping the order of the write among equal CUIDs: a
        // clash is two neighbours with one CUID and two ids. A sorted list
        // instead of a map: a repository's whole contents come as one write.
        std::vector<std::pair<SGUID, OBJECT_ID>> claimed;
        claimed.reserve(write.puts.size());
        // Objects without a CUID claim nothing; any number of them may share the null value.
        for (const auto& object : write.puts)
            if (!object->GetCUID().IsNULL())
                claimed.emplace_back(object->GetCUID(), object->GetId());
        std::stable_sort(claimed.begin(), claimed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Example: puts of 5 with CUID A, 7 with B and 9 with A sort to (A,5),(A,9),(B,7), and the
        // first pair is reported as A given to 5 and 9. The same id put twice with one CUID is not
        // a clash.
        const auto clash = std::adjacent_find(claimed.begin(), claimed.end(),
                                              [](const auto& a, const auto& b) { return a.first == b.first && a.second != b.second; });
        if (clash != claimed.end())
            throw StoreError(SFormat("CUID %1 is given to both object %2 and object %3", clash->first.ToString(), clash->second,
                                     std::next(clash)->second));
    }
    // A CUID already held by the same id, or by an object this write deletes, counts as free; any
    // other holder refuses the write.
    for (const auto& object : write.puts) {
        const SGUID& cuid = object->GetCUID();
        if (cuid.IsNULL())
            continue;
        OBJECT_ID id = object->GetId();
        const std::optional<OBJECT_ID> stored = byCuid.Find(cuid);
        if (stored && *stored != id && !deleted.count(*stored))
            throw StoreError(SFormat("CUID %1 of object %2 already belongs to object %3", cuid.ToString(), id, *stored));
    }
}

}  // namespace

// The caller receives the stored snapshot itself; it stays valid after the lock is released
// because writes swap map entries for new snapshots rather than changing them.
ConstInfoObjectPtr MemoryStore::Get(OBJECT_ID id) const {
    std::shared_lock lock(m_mutex);
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
}

bool MemoryStore::Contains(OBJECT_ID id) const {
    std::shared_lock lock(m_mutex);
    return m_objects.count(id) != 0;
}

std::vector<OBJECT_ID> MemoryStore::AllIds() const {
    std::shared_lock lock(m_mutex);
    return EachEntry(m_objects, [](const auto& entry) { return entry.first; });
}

std::vector<ConstInfoObjectPtr> MemoryStore::AllObjects() const {
    std::shared_lock lock(m_mutex);
    return EachEntry(m_objects, [](const auto& entry) { return entry.second; });
}

std::vector<OBJECT_ID> MemoryStore::ChildrenOf(OBJECT_ID parent) const {
    std::shared_lock lock(m_mutex);
    auto it = m_children.find(parent);
    return it == m_children.end() ? std::vector<OBJECT_ID>{} : ToVector(it->second);
}

std::optional<OBJECT_ID> MemoryStore::FindByCuid(const SGUID& cuid) const {
    std::shared_lock lock(m_mutex);
    return m_byCuid.Find(cuid);
}

std::vector<OBJECT_ID> MemoryStore::FindByName(const SWCharString& name) const {
    std::shared_lock lock(m_mutex);
    auto it = m_byName.find(name);
    return it == m_byName.end() ? std::vector<OBJECT_ID>{} : ToVector(it->second);
}

std::vector<OBJECT_ID> MemoryStore::FindByType(ObjectType type) const {
    std::shared_lock lock(m_mutex);
    auto it = m_byType.find(type);
    return it == m_byType.end() ? std::vector<OBJECT_ID>{} : ToVector(it->second);
}

// Scans every object; the set removes repeated types and returns them ascending.
std::vector<ObjectType> MemoryStore::PluginTypes() const {
    std::shared_lock lock(m_mutex);
    std::set<ObjectType> types;
    for (const auto& entry : m_objects)
        if (entry.second->IsPluginObject())
            types.insert(entry.second->GetType());
    return std::vector<ObjectType>(types.begin(), types.end());
}

std::vector<OBJECT_ID> MemoryStore::PluginObjectIds() const {
    std::shared_lock lock(m_mutex);
    std::vector<OBJECT_ID> ids;
    for (const auto& entry : m_objects)
        if (entry.second->IsPluginObject())
            ids.push_back(entry.first);
    return ids;
}

size_t MemoryStore::Size() const {
    std::shared_lock lock(m_mutex);
    return m_objects.size();
}

// Rebuilds each entry from its key tuple, so entries come in (principal, right, scope, appliesTo)
// order; an object with no list gives an empty vector.
std::vector<AclEntry> MemoryStore::Acl(OBJECT_ID id) const {
    std::shared_lock lock(m_mutex);
    std::vector<AclEntry> out;
    auto it = m_acl.find(id);
    if (it != m_acl.end())
        for (const auto& [key, value] : it->second)
            out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), value});
    return out;
}

std::vector<LongRightEntry> MemoryStore::LongRights(OBJECT_ID id) const {
    std::shared_lock lock(m_mutex);
    std::vector<LongRightEntry> out;
    auto it = m_longRights.find(id);
    if (it != m_longRights.end())
        for (const auto& [key, value] : it->second)
            out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), value});
    return out;
}

// Pairs come ordered by principal, then by role.
std::vector<RoleEntry> MemoryStore::Roles(OBJECT_ID id) const {
    std::shared_lock lock(m_mutex);
    std::vector<RoleEntry> out;
    auto it = m_roles.find(id);
    if (it != m_roles.end())
        for (const auto& [principal, role] : it->second)
            out.push_back({principal, role});
    return out;
}

std::vector<std::string> MemoryStore::ClusterServers() const {
    std::shared_lock lock(m_mutex);
    return m_cluster;
}

// The list is replaced as a whole and outside any StoreWrite, so no check runs.
void MemoryStore::SetClusterServers(const std::vector<std::string>& servers) {
    std::unique_lock lock(m_mutex);
    m_cluster = servers;
}

// The local struct bundles every map so one allocation owns them; converting the shared pointer to
// const void keeps the deleter of Contents, so the maps are still destroyed properly.
std::shared_ptr<const void> MemoryStore::TakeContents() {
    struct Contents {
        decltype(m_objects) objects;
        decltype(m_children) children;
        decltype(m_byCuid) byCuid;
        decltype(m_byName) byName;
        decltype(m_byType) byType;
        decltype(m_acl) acl;
        decltype(m_longRights) longRights;
        decltype(m_roles) roles;
    };
    std::unique_lock lock(m_mutex);
    // std::exchange leaves each member empty; the counters and the cluster list are not taken.
    auto taken = std::make_shared<Contents>(Contents{std::exchange(m_objects, {}), std::exchange(m_children, {}),
                                                     std::exchange(m_byCuid, {}), std::exchange(m_byName, {}),
                                                     std::exchange(m_byType, {}), std::exchange(m_acl, {}),
                                                     std::exchange(m_longRights, {}), std::exchange(m_roles, {})});
    return taken;
}

void MemoryStore::Apply(const StoreWrite& write) {
    std::unique_lock lock(m_mutex);
    CheckLocked(write);
    // Deletes and clears run before puts, so a write may delete or clear an id and put it again;
    // rights are added after puts, so entries can target objects put in this same write and
    // MarkAclLocked finds their new snapshot.
    for (OBJECT_ID id : write.deletes)
        EraseLocked(id);
    for (OBJECT_ID id : write.clearedRights)
        ClearRightsLocked(id);
    for (const auto& object : write.puts) {
        PutLocked(object);
        // An object written back keeps the mark of the access list it has in the store.
        if (m_acl.count(object->GetId()) || m_longRights.count(object->GetId()) || m_roles.count(object->GetId()))
            MarkAclLocked(object->GetId());
    }
    for (const auto& [id, e] : write.acl) {
        // A later entry with the same key, in this write or an earlier one, overwrites the value:
        // true then false for one key stores false.
        m_acl[id][RightKey{e.principal, e.right, e.scope, e.appliesTo}] = e.value;
        MarkAclLocked(id);
    }
    for (const auto& [id, e] : write.longRights) {
        m_longRights[id][RightKey{e.principal, e.right, e.scope, e.appliesTo}] = e.value;
        MarkAclLocked(id);
    }
    for (const auto& [id, e] : write.roles) {
        // A (principal, role) pair already present is ignored by the set.
        m_roles[id].insert({e.principal, e.role});
        MarkAclLocked(id);
    }
}

// Everything that could refuse the write is checked before anything changes.
void MemoryStore::CheckLocked(const StoreWrite& write) const {
    // The ids deleted by this write, held in a set so both checks look them up in logarithmic
    // time.
    std::set<OBJECT_ID> deleted(write.deletes.begin(), write.deletes.end());
    CheckCuidsUnique(write, m_byCuid, deleted);
    // Clearing rights needs an existing object too, so cleared ids are checked along with the ids
    // receiving entries.
    const std::set<OBJECT_ID> receivingRights = write.ObjectsWhoseRightsChange();
    if (receivingRights.empty())
        return;
    std::set<OBJECT_ID> present;
    for (const auto& object : write.puts)
        present.insert(object->GetId());
    // An object exists when this write puts it, or when it is stored and not deleted here.
    // Example: deleting 12 and adding an entry for 12 without putting it throws.
    for (OBJECT_ID id : receivingRights)
        if (!present.count(id) && !(m_objects.count(id) && !deleted.count(id)))
            throw StoreError(SFormat("Cannot write the access list of object %1: the object does not exist", id));
}

// Rights are erased even for an id with no stored object; the snapshot is replaced only when its
// flag is actually set.
void MemoryStore::ClearRightsLocked(OBJECT_ID id) {
    m_acl.erase(id);
    m_longRights.erase(id);
    m_roles.erase(id);
    auto it = m_objects.find(id);
    if (it == m_objects.end() || !(it->second->GetFlags() & ObjectFlags::HasAcl))
        return;
    auto unmarked = std::make_shared<CInfoObject>(*it->second);  // a new snapshot, as in MarkAclLocked
    unmarked->SetFlags(unmarked->GetFlags() & ~ObjectFlags::HasAcl);
    it->second = std::move(unmarked);
}

void MemoryStore::MarkAclLocked(OBJECT_ID id) {
    auto it = m_objects.find(id);
    if (it == m_objects.end() || (it->second->GetFlags() & ObjectFlags::HasAcl))
        return;
    // Always a new snapshot, never the stored one marked in place: a reader in
    // another thread may have dropped its copy of it just now, and nothing
    // would order its reads before the change. The copy shares the bag.
    auto marked = std::make_shared<CInfoObject>(*it->second);
    marked->SetFlags(marked->GetFlags() | ObjectFlags::HasAcl);
    it->second = std::move(marked);
}

// Runs the same checks as Apply under a shared lock; the lock ends on return, so a later Apply
// checks again against the store as it then is.
void MemoryStore::Check(const StoreWrite& write) const {
    std::shared_lock lock(m_mutex);
    CheckLocked(write);
}

bool MemoryStore::HasRights(OBJECT_ID id) const {
    std::shared_lock lock(m_mutex);
    return m_acl.count(id) || m_longRights.count(id) || m_roles.count(id);
}

OBJECT_ID MemoryStore::NextObjectId() const {
    std::shared_lock lock(m_mutex);
    return m_nextId;
}

uint32_t MemoryStore::NextObjectType() const {
    std::shared_lock lock(m_mutex);
    return m_nextType;
}

// Example: with the next id at 1500, RaiseCounters(1200, 2000) keeps the id counter at 1500 and
// moves the type counter to 2000.
void MemoryStore::RaiseCounters(OBJECT_ID nextId, uint32_t nextType) {
    std::unique_lock lock(m_mutex);
    m_nextId = std::max(m_nextId, nextId);
    m_nextType = std::max(m_nextType, nextType);
}

// A counter of 0 means the ids are spent: incrementing past the largest id wraps it to 0, after
// which every call throws.
OBJECT_ID MemoryStore::AllocateObjectId() {
    std::unique_lock lock(m_mutex);
    if (m_nextId == 0)
        throw StoreError("Object ids are used up");
    OBJECT_ID id = m_nextId++;
    return id;
}

// The counter is 32 bits wide, so it passes LastFreeObjectType without wrapping: handing out
// 0xFFFD leaves 0xFFFE, and every later call throws.
ObjectType MemoryStore::AllocateObjectType() {
    std::unique_lock lock(m_mutex);
    if (m_nextType > LastFreeObjectType)
        throw StoreError("Object type numbers are used up");
    return static_cast<ObjectType>(m_nextType++);
}

void MemoryStore::PutLocked(const ConstInfoObjectPtr& object) {
    OBJECT_ID id = object->GetId();
    // One lower_bound serves both as the lookup and as the insertion hint for a new id.
    auto it = m_objects.lower_bound(id);
    if (it == m_objects.end() || it->first != id) {
        m_objects.emplace_hint(it, id, object);
        IndexLocked(*object);
    } else {
        // Most writes change properties only, or a key or two: only the entries
        // of keys that changed move.
        ReindexLocked(*it->second, *object);
        it->second = object;
    }
    // Keep the counters above everything stored, also for objects stored with
    // ids and types of their own (arranged tests, imported repositories); the
    // type counter only above the types plugin objects define.
    if (id >= m_nextId && id != UINT32_MAX)
        m_nextId = id + 1;
    // Example: a plugin object of type 1500 moves a type counter at 1001 to 1501; an ordinary
    // object of type 0xFFFD leaves it.
    if (RaisesTypeCounter(*object) && object->GetType() >= m_nextType)
        m_nextType = object->GetType() + 1u;
}

// An unknown id has no index entries, but its rights maps are erased all the same.
void MemoryStore::EraseLocked(OBJECT_ID id) {
    auto it = m_objects.find(id);
    if (it != m_objects.end()) {
        UnindexLocked(*it->second);
        m_objects.erase(it);
    }
    m_acl.erase(id);
    m_longRights.erase(id);
    m_roles.erase(id);
}

void MemoryStore::IndexLocked(const CInfoObject& object) {
    OBJECT_ID id = object.GetId();
    // New objects mostly come with the highest id yet: the end is the place to look first.
    const auto add = [id](std::set<OBJECT_ID>& ids) { ids.insert(ids.end(), id); };
    add(m_children[object.GetParent()]);
    m_byCuid.Set(object.GetCUID(), id);
    add(m_byName[object.GetName()]);
    add(m_byType[object.GetType()]);
}

namespace {

// Drops a key whose set becomes empty, so the index maps hold only keys with ids; a missing key is
// ignored.
template <typename Index, typename Key>
void EraseFromIndex(Index& index, const Key& key, OBJECT_ID id) {
    auto it = index.find(key);
    if (it == index.end())
        return;
    it->second.erase(id);
    if (it->second.empty())
        index.erase(it);
}

}  // namespace

void MemoryStore::UnindexLocked(const CInfoObject& object) {
    OBJECT_ID id = object.GetId();
    EraseFromIndex(m_children, object.GetParent(), id);
    EraseFromIndex(m_byName, object.GetName(), id);
    EraseFromIndex(m_byType, object.GetType(), id);
    EraseCuidLocked(object);
}

void MemoryStore::EraseCuidLocked(const CInfoObject& object) {
    m_byCuid.EraseIfHeldBy(object.GetCUID(), object.GetId());
}

void MemoryStore::ReindexLocked(const CInfoObject& stored, const CInfoObject& written) {
    const OBJECT_ID id = written.GetId();
    // Example: a write that only renames an object touches m_byName alone; the children, type and
    // CUID entries stay where they are.
    if (stored.GetParent() != written.GetParent()) {
        EraseFromIndex(m_children, stored.GetParent(), id);
        m_children[written.GetParent()].insert(id);
    }
    if (stored.GetName() != written.GetName()) {
        EraseFromIndex(m_byName, stored.GetName(), id);
        m_byName[written.GetName()].insert(id);
    }
    if (stored.GetType() != written.GetType()) {
        EraseFromIndex(m_byType, stored.GetType(), id);
        m_byType[written.GetType()].insert(id);
    }
    if (stored.GetCUID() != written.GetCUID()) {
        EraseCuidLocked(stored);
        m_byCuid.Set(written.GetCUID(), id);
    }
}

}  // namespace host
