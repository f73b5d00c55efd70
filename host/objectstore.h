// The repository store behind the host's object subsystem.
//
// Objects are kept as immutable snapshots (ConstInfoObjectPtr): a reader that
// holds a snapshot never sees it change, and a writer replaces whole snapshots.
// Every write goes through Apply() with one StoreWrite, which the store applies
// atomically (one transaction): either all of it is stored or none of it.
// Implementations must allow concurrent readers on any thread.
#pragma once

#include "objmodel/infoobject.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// One Boolean right on an object's access list. The key is
// (principal, right, scope, appliesTo); a later entry with the same key replaces it.
struct AclEntry {
    OBJECT_ID principal = 0;
    uint32_t right = 0;
    uint32_t scope = 0;
    ObjectType appliesTo = 0;
    bool value = false;
    bool operator==(const AclEntry&) const = default;
};

// One numeric right (limit), keyed like AclEntry.
struct LongRightEntry {
    OBJECT_ID principal = 0;
    uint32_t right = 0;
    uint32_t scope = 0;
    ObjectType appliesTo = 0;
    int32_t value = 0;
    bool operator==(const LongRightEntry&) const = default;
};

// A role that a principal holds on an object; (principal, role) is unique per object.
struct RoleEntry {
    OBJECT_ID principal = 0;
    OBJECT_ID role = 0;
    bool operator==(const RoleEntry&) const = default;
};

// Everything one atomic write changes, applied in this order: deletes remove
// the object with its access list, long rights and roles; puts replace the
// stored snapshot of the same id; access-list entries, long rights and roles are
// added (replacing entries of the same key); every object that receives one of
// them gets flag bit 2 (ObjectFlags::HasAcl) on a new snapshot, its version
// unchanged; a put of an object that has access-list entries in the store keeps
// that flag, so a writable copy taken before the rights were set cannot clear it.
// An access-list entry for an object that is not stored refuses the
// whole write.
struct StoreWrite {
    std::vector<ConstInfoObjectPtr> puts;
    std::vector<OBJECT_ID> deletes;
    std::vector<std::pair<OBJECT_ID, AclEntry>> acl;
    std::vector<std::pair<OBJECT_ID, LongRightEntry>> longRights;
    std::vector<std::pair<OBJECT_ID, RoleEntry>> roles;
    // Objects whose access list (entries, long rights and roles) is emptied and
    // whose flag bit 2 is cleared, before this write's entries are added.
    std::vector<OBJECT_ID> clearedRights;

    bool empty() const {
        return puts.empty() && deletes.empty() && acl.empty() && longRights.empty() && roles.empty() && clearedRights.empty();
    }

    // The objects whose access lists the write empties or adds to.
    std::set<OBJECT_ID> ObjectsWhoseRightsChange() const {
        std::set<OBJECT_ID> ids = ObjectsReceivingRights();
        ids.insert(clearedRights.begin(), clearedRights.end());
        return ids;
    }

    // The objects that get access-list entries, long rights or roles.
    std::set<OBJECT_ID> ObjectsReceivingRights() const {
        std::set<OBJECT_ID> ids;
        for (const auto& entry : acl) ids.insert(entry.first);
        for (const auto& entry : longRights) ids.insert(entry.first);
        for (const auto& entry : roles) ids.insert(entry.first);
        return ids;
    }
};

// Raised by a store that cannot read or write (a broken database file, a full disk).
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& what, bool fileFailed = false)
        : std::runtime_error(what), m_fileFailed(fileFailed) {}
    // The file itself failed (no room, an I/O error, no permission), as opposed
    // to a write refused for what it holds.
    bool FileFailed() const { return m_fileFailed; }

private:
    bool m_fileFailed = false;
};

// First object id and first type number that the counters hand out: every fixed
// id (1..56) and fixed type of the built-in objects and core plugins lies below.
constexpr OBJECT_ID FirstFreeObjectId = 1001;
constexpr ObjectType FirstFreeObjectType = 1001;
// The highest type number handed out; 0xFFFE and 0xFFFF have meanings of their own.
constexpr ObjectType LastFreeObjectType = 0xFFFD;

// Only a plugin object (flag bit 7) defines the type it carries; any other
// object merely names a type, which may be one that no plugin defines (a
// default-object file may give any number, 0xFFFD included). So only plugin
// objects keep the type counter above their type: a stray number on an
// ordinary object must not use up the numbers left for new plugins.
inline bool RaisesTypeCounter(const CInfoObject& object) {
    return object.IsPluginObject() && object.GetType() <= LastFreeObjectType;
}

class ObjectStore {
public:
    virtual ~ObjectStore() = default;

    // ---- reads (safe from any thread) -----------------------------------------------
    virtual ConstInfoObjectPtr Get(OBJECT_ID id) const = 0;
    virtual bool Contains(OBJECT_ID id) const = 0;
    virtual std::vector<OBJECT_ID> AllIds() const = 0;                     // ascending
    virtual std::vector<ConstInfoObjectPtr> AllObjects() const = 0;        // by ascending id
    virtual std::vector<OBJECT_ID> ChildrenOf(OBJECT_ID parent) const = 0;  // ascending
    virtual std::optional<OBJECT_ID> FindByCuid(const SGUID& cuid) const = 0;
    virtual std::vector<OBJECT_ID> FindByName(const SWCharString& name) const = 0;  // exact, ascending
    virtual std::vector<OBJECT_ID> FindByType(ObjectType type) const = 0;            // ascending
    // Distinct types of the plugin objects (flag bit 7), ascending.
    virtual std::vector<ObjectType> PluginTypes() const = 0;
    // The plugin objects (flag bit 7), ascending.
    virtual std::vector<OBJECT_ID> PluginObjectIds() const = 0;
    virtual size_t Size() const = 0;

    virtual std::vector<AclEntry> Acl(OBJECT_ID id) const = 0;
    virtual std::vector<LongRightEntry> LongRights(OBJECT_ID id) const = 0;
    virtual std::vector<RoleEntry> Roles(OBJECT_ID id) const = 0;
    // True when the object has an access list, long rights or roles.
    virtual bool HasRights(OBJECT_ID id) const = 0;

    virtual std::vector<std::string> ClusterServers() const = 0;

    // Empties the store of its objects and rights and hands them over as one
    // block, which frees them when its last holder lets go. A process that ends
    // right after keeps the block and leaves the memory to the operating
    // system, instead of freeing every object one by one. The counters stay.
    // Nothing else may use the store while this runs.
    virtual std::shared_ptr<const void> TakeContents() = 0;

    // ---- writes ---------------------------------------------------------------------
    // Applies the whole write in one transaction; throws StoreError and stores
    // nothing when it cannot. Objects put here must not be modified afterwards.
    virtual void Apply(const StoreWrite& write) = 0;
    virtual void SetClusterServers(const std::vector<std::string>& servers) = 0;

    // Counters: a number not handed out before by this store and above every
    // id ever stored and every type a stored plugin object defined (and above
    // the fixed ones; see RaisesTypeCounter). A persistent store
    // keeps the counters of what reached its file, so a number handed out but
    // never stored may come again in a later process (sqlitestore.h says why).
    virtual OBJECT_ID AllocateObjectId() = 0;
    // Throws StoreError when the 16-bit type numbers are used up.
    virtual ObjectType AllocateObjectType() = 0;
};

}  // namespace host
