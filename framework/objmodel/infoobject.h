// Info objects: one repository record with its identity fields, flags and property bag.
#pragma once

#include "foundation/datetime.h"
#include "foundation/guid.h"
#include "foundation/wstring.h"
#include "propbag/wireobject.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <vector>

using OBJECT_ID = uint32_t;
using ObjectType = uint16_t;

class CInfoObject;
using InfoObjectPtr = std::shared_ptr<CInfoObject>;
using ConstInfoObjectPtr = std::shared_ptr<const CInfoObject>;

// Flag bits of the flag word used by the module.
namespace ObjectFlags {
constexpr uint32_t HasAcl = 1u << 2;        // an access-control list exists
constexpr uint32_t PluginObject = 1u << 7;  // the object defines a plugin type
constexpr uint32_t RewritePlugin = 1u << 9; // rewrite the plugin object at next start
}  // namespace ObjectFlags

class CInfoObject {
public:
    CInfoObject() = default;
    // Copy; the extra arguments are accepted for the callers' sake: the copy is always deep.
    CInfoObject(const CInfoObject& other, bool deep = true, unsigned long a = 0, unsigned long b = 0);
    CInfoObject& operator=(const CInfoObject& other) = default;
    CInfoObject(CInfoObject&&) noexcept = default;
    CInfoObject& operator=(CInfoObject&&) noexcept = default;

    // ---- identity ---------------------------------------------------------------
    OBJECT_ID GetId() const { return m_id; }
    void SetId(OBJECT_ID id) { m_id = id; }
    const SGUID& GetCUID() const { return m_cuid; }
    void SetCUID(const SGUID& cuid) { m_cuid = cuid; }
    const SGUID& GetGUID() const { return m_guid; }
    void SetGUID(const SGUID& guid) { m_guid = guid; }
    const SGUID& GetRUID() const { return m_ruid; }
    void SetRUID(const SGUID& ruid) { m_ruid = ruid; }
    const SWCharString& GetName() const { return m_name; }
    void SetName(const SWCharString& name) { m_name = name; }
    ObjectType GetType() const { return m_type; }
    void SetType(ObjectType type) { m_type = type; }
    OBJECT_ID GetParent() const { return m_parent; }
    void SetParent(OBJECT_ID parent) { m_parent = parent; }
    OBJECT_ID GetOwnerId() const { return m_owner; }
    void SetOwnerId(OBJECT_ID owner) { m_owner = owner; }
    uint32_t GetVersion() const { return m_version; }
    void SetVersion(uint32_t version) { m_version = version; }
    SDateTime GetLastModifyTime() const { return m_lastModified; }
    void SetLastModifyTime(SDateTime t) { m_lastModified = t; }

    // ---- flags: setting or clearing flag f also marks or unmarks it as changed ---
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    bool GetFlag(unsigned f) const { return f < 32 && (m_flags >> f) & 1u; }
    void SetFlag(unsigned f, bool on);
    uint32_t GetChangedMask() const { return m_changedMask; }
    void SetChangedMask(uint32_t mask) { m_changedMask = mask; }
    bool IsPluginObject() const { return (m_flags & ObjectFlags::PluginObject) != 0; }

    bool IsSystemObject() const { return m_system; }
    void IsSystemObject(bool on) { m_system = on; }
    bool IsApplicationObject() const { return m_application; }
    void IsApplicationObject(bool on) { m_application = on; }

    // ---- properties ---------------------------------------------------------------
    CWireObject& Props() { return m_props; }
    const CWireObject& Props() const { return m_props; }
    // The identity fields answer for their property ids (SI_NAME, SI_CUID, SI_ID,
    // SI_PARENTID, SI_OBTYPE, SI_OWNERID): present when set (non-empty, non-null, non-zero).
    bool GetPropString(PropId id, SWCharString& out) const;
    bool GetPropLong(PropId id, int32_t& out) const;
    bool GetPropBoolean(PropId id, bool& out) const { return m_props.GetPropBoolean(id, out); }
    void SetPropString(PropId id, const SWCharString& v, uint32_t flags = 0) { m_props.SetPropString(id, v, flags); }
    void SetPropLong(PropId id, int32_t v, uint32_t flags = 0) { m_props.SetPropLong(id, v, flags); }
    void SetPropBoolean(PropId id, bool v, uint32_t flags = 0) { m_props.SetPropBoolean(id, v, flags); }

    // Writes the identity fields into the bag (SI_ID, SI_NAME, SI_PARENTID,
    // SI_OBTYPE, SI_CUID, SI_GUID, SI_RUID, SI_OWNERID, SI_FLAGS, SI_VERSION,
    // SI_UPDATE_TS); null ids and empty fields are left out.
    void CopyMembersToPropertyBag();
    // Reads the identity fields present in the bag back into the members and
    // removes them from the bag. An invalid CUID, GUID or RUID text throws
    // ISubsystem::Error 50072. The flags choose whether CUID (first), the
    // other ids and names (second) and flags/version (third) are taken.
    void CopyMembersFromPropertyBag(bool cuid = true, bool identity = true, bool flagsAndVersion = true);

    // The object as one bag: its properties plus the identity fields.
    CWireObject ToWireObject() const;
    // Replaces properties and takes the identity fields that the bag holds.
    void LoadFromWireObject(const CWireObject& bag);

    void Dump(std::ostream& out) const;

private:
    OBJECT_ID m_id = 0;
    SGUID m_cuid, m_guid, m_ruid;
    SWCharString m_name;
    ObjectType m_type = 0;
    OBJECT_ID m_parent = 0;
    OBJECT_ID m_owner = 0;
    uint32_t m_version = 0;
    SDateTime m_lastModified;
    uint32_t m_flags = 0;
    uint32_t m_changedMask = 0;
    bool m_system = false;
    bool m_application = false;
    CWireObject m_props;
};

inline bool CInfoObject::GetPropString(PropId id, SWCharString& out) const {
    if (id == PropIds::SI_NAME) {
        if (m_name.empty()) return false;
        out = m_name;
        return true;
    }
    if (id == PropIds::SI_CUID) {
        if (m_cuid.IsNULL()) return false;
        out = m_cuid.ToString();
        return true;
    }
    return m_props.GetPropString(id, out);
}

inline bool CInfoObject::GetPropLong(PropId id, int32_t& out) const {
    uint32_t value = 0;
    switch (id) {
        case PropIds::SI_ID: value = m_id; break;
        case PropIds::SI_PARENTID: value = m_parent; break;
        case PropIds::SI_OBTYPE: value = m_type; break;
        case PropIds::SI_OWNERID: value = m_owner; break;
        default: return m_props.GetPropLong(id, out);
    }
    if (value == 0) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// A set of info objects built from a bag; also loads a bag into one object.
class CInfoObjectBag {
public:
    // Loads `bag` into `obj` (properties replaced, identity fields taken).
    static void Set(CInfoObject& obj, const CWireObject& bag, bool flag = true);
    // Builds the objects of a bag whose elements "1".."SI_TOTAL" are object bags.
    void Set(const CWireObject& bag, bool flag = true);
    const std::vector<InfoObjectPtr>& Objects() const { return m_objects; }
    void Dump(std::ostream& out) const;

private:
    std::vector<InfoObjectPtr> m_objects;
};

// A (name, text) pair of a relation edge.
struct RelationEdgeStringValue {
    SWCharString name;
    SWCharString value;
};

namespace InfoObjectUtil {
// Writes the pairs into bag property `id` as an array: SI_TOTAL = count, element n
// a bag holding SI_NAME = name and SI_VALUE = value.
void FillBagPropArrayStringUrlPair(const std::list<RelationEdgeStringValue>& pairs, PropId id, bool flag, CWireObject& bag);
}  // namespace InfoObjectUtil
