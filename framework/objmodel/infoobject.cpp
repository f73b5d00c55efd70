// Info objects: identity fields, the flag word with its changed mask, the
// property bag, and the exchange of identity fields with the bag.
//
// In the bag the identity fields are: SI_ID, SI_PARENTID, SI_OWNERID, SI_OBTYPE,
// SI_FLAGS, SI_VERSION (Long, unsigned values stored bit for bit), SI_NAME and
// SI_CUID / SI_GUID / SI_RUID (String, the 23-character id text) and
// SI_UPDATE_TS (DateTime).
#include "objmodel/infoobject.h"

#include "subsystem.h"

#include <optional>
#include <ostream>

namespace {

int32_t AsLong(uint32_t value) { return static_cast<int32_t>(value); }
uint32_t FromLong(int32_t value) { return static_cast<uint32_t>(value); }

void PutLong(CWireObject& bag, PropId id, uint32_t value) {
    if (value != 0)
        bag.SetPropLong(id, AsLong(value));
    else
        bag.RemovePropW(id);
}

void PutGuid(CWireObject& bag, PropId id, const SGUID& value) {
    if (!value.IsNULL())
        bag.SetPropString(id, value.ToString());
    else
        bag.RemovePropW(id);
}

// Writes the identity fields into `bag`; a null or empty field removes its property,
// so the bag never holds a stale value.
void WriteIdentity(const CInfoObject& obj, CWireObject& bag) {
    PutLong(bag, PropIds::SI_ID, obj.GetId());
    if (!obj.GetName().empty())
        bag.SetPropString(PropIds::SI_NAME, obj.GetName());
    else
        bag.RemovePropW(PropIds::SI_NAME);
    PutLong(bag, PropIds::SI_PARENTID, obj.GetParent());
    PutLong(bag, PropIds::SI_OBTYPE, obj.GetType());
    PutGuid(bag, PropIds::SI_CUID, obj.GetCUID());
    PutGuid(bag, PropIds::SI_GUID, obj.GetGUID());
    PutGuid(bag, PropIds::SI_RUID, obj.GetRUID());
    PutLong(bag, PropIds::SI_OWNERID, obj.GetOwnerId());
    PutLong(bag, PropIds::SI_FLAGS, obj.GetFlags());
    PutLong(bag, PropIds::SI_VERSION, obj.GetVersion());
    if (!obj.GetLastModifyTime().IsNull())
        bag.SetPropDateTime(PropIds::SI_UPDATE_TS, obj.GetLastModifyTime());
    else
        bag.RemovePropW(PropIds::SI_UPDATE_TS);
}

// An id text of the bag: absent (or not a string) gives no value, empty text the
// null id; anything else must be a valid id text.
std::optional<SGUID> ReadGuid(const CWireObject& bag, PropId id) {
    SWCharString text;
    if (!bag.GetPropString(id, text))
        return std::nullopt;
    SGUID guid;
    if (!text.empty() && !SGUID::TryParse(text, guid))
        throw ISubsystem::Error(ErrorNumbers::InvalidCuid, 0, "Invalid CUID", {text.ToUtf8()});
    return guid;
}

// Takes a Long identity field out of the bag when it is present.
template <typename Setter>
void TakeLong(CWireObject& bag, PropId id, Setter set) {
    int32_t value = 0;
    if (bag.GetPropLong(id, value)) {
        set(FromLong(value));
        bag.RemovePropW(id);
    }
}

}  // namespace

CInfoObject::CInfoObject(const CInfoObject& other, bool, unsigned long, unsigned long)
    : m_id(other.m_id),
      m_cuid(other.m_cuid),
      m_guid(other.m_guid),
      m_ruid(other.m_ruid),
      m_name(other.m_name),
      m_type(other.m_type),
      m_parent(other.m_parent),
      m_owner(other.m_owner),
      m_version(other.m_version),
      m_lastModified(other.m_lastModified),
      m_flags(other.m_flags),
      m_changedMask(other.m_changedMask),
      m_system(other.m_system),
      m_application(other.m_application),
      m_props(other.m_props) {}

void CInfoObject::SetFlag(unsigned f, bool on) {
    if (f >= 32)
        return;
    const uint32_t bit = 1u << f;
    if (on) {
        m_flags |= bit;
        m_changedMask |= bit;
    } else {
        m_flags &= ~bit;
        m_changedMask &= ~bit;
    }
}

void CInfoObject::CopyMembersToPropertyBag() { WriteIdentity(*this, m_props); }

void CInfoObject::CopyMembersFromPropertyBag(bool cuid, bool identity, bool flagsAndVersion) {
    // Every id text is checked before anything changes, so a bad one leaves the
    // object as it was.
    std::optional<SGUID> newCuid, newGuid, newRuid;
    if (cuid)
        newCuid = ReadGuid(m_props, PropIds::SI_CUID);
    if (identity) {
        newGuid = ReadGuid(m_props, PropIds::SI_GUID);
        newRuid = ReadGuid(m_props, PropIds::SI_RUID);
    }

    if (newCuid) {
        m_cuid = *newCuid;
        m_props.RemovePropW(PropIds::SI_CUID);
    }
    if (identity) {
        if (newGuid) {
            m_guid = *newGuid;
            m_props.RemovePropW(PropIds::SI_GUID);
        }
        if (newRuid) {
            m_ruid = *newRuid;
            m_props.RemovePropW(PropIds::SI_RUID);
        }
        TakeLong(m_props, PropIds::SI_ID, [this](uint32_t v) { m_id = v; });
        TakeLong(m_props, PropIds::SI_PARENTID, [this](uint32_t v) { m_parent = v; });
        TakeLong(m_props, PropIds::SI_OWNERID, [this](uint32_t v) { m_owner = v; });
        // A type outside 16 bits is no object type: it stays in the bag untaken.
        int32_t type = 0;
        if (m_props.GetPropLong(PropIds::SI_OBTYPE, type) && type >= 0 && type <= 0xFFFF) {
            m_type = static_cast<ObjectType>(type);
            m_props.RemovePropW(PropIds::SI_OBTYPE);
        }
        SWCharString name;
        if (m_props.GetPropString(PropIds::SI_NAME, name)) {
            m_name = std::move(name);
            m_props.RemovePropW(PropIds::SI_NAME);
        }
    }
    if (flagsAndVersion) {
        TakeLong(m_props, PropIds::SI_FLAGS, [this](uint32_t v) { m_flags = v; });
        TakeLong(m_props, PropIds::SI_VERSION, [this](uint32_t v) { m_version = v; });
        SDateTime updated;
        if (m_props.GetPropDateTime(PropIds::SI_UPDATE_TS, updated)) {
            m_lastModified = updated;
            m_props.RemovePropW(PropIds::SI_UPDATE_TS);
        }
    }
}

CWireObject CInfoObject::ToWireObject() const {
    CWireObject bag(m_props);
    WriteIdentity(*this, bag);
    return bag;
}

void CInfoObject::LoadFromWireObject(const CWireObject& bag) {
    // Work on a copy so that an invalid id text leaves this object unchanged.
    CInfoObject loaded(*this);
    loaded.m_props = bag;
    loaded.CopyMembersFromPropertyBag(true, true, true);
    *this = std::move(loaded);
}

void CInfoObject::Dump(std::ostream& out) const {
    out << "InfoObject id=" << m_id << " name=\"" << m_name.ToUtf8() << "\" type=" << m_type << " parent=" << m_parent
        << " owner=" << m_owner << " version=" << m_version << '\n';
    out << "  cuid=" << m_cuid.ToUtf8() << " guid=" << m_guid.ToUtf8() << " ruid=" << m_ruid.ToUtf8() << '\n';
    out << "  flags=0x" << std::hex << m_flags << " changed=0x" << m_changedMask << std::dec
        << " system=" << (m_system ? "true" : "false") << " application=" << (m_application ? "true" : "false")
        << " lastModified=" << (m_lastModified.IsNull() ? std::string("-") : m_lastModified.ToIso8601()) << '\n';
    m_props.Dump(out, 2);
}

// ---- CInfoObjectBag ----------------------------------------------------------------

void CInfoObjectBag::Set(CInfoObject& obj, const CWireObject& bag, bool) { obj.LoadFromWireObject(bag); }

void CInfoObjectBag::Set(const CWireObject& bag, bool flag) {
    int32_t total = 0;
    if (!bag.GetArrayTotal(total))
        throw CWireObject::PropError(PropIds::SI_TOTAL, "Bag of info objects has no SI_TOTAL");
    if (total < 0)
        throw CWireObject::PropError(PropIds::SI_TOTAL, "Bag of info objects has a negative SI_TOTAL " + std::to_string(total));
    std::vector<InfoObjectPtr> objects;
    for (int32_t n = 1; n <= total; ++n) {
        auto obj = std::make_shared<CInfoObject>();
        Set(*obj, bag.GetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n))), flag);
        objects.push_back(std::move(obj));
    }
    m_objects = std::move(objects);
}

void CInfoObjectBag::Dump(std::ostream& out) const {
    out << "InfoObjectBag count=" << m_objects.size() << '\n';
    for (const InfoObjectPtr& obj : m_objects)
        obj->Dump(out);
}

// ---- InfoObjectUtil ----------------------------------------------------------------------

void InfoObjectUtil::FillBagPropArrayStringUrlPair(const std::list<RelationEdgeStringValue>& pairs, PropId id, bool, CWireObject& bag) {
    CWireObject array;
    uint32_t n = 0;
    for (const RelationEdgeStringValue& pair : pairs) {
        CWireObject& element = array.SetPropBag(CWireObject::ElementId(++n));
        element.SetPropString(PropIds::SI_NAME, pair.name);
        element.SetPropString(PropIds::SI_VALUE, pair.value);
    }
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(n));
    bag.SetPropBag(id) = std::move(array);
}
