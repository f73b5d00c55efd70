// The property bag: typed properties keyed by id, with deep-copied nested bags.
//
// Getters treat a property of another type like a missing one: they return
// false and leave the out-value untouched. The optional `missing` flag tells the
// two apart: it is set to true when the property is absent and to false when it
// is present (whatever its type).
#include "propbag/wireobject.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <ostream>
#include <type_traits>
#include <utility>

namespace {

// Doubles compare by their bits, so that a bag holding NaN equals its copy and
// -0.0 differs from 0.0: equality means "the same text form".
bool SameDouble(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Values of different alternatives are never equal, so 1 stored as Long differs from 1 stored as
// Int64. Within one alternative, bags compare by content with a null pointer counted as an empty
// bag, doubles compare by bits, and everything else uses ==.
bool SameValue(const WireProp::Value& a, const WireProp::Value& b) {
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            // The index check above guarantees that b holds T, so std::get cannot throw
            // bad_variant_access here.
            const T& right = std::get<T>(b);
            if constexpr (std::is_same_v<T, WireProp::BagPtr>) {
                // Used in place of a null bag, so a null bag and an empty bag compare equal. This
                // matches CopyValue, which turns a null bag into an empty one.
                static const CWireObject kEmpty;
                return (left ? *left : kEmpty) == (right ? *right : kEmpty);
            } else if constexpr (std::is_same_v<T, double>) {
                return SameDouble(left, right);
            } else {
                return left == right;
            }
        },
        a);
}

// Bags are copied deeply, and a null BagPtr becomes a fresh empty bag. Every other alternative is
// copied by value through the visitor.
WireProp::Value CopyValue(const WireProp::Value& v) {
    if (const auto* bag = std::get_if<WireProp::BagPtr>(&v))
        return std::make_unique<CWireObject>(*bag ? **bag : CWireObject());
    return std::visit(
        [](const auto& value) -> WireProp::Value {
            using T = std::decay_t<decltype(value)>;
            // This branch keeps the generic return below from being instantiated for BagPtr. The
            // get_if above returns first, so the branch never runs.
            if constexpr (std::is_same_v<T, WireProp::BagPtr>)
                return WireProp::BagPtr();  // handled above
            else
                return value;
        },
        v);
}

// The shared body of the typed getters. The type must match exactly: an int16_t property read
// through GetPropLong fails rather than widening, and out is written only on a match.
template <typename T>
bool GetTyped(const WireProp* prop, T& out, bool* missing) {
    if (missing)
        *missing = prop == nullptr;
    if (!prop)
        return false;
    const T* value = std::get_if<T>(&prop->value);
    if (!value)
        return false;
    out = *value;
    return true;
}

// Builds the property's description for error texts, e.g. "SI_NAME (id 3)". An unregistered id
// reads "#42 (id 42)".
std::string DescribeId(PropId id) {
    return CWireObject::PropertyName(id).ToUtf8() + " (id " + std::to_string(id) + ")";
}

}  // namespace

// The Boolean type prints as "Bool". A value outside the enumerators falls through the switch to
// "Unknown".
const char* PropTypeName(PropType type) {
    switch (type) {
    case PropType::String: return "String";
    case PropType::Long: return "Long";
    case PropType::Boolean: return "Bool";
    case PropType::Double: return "Double";
    case PropType::Short: return "Short";
    case PropType::Int64: return "Int64";
    case PropType::DateTime: return "DateTime";
    case PropType::Bag: return "Bag";
    }
    return "Unknown";
}

// ---- WireProp -------------------------------------------------------------------

WireProp::WireProp() = default;
// Copying goes through CopyValue, so a copied property owns its own deep copy of any nested bag.
WireProp::WireProp(const WireProp& other) : value(CopyValue(other.value)), flags(other.flags) {}
WireProp::WireProp(WireProp&&) noexcept = default;
// Copy, then move: if copying the value throws, *this is left as it was.
WireProp& WireProp::operator=(const WireProp& other) {
    if (this != &other) {
        WireProp copy(other);
        *this = std::move(copy);
    }
    return *this;
}
WireProp& WireProp::operator=(WireProp&&) noexcept = default;
WireProp::~WireProp() = default;

// Flags are part of equality, so two properties with equal values but different flags differ.
bool WireProp::operator==(const WireProp& other) const { return flags == other.flags && SameValue(value, other.value); }

// ---- CWireObject: life ------------------------------------------------------------

CWireObject::CWireObject() = default;
CWireObject::CWireObject(const CWireObject& other) = default;
CWireObject::CWireObject(CWireObject&&) noexcept = default;
// The properties are shared, not copied; `other` may live inside this bag.
CWireObject& CWireObject::operator=(const CWireObject& other) = default;
CWireObject& CWireObject::operator=(CWireObject&&) noexcept = default;
CWireObject::~CWireObject() = default;

// Bags whose maps are shared are equal without walking them. Otherwise the maps compare entry by
// entry through WireProp::operator==.
bool CWireObject::operator==(const CWireObject& other) const {
    return m_props.SharesWith(other.m_props) || Props() == other.Props();
}

// The lookup goes through Props() and never calls MutableProps, so const queries never call it
// either.
const WireProp* CWireObject::find(PropId id) const {
    const Map& props = Props();
    auto it = props.find(id);
    return it == props.end() ? nullptr : &it->second;
}

// ---- getters ---------------------------------------------------------------------

bool CWireObject::GetPropString(PropId id, SWCharString& out, bool* missing) const { return GetTyped(find(id), out, missing); }
bool CWireObject::GetPropLong(PropId id, int32_t& out, bool* missing) const { return GetTyped(find(id), out, missing); }
bool CWireObject::GetPropBoolean(PropId id, bool& out, bool* missing) const { return GetTyped(find(id), out, missing); }
bool CWireObject::GetPropDouble(PropId id, double& out, bool* missing) const { return GetTyped(find(id), out, missing); }
bool CWireObject::GetPropShort(PropId id, int16_t& out, bool* missing) const { return GetTyped(find(id), out, missing); }
bool CWireObject::GetPropInt64(PropId id, int64_t& out, bool* missing) const { return GetTyped(find(id), out, missing); }
bool CWireObject::GetPropDateTime(PropId id, SDateTime& out, bool* missing) const { return GetTyped(find(id), out, missing); }

// Reading by name never registers the name: an unknown name is simply missing.
bool CWireObject::GetPropString(std::u16string_view name, SWCharString& out, bool* missing) const {
    PropId id = 0;
    // When FindProperty fails, prop is null and missing comes back true. Otherwise the id is read
    // like any id-based get.
    return GetTyped(FindProperty(name, id) ? find(id) : nullptr, out, missing);
}
bool CWireObject::GetPropLong(std::u16string_view name, int32_t& out, bool* missing) const {
    PropId id = 0;
    return GetTyped(FindProperty(name, id) ? find(id) : nullptr, out, missing);
}
bool CWireObject::GetPropBoolean(std::u16string_view name, bool& out, bool* missing) const {
    PropId id = 0;
    return GetTyped(FindProperty(name, id) ? find(id) : nullptr, out, missing);
}

// ---- nested bags -------------------------------------------------------------------

const CWireObject* CWireObject::FindBag(PropId id) const {
    const WireProp* prop = find(id);
    if (!prop)
        return nullptr;
    const WireProp::BagPtr* bag = std::get_if<WireProp::BagPtr>(&prop->value);
    // A Bag-typed property that holds a null pointer yields nullptr here, the same as a missing
    // property.
    return bag ? bag->get() : nullptr;
}

CWireObject* CWireObject::FindBag(PropId id) {
    // Probes first, so a missing bag returns null without calling MutableProps. The second lookup
    // runs after MutableProps, so the pointer comes from the map MutableProps hands out rather
    // than from the map probed earlier.
    if (!std::as_const(*this).FindBag(id)) return nullptr;
    MutableProps();  // the caller may change the bag it gets
    return const_cast<CWireObject*>(std::as_const(*this).FindBag(id));
}

// Throws PropError naming the property through DescribeId. The text differs for an absent id and
// for an id holding a non-bag or a null bag; the latter names the type through PropTypeName.
const CWireObject& CWireObject::GetPropBag(PropId id) const {
    const WireProp* prop = find(id);
    if (!prop)
        throw PropError(id, "Property " + DescribeId(id) + " is missing");
    const CWireObject* bag = FindBag(id);
    if (!bag)
        throw PropError(id, "Property " + DescribeId(id) + " is not a bag but a " + PropTypeName(prop->type()));
    return *bag;
}

const CWireObject& CWireObject::GetPropBag(std::u16string_view name) const {
    PropId id = 0;
    if (!FindProperty(name, id))
        throw PropError(0, "Property " + ToUtf8(name) + " is missing");
    return GetPropBag(id);
}

CWireObject& CWireObject::GetPropBag(PropId id) {
    std::as_const(*this).GetPropBag(id);  // throws when missing or not a bag, before any copy is taken
    MutableProps();  // the caller may change the bag it gets
    return const_cast<CWireObject&>(std::as_const(*this).GetPropBag(id));
}

// An existing non-null bag is reused with its contents intact. Any other value, or a null bag, is
// replaced by a new empty bag. The flags are set in both cases, and operator[] first creates the
// property when the id is missing.
CWireObject& CWireObject::SetPropBag(PropId id, uint32_t flags) {
    WireProp& prop = MutableProps()[id];
    prop.flags = flags;
    auto* bag = std::get_if<WireProp::BagPtr>(&prop.value);
    if (bag && *bag)
        return **bag;
    prop.value = std::make_unique<CWireObject>();
    return *std::get<WireProp::BagPtr>(prop.value);
}

// ---- setters ----------------------------------------------------------------------

namespace {
template <typename T>
void Store(CWireObject::Map& props, PropId id, T value, uint32_t flags) {
    // operator[] creates a default property for a new id before the value and flags overwrite it,
    // so new and existing ids end up the same way.
    WireProp& prop = props[id];
    prop.value = std::move(value);
    prop.flags = flags;
}
}  // namespace

void CWireObject::SetPropString(PropId id, const SWCharString& value, uint32_t flags) { Store(MutableProps(), id, value, flags); }
void CWireObject::SetPropLong(PropId id, int32_t value, uint32_t flags) { Store(MutableProps(), id, value, flags); }
void CWireObject::SetPropBoolean(PropId id, bool value, uint32_t flags) { Store(MutableProps(), id, value, flags); }
void CWireObject::SetPropDouble(PropId id, double value, uint32_t flags) { Store(MutableProps(), id, value, flags); }
void CWireObject::SetPropShort(PropId id, int16_t value, uint32_t flags) { Store(MutableProps(), id, value, flags); }
void CWireObject::SetPropInt64(PropId id, int64_t value, uint32_t flags) { Store(MutableProps(), id, value, flags); }
void CWireObject::SetPropDateTime(PropId id, SDateTime value, uint32_t flags) { Store(MutableProps(), id, value, flags); }

// ---- tests and removal ----------------------------------------------------------------

bool CWireObject::isExistingPropName(PropId id) const { return find(id) != nullptr; }
bool CWireObject::isExistingPropName(std::u16string_view name) const {
    PropId id = 0;
    return FindProperty(name, id) && find(id) != nullptr;
}
bool CWireObject::isBagProp(PropId id) const { return FindBag(id) != nullptr; }
bool CWireObject::isLongProp(PropId id) const {
    const WireProp* prop = find(id);
    return prop && prop->type() == PropType::Long;
}
bool CWireObject::isStringProp(PropId id) const {
    const WireProp* prop = find(id);
    return prop && prop->type() == PropType::String;
}
bool CWireObject::isBooleanProp(PropId id) const {
    const WireProp* prop = find(id);
    return prop && prop->type() == PropType::Boolean;
}

// Presence is checked on the read-only map first, so removing an absent id returns false without
// calling MutableProps.
bool CWireObject::RemovePropW(PropId id) { return find(id) && MutableProps().erase(id) > 0; }
bool CWireObject::RemovePropW(std::u16string_view name) {
    PropId id = 0;
    return FindProperty(name, id) && RemovePropW(id);
}

const WireProp* CWireObject::GetPropWireProp(PropId id) const { return find(id); }

void CWireObject::SetPropWireProp(PropId id, const WireProp& prop) {
    WireProp copy(prop);  // copy first: `prop` may live inside this bag
    MutableProps()[id] = std::move(copy);
}

std::vector<PropId> CWireObject::GetPropertyIds() const {
    std::vector<PropId> ids;
    // Reserving size() entries lets the vector allocate once. The ids come out in the map's
    // iteration order.
    ids.reserve(size());
    for (const auto& [id, prop] : Props())
        ids.push_back(id);
    return ids;
}

// ---- whole-bag operations ---------------------------------------------------------------

void CWireObject::Set(const CWireObject& other, uint32_t, bool) { *this = other; }

// Copies this bag's properties into target, except the ids in skip; skip applies at this level
// only, and nested merges get an empty set. A missing id is always added. With deep, a bag on both
// sides is merged recursively. Otherwise an existing property is replaced only when overwrite is
// set and the two differ. changed collects top-level ids that were added or altered, and flag and
// options are only passed on. Example: {A:1, B:{x:1}} into {B:{y:2}}, deep, no overwrite: A is
// added, B becomes {x:1, y:2}, and changed = {A, B}.
void CWireObject::MergeObjectTo(CWireObject& target, const std::set<PropId>& skip, bool flag, bool overwrite, uint32_t options,
                                std::set<PropId>* changed, bool deep) const {
    if (&target == this || empty())
        return;  // merging a bag into itself, or an empty bag, changes nothing
    Map& targetProps = target.MutableProps();
    for (const auto& [id, prop] : Props()) {
        if (skip.count(id))
            continue;
        auto it = targetProps.find(id);
        bool modified = false;
        if (it == targetProps.end()) {
            // emplace copies the WireProp, so target gets its own deep copy of any nested bag.
            targetProps.emplace(id, prop);
            modified = true;
        } else if (const CWireObject* source = deep ? FindBag(id) : nullptr; source && target.FindBag(id)) {
            // Both sides hold a bag: merge the content; only the bag's own flags
            // word follows the overwrite rule.
            std::set<PropId> nestedChanges;
            source->MergeObjectTo(*target.FindBag(id), {}, flag, overwrite, options, &nestedChanges, deep);
            // The bag counts as changed only if something inside it changed or, under overwrite,
            // its flags were replaced.
            modified = !nestedChanges.empty();
            if (overwrite && it->second.flags != prop.flags) {
                it->second.flags = prop.flags;
                modified = true;
            }
        } else if (overwrite && !(it->second == prop)) {
            // Reached when deep is off or only one side holds a bag, so the whole property, value
            // and flags, is replaced as one.
            it->second = prop;
            modified = true;
        }
        if (modified && changed)
            changed->insert(id);
    }
}

// ---- Dump --------------------------------------------------------------------------------

namespace {

// Quoted, with quotes, backslashes and control characters escaped; the rest as UTF-8.
void DumpString(std::ostream& out, const SWCharString& s) {
    static const char* hex = "0123456789ABCDEF";
    out << '"';
    // Plain characters are written in runs through ToUtf8. Only ASCII characters are escaped, so a
    // run never splits a surrogate pair. Example: the text a, quote, b, tab prints as "a\"b\x09".
    size_t runStart = 0;
    auto flush = [&](size_t end) {
        if (end > runStart)
            out << ToUtf8(std::u16string_view(s).substr(runStart, end - runStart));
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c != u'"' && c != u'\\' && c >= 0x20 && c != 0x7F)
            continue;
        flush(i);
        runStart = i + 1;
        // Characters below 0x20 and DEL get two hex digits. There c >> 4 is at most 7, so the
        // index into hex stays in range.
        if (c == u'"' || c == u'\\')
            out << '\\' << static_cast<char>(c);
        else
            out << "\\x" << hex[c >> 4] << hex[c & 15];
    }
    flush(s.size());
    out << '"';
}

// std::to_chars without a format writes the shortest text that reads back to the same double, e.g.
// 0.1 as "0.1" and 1e300 as "1e+300". 64 bytes exceed any such text.
std::string ShortestDouble(double v) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

}  // namespace

void CWireObject::Dump(std::ostream& out, int indent) const {
    // Nested bags are dumped with indent + 2, so each level shifts two spaces further.
    const std::string pad(static_cast<size_t>(indent < 0 ? 0 : indent), ' ');
    for (const auto& [id, prop] : Props()) {
        // Each property starts a line such as: SI_NAME (3) String flags=0: "abc".
        out << pad << PropertyName(id).ToUtf8() << " (" << id << ") " << PropTypeName(prop.type()) << " flags=" << prop.flags << ":";
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // A bag ends its header line, and its properties follow two spaces deeper. A null
                // bag prints the header line alone. The early return skips the trailing newline
                // that the other types add.
                if constexpr (std::is_same_v<T, WireProp::BagPtr>) {
                    out << '\n';
                    if (value)
                        value->Dump(out, indent + 2);
                    return;
                } else if constexpr (std::is_same_v<T, SWCharString>) {
                    out << ' ';
                    DumpString(out, value);
                } else if constexpr (std::is_same_v<T, bool>) {
                    out << ' ' << (value ? "true" : "false");
                } else if constexpr (std::is_same_v<T, SDateTime>) {
                    out << ' ' << value.ToIso8601();
                } else if constexpr (std::is_same_v<T, double>) {
                    out << ' ' << ShortestDouble(value);
                } else if constexpr (std::is_same_v<T, int16_t>) {
                    out << ' ' << static_cast<int>(value);
                } else {
                    // int32_t and int64_t values reach this branch and print as plain decimal.
                    out << ' ' << value;
                }
                out << '\n';
            },
            prop.value);
    }
}
