// The static property map: property names to ids and back.
//
// The map is created on first use with every name of the fixed vocabulary, so
// it answers even before InitializeStaticPropertyMap. Names compare without
// regard to case (the key is the case-folded name). Names that denote array
// elements ("1", "2", ...) are computed, never stored. Any other unknown name
// gets the next id from DynamicBase up and keeps it for the life of the
// process; nothing is ever removed, so ids handed out stay valid after
// TerminateStaticPropertyMap.
#include "propbag/propertymap.h"
#include "propbag/wireobject.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

// One row of the fixed vocabulary: the spelling to register and the id that spelling must map to.
struct FixedName {
    const char* name;
    PropId id;
};

// The # operator turns the constant's identifier into its spelling, so SI_VALUE registers as the
// text "SI_VALUE" with id PropIds::SI_VALUE, which is 1. A name and its id therefore cannot drift
// apart.
#define DEPLOY_FIXED_NAME(n) {#n, PropIds::n}
// The NameTable constructor adds every row. Add never overwrites, so if two rows ever folded to
// the same key, the earlier row would keep it.
constexpr FixedName kFixedNames[] = {
    DEPLOY_FIXED_NAME(SI_VALUE),
    DEPLOY_FIXED_NAME(SI_ID),
    DEPLOY_FIXED_NAME(SI_NAME),
    DEPLOY_FIXED_NAME(SI_OBJECT_CATEGORY),
    DEPLOY_FIXED_NAME(SI_PARENTID),
    DEPLOY_FIXED_NAME(SI_PROGID),
    DEPLOY_FIXED_NAME(SI_KIND),
    DEPLOY_FIXED_NAME(SI_PARENT_CUID),
    DEPLOY_FIXED_NAME(SI_TOTAL),
    DEPLOY_FIXED_NAME(SI_PLUGIN_FLAG_144),
    DEPLOY_FIXED_NAME(SI_PLUGIN_FLAG_145),
    DEPLOY_FIXED_NAME(SI_INSTANCE_PROGID),
    DEPLOY_FIXED_NAME(SI_SERVER_NAME),
    DEPLOY_FIXED_NAME(SI_PLUGIN_STRING_399),
    DEPLOY_FIXED_NAME(SI_PLUGIN_DESCRIPTOR_FILE),
    DEPLOY_FIXED_NAME(SI_PLUGIN_STRING_405),
    DEPLOY_FIXED_NAME(SI_AUTH_FLAG_477),
    DEPLOY_FIXED_NAME(SI_AUTH_FLAG_478),
    DEPLOY_FIXED_NAME(SI_RELATIONS_REFRESH),
    DEPLOY_FIXED_NAME(SI_PLUGIN_URL),
    DEPLOY_FIXED_NAME(SI_PLUGIN_LOAD_STATE),
    DEPLOY_FIXED_NAME(SI_PLUGIN_FLAG_567),
    DEPLOY_FIXED_NAME(SI_AUTH_FLAG_568),
    DEPLOY_FIXED_NAME(SI_PLUGIN_SCHEDULABLE),
    DEPLOY_FIXED_NAME(SI_AUTH_FLAG_577),
    DEPLOY_FIXED_NAME(SI_PLUGIN_DESTINATIONABLE),
    DEPLOY_FIXED_NAME(SI_PLUGIN_ROOTFOLDER_CUIDS),
    DEPLOY_FIXED_NAME(SI_PLUGIN_KIND),
    DEPLOY_FIXED_NAME(SI_PLUGIN_ROOTFOLDER_ID),
    DEPLOY_FIXED_NAME(SI_PLUGIN_IS_LEAF),
    DEPLOY_FIXED_NAME(SI_RIGHTS),
    DEPLOY_FIXED_NAME(SI_PLUGIN_ROLES),
    DEPLOY_FIXED_NAME(SI_ROLE_RIGHTS),
    DEPLOY_FIXED_NAME(SI_RIGHT_FLAG_29),
    DEPLOY_FIXED_NAME(SI_LIMITS),
    DEPLOY_FIXED_NAME(SI_RIGHT_TYPE_INDEPENDENT),
    DEPLOY_FIXED_NAME(SI_PLUGIN_AUDITABLE),
    DEPLOY_FIXED_NAME(SI_NAME_RESOURCE_ID),
    DEPLOY_FIXED_NAME(SI_INDEX_VALUE_TYPE),
    DEPLOY_FIXED_NAME(SI_RELATION_TARGET_CUID),
    DEPLOY_FIXED_NAME(SI_LANGUAGE),
    DEPLOY_FIXED_NAME(SI_RELATION_TARGET_ID),
    DEPLOY_FIXED_NAME(SI_PLUGIN_XSD_TEXT),
    DEPLOY_FIXED_NAME(SI_PLUGIN_XSD_FILENAME),
    DEPLOY_FIXED_NAME(SI_DESCRIPTION_RESOURCE_ID),
    DEPLOY_FIXED_NAME(SI_PLUGIN_FLAG_1951),
    DEPLOY_FIXED_NAME(SI_DESCRIPTOR_VERSION),
    DEPLOY_FIXED_NAME(SI_PROPERTY_RIGHTS),
    DEPLOY_FIXED_NAME(SI_DEFAULT_RELATIONSHIPS),
    DEPLOY_FIXED_NAME(SI_PLUGIN_XSDS),
    DEPLOY_FIXED_NAME(SI_XSD_MAJOR),
    DEPLOY_FIXED_NAME(SI_XSD_MINOR),
    DEPLOY_FIXED_NAME(SI_XSD_VALUE_PROP),
    DEPLOY_FIXED_NAME(SI_PLUGIN_XSD_FILENAME_BASE),
    DEPLOY_FIXED_NAME(SI_PLUGIN_HAS_URL),
    DEPLOY_FIXED_NAME(SI_DEFAULT_OBJECT_MARK),
    DEPLOY_FIXED_NAME(SI_PLUGIN_ICON_FILENAMES),
    DEPLOY_FIXED_NAME(SI_PLUGIN_PARENT_TYPES),
    DEPLOY_FIXED_NAME(SI_PLUGIN_EXISTS_UNDER_ALL_TYPES),
    DEPLOY_FIXED_NAME(SI_PLUGIN_EXISTS_ABOVE_ALL_TYPES),
    DEPLOY_FIXED_NAME(SI_PLUGIN_CHILD_TYPES),
    DEPLOY_FIXED_NAME(SI_PLUGIN_RIGHT_COLLECTION),
    DEPLOY_FIXED_NAME(SI_INDEX_FILE_PATH),
    DEPLOY_FIXED_NAME(SI_PROPERTY_RIGHT_IDS),
    DEPLOY_FIXED_NAME(SI_SYSTEM_RIGHTS),
    DEPLOY_FIXED_NAME(SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER),
    DEPLOY_FIXED_NAME(SI_OBTYPE),
    DEPLOY_FIXED_NAME(SI_CUID),
    DEPLOY_FIXED_NAME(SI_GUID),
    DEPLOY_FIXED_NAME(SI_RUID),
    DEPLOY_FIXED_NAME(SI_OWNERID),
    DEPLOY_FIXED_NAME(SI_FLAGS),
    DEPLOY_FIXED_NAME(SI_VERSION),
    DEPLOY_FIXED_NAME(SI_UPDATE_TS),
    DEPLOY_FIXED_NAME(SI_DESCRIPTION),
    DEPLOY_FIXED_NAME(SI_OWNER),
    DEPLOY_FIXED_NAME(SI_ALIASES),
    DEPLOY_FIXED_NAME(SI_DISABLED),
    DEPLOY_FIXED_NAME(SI_VLT_GROUP_MEMBERS),
    DEPLOY_FIXED_NAME(ADM_NewPassword),
    DEPLOY_FIXED_NAME(SI_ADM_PRINCIPAL_RIGHTS),
    DEPLOY_FIXED_NAME(SI_PRINCIPAL_ID),
    DEPLOY_FIXED_NAME(SI_PRINCIPAL_CUID),
    DEPLOY_FIXED_NAME(SI_ROLE),
    DEPLOY_FIXED_NAME(SI_RIGHT_TYPE),
    DEPLOY_FIXED_NAME(SI_RIGHT_SCOPE),
    DEPLOY_FIXED_NAME(SI_RIGHT_APPLIES_TO_KIND),
    DEPLOY_FIXED_NAME(SI_RIGHT),
    DEPLOY_FIXED_NAME(SI_PROPERTY_NAME),
    DEPLOY_FIXED_NAME(SI_CLUSTER_NAME),
    DEPLOY_FIXED_NAME(SI_COMMUNICATION_PROTOCOL),
    DEPLOY_FIXED_NAME(SI_OptionsNewObjectInputDirectory),
    DEPLOY_FIXED_NAME(SI_OptionsReportLocationOnVIV),
    DEPLOY_FIXED_NAME(SI_DEPLOYMENT_PENDING),
    DEPLOY_FIXED_NAME(SI_DEPLOYMENT_UNFINISHED),
};
#undef DEPLOY_FIXED_NAME

struct NameEntry {
    SWCharString spelling;  // as first registered
    SWCharString folded;
};

// Keeps two maps in step, folded name to id and id to entry, both guarded by m_mutex. Readers take
// the lock shared; after construction only FindOrAdd takes it exclusively.
class NameTable {
public:
    // A function-local static is built once, thread-safely, on the first call from any caller.
    // That is why lookups work before InitializeStaticPropertyMap and after
    // TerminateStaticPropertyMap.
    static NameTable& Instance() {
        static NameTable table;
        return table;
    }

    // Looks a name up by its folded text, folded into a per-thread buffer so
    // that the usual case (a known name) allocates nothing.
    bool FindUnfolded(std::u16string_view name, PropId& out) const {
        // Each thread owns its buffer, so reusing it needs no lock.
        thread_local std::u16string folded;
        FoldInto(name, folded);
        return Find(folded, out);
    }

    bool Find(const std::u16string& folded, PropId& out) const {
        std::shared_lock lock(m_mutex);
        auto it = m_byFolded.find(folded);
        if (it == m_byFolded.end())
            return false;
        out = it->second;
        return true;
    }

    // Returns the id for a name, registering the name if it is new. The first probe runs under the
    // shared lock only, and folding happens outside any lock. The exclusive lock is then taken and
    // the map probed again, because another thread may have added the same name between the two
    // locks. In a fresh process the first unknown name gets 1000000 (DynamicBase) and the next
    // gets 1000001.
    PropId FindOrAdd(std::u16string_view name) {
        PropId id = 0;
        if (FindUnfolded(name, id))
            return id;
        SWCharString folded = SWCharString(name).Folded();
        std::unique_lock lock(m_mutex);
        if (auto it = m_byFolded.find(folded); it != m_byFolded.end())
            return it->second;  // registered by another thread meanwhile
        // Dynamic ids stop below ArrayElementBase so they never land in the element range. The
        // throw happens before the counter moves, so the counter stays at ArrayElementBase and
        // every later new name throws as well.
        if (m_nextDynamic >= PropIds::ArrayElementBase)
            throw CWireObject::PropError(0, "The property map is full: no id left for property " + ToUtf8(name));
        id = m_nextDynamic++;
        Add(SWCharString(name), std::move(folded), id);
        return id;
    }

    // Copies the entry out while the lock is held, so the caller's copy stays usable after the
    // lock is released.
    bool Entry(PropId id, NameEntry& out) const {
        std::shared_lock lock(m_mutex);
        auto it = m_byId.find(id);
        if (it == m_byId.end())
            return false;
        out = it->second;
        return true;
    }

    // InitializeStaticPropertyMap raises this count and TerminateStaticPropertyMap lowers it. The
    // lookups in this file never read it, so the table keeps answering when the count is zero.
    std::atomic<int> references{0};

private:
    // Runs inside the static's one-time initialisation, so it takes no lock. m_nextDynamic starts
    // at DynamicBase regardless of the fixed ids, all of which lie below it.
    NameTable() {
        for (const FixedName& fixed : kFixedNames) {
            SWCharString name(fixed.name);
            Add(name, name.Folded(), fixed.id);
        }
    }

    // emplace leaves an existing key alone, so a later registration never replaces an id or the
    // first spelling. Callers either hold the exclusive lock or are the constructor.
    void Add(SWCharString spelling, SWCharString folded, PropId id) {
        m_byFolded.emplace(folded, id);
        m_byId.emplace(id, NameEntry{std::move(spelling), std::move(folded)});  // the first spelling stays
    }

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::u16string, PropId> m_byFolded;
    std::unordered_map<PropId, NameEntry> m_byId;
    // The next id to hand out; it is read and advanced only under the exclusive lock.
    PropId m_nextDynamic = PropIds::DynamicBase;
};

// Ids from ArrayElementBase up to INT32_MAX are element ids. PropId is signed, so negative ids
// fall outside this range.
bool IsElementId(PropId id) { return id >= PropIds::ArrayElementBase; }

}  // namespace

namespace PropertyMap {

// Accepts canonical decimal only, so each element has exactly one name and one id: "0" and "42"
// pass, while "042", "+4", "4a" and "" fail.
bool ParseElementName(std::u16string_view name, uint32_t& n) {
    // Ten digits is the most that ArrayElementMax (1073741823) needs, so the length test bounds
    // the loop before any digit is read.
    if (name.empty() || name.size() > 10 || (name[0] == u'0' && name.size() > 1))
        return false;
    // Ten decimal digits reach at most 9999999999, which fits in 64 bits, so the accumulation
    // cannot overflow before the range check.
    uint64_t value = 0;
    for (char16_t c : name) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    // "1073741823" passes and maps to id 0x7FFFFFFF. "1073741824" fails here, and the callers then
    // handle it as an ordinary name.
    if (value > static_cast<uint64_t>(PropIds::ArrayElementMax))
        return false;
    n = static_cast<uint32_t>(value);
    return true;
}

// Element ids are recognised by range without touching the table. Other ids are looked up, and an
// id the table has never seen leaves kind at its default, Unnamed.
TextName DescribeForText(PropId id) {
    TextName result;
    if (IsElementId(id)) {
        result.kind = TextName::Kind::Element;
        result.element = static_cast<uint32_t>(id - PropIds::ArrayElementBase);
        return result;
    }
    NameEntry entry;
    if (!NameTable::Instance().Entry(id, entry))
        return result;  // Unnamed: written by number
    result.kind = TextName::Kind::Named;
    result.spelling = std::move(entry.spelling);
    result.folded = std::move(entry.folded);
    return result;
}

}  // namespace PropertyMap

void CWireObject::InitializeStaticPropertyMap() {
    NameTable::Instance().references.fetch_add(1);
}

void CWireObject::TerminateStaticPropertyMap() {
    // Ids stay registered: bags and texts made before keep their meaning.
    auto& refs = NameTable::Instance().references;
    // The compare-exchange loop lowers the count only while it is above zero. A failed exchange
    // reloads current, so an extra Terminate leaves zero rather than a negative count.
    int current = refs.load();
    while (current > 0 && !refs.compare_exchange_weak(current, current - 1)) {
    }
}

// Element names are tried first, so "5" is never registered as a dynamic name. Any other unknown
// name is registered here, and the call throws PropError once the dynamic range is used up.
PropId CWireObject::LookupProperty(std::u16string_view name) {
    uint32_t element = 0;
    if (PropertyMap::ParseElementName(name, element))
        return ElementId(element);
    return NameTable::Instance().FindOrAdd(name);
}

// The read-only twin of LookupProperty: an unknown name returns false and is not registered.
bool CWireObject::FindProperty(std::u16string_view name, PropId& out) {
    uint32_t element = 0;
    if (PropertyMap::ParseElementName(name, element)) {
        out = ElementId(element);
        return true;
    }
    return NameTable::Instance().FindUnfolded(name, out);
}

// Element ids print as their number, so ArrayElementBase + 5 prints "5". Registered ids print as
// their first spelling, and any other id prints as "#" followed by the number, e.g. "#42".
SWCharString CWireObject::PropertyName(PropId id) {
    if (IsElementId(id))
        return SWCharString::FromInt(id - PropIds::ArrayElementBase);
    NameEntry entry;
    if (NameTable::Instance().Entry(id, entry))
        return entry.spelling;
    return SWCharString(u"#") + SWCharString::FromInt(id);
}
