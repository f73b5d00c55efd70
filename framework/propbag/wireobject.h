// The property bag: typed properties keyed by property id, nested bags, and a
// canonical, lossless text form.
#pragma once

#include "foundation/copyonwrite.h"
#include "foundation/datetime.h"
#include "foundation/wstring.h"
#include "propbag/propids.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class CWireObject;

enum class PropType : uint8_t { String, Long, Boolean, Double, Short, Int64, DateTime, Bag };

const char* PropTypeName(PropType type);  // "String", "Long", "Bool", ... "Bag"

// One property: a typed value and the flags word stored with it.
class WireProp {
public:
    using BagPtr = std::unique_ptr<CWireObject>;
    using Value = std::variant<SWCharString, int32_t, bool, double, int16_t, int64_t, SDateTime, BagPtr>;

    WireProp();
    WireProp(const WireProp& other);
    WireProp(WireProp&&) noexcept;
    WireProp& operator=(const WireProp& other);
    WireProp& operator=(WireProp&&) noexcept;
    ~WireProp();

    PropType type() const { return static_cast<PropType>(value.index()); }
    bool operator==(const WireProp& other) const;

    Value value;
    uint32_t flags = 0;
};

class CWireObject {
public:
    // A failure of a bag operation that the caller asked to throw (a missing or
    // wrongly typed nested bag, malformed text form).
    class PropError : public std::runtime_error {
    public:
        PropError(PropId id, const std::string& what) : std::runtime_error(what), m_id(id) {}
        PropId id() const { return m_id; }

    private:
        PropId m_id;
    };

    CWireObject();
    CWireObject(const CWireObject& other);
    CWireObject(CWireObject&&) noexcept;
    CWireObject& operator=(const CWireObject& other);
    CWireObject& operator=(CWireObject&&) noexcept;
    ~CWireObject();

    // ---- the static property map ---------------------------------------------
    static void InitializeStaticPropertyMap();
    static void TerminateStaticPropertyMap();
    // The id of a name (case-insensitive). A name the map does not know gets a
    // new id on first use and keeps it for the life of the process.
    static PropId LookupProperty(std::u16string_view name);
    static PropId LookupProperty(const char* name) { return LookupProperty(SWCharString(name)); }
    // Like LookupProperty, but never registers: false when the name is unknown.
    static bool FindProperty(std::u16string_view name, PropId& out);
    // The name of an id as first registered ("SI_TOTAL", "1", ...); "#<id>" when unknown.
    static SWCharString PropertyName(PropId id);
    static PropId ElementId(uint32_t n) { return PropIds::ArrayElementBase + static_cast<PropId>(n); }

    // ---- getters: false when missing or of another type; out untouched then ----
    bool GetPropString(PropId id, SWCharString& out, bool* missing = nullptr) const;
    bool GetPropLong(PropId id, int32_t& out, bool* missing = nullptr) const;
    bool GetPropBoolean(PropId id, bool& out, bool* missing = nullptr) const;
    bool GetPropDouble(PropId id, double& out, bool* missing = nullptr) const;
    bool GetPropShort(PropId id, int16_t& out, bool* missing = nullptr) const;
    bool GetPropInt64(PropId id, int64_t& out, bool* missing = nullptr) const;
    bool GetPropDateTime(PropId id, SDateTime& out, bool* missing = nullptr) const;
    bool GetPropString(std::u16string_view name, SWCharString& out, bool* missing = nullptr) const;
    bool GetPropLong(std::u16string_view name, int32_t& out, bool* missing = nullptr) const;
    bool GetPropBoolean(std::u16string_view name, bool& out, bool* missing = nullptr) const;

    // Nested bags: GetPropBag throws PropError when the property is missing or not a bag.
    CWireObject& GetPropBag(PropId id);
    const CWireObject& GetPropBag(PropId id) const;
    CWireObject& GetPropBag(std::u16string_view name) { return GetPropBag(LookupProperty(name)); }
    const CWireObject& GetPropBag(std::u16string_view name) const;  // an unknown name is missing
    const CWireObject* FindBag(PropId id) const;  // null when missing or not a bag
    CWireObject* FindBag(PropId id);
    // Creates (or returns the existing) nested bag; a non-bag property of that id is replaced.
    CWireObject& SetPropBag(PropId id, uint32_t flags = 0);
    CWireObject& SetPropBag(std::u16string_view name, uint32_t flags = 0) { return SetPropBag(LookupProperty(name), flags); }

    // ---- setters: create or replace; the flags word is stored ----------------
    void SetPropString(PropId id, const SWCharString& value, uint32_t flags = 0);
    void SetPropLong(PropId id, int32_t value, uint32_t flags = 0);
    void SetPropBoolean(PropId id, bool value, uint32_t flags = 0);
    void SetPropDouble(PropId id, double value, uint32_t flags = 0);
    void SetPropShort(PropId id, int16_t value, uint32_t flags = 0);
    void SetPropInt64(PropId id, int64_t value, uint32_t flags = 0);
    void SetPropDateTime(PropId id, SDateTime value, uint32_t flags = 0);
    void SetPropString(std::u16string_view name, const SWCharString& value, uint32_t flags = 0) { SetPropString(LookupProperty(name), value, flags); }
    void SetPropLong(std::u16string_view name, int32_t value, uint32_t flags = 0) { SetPropLong(LookupProperty(name), value, flags); }
    void SetPropBoolean(std::u16string_view name, bool value, uint32_t flags = 0) { SetPropBoolean(LookupProperty(name), value, flags); }

    // ---- tests --------------------------------------------------------------
    bool isExistingPropName(PropId id) const;
    bool isExistingPropName(std::u16string_view name) const;
    bool isBagProp(PropId id) const;
    bool isLongProp(PropId id) const;
    bool isStringProp(PropId id) const;
    bool isBooleanProp(PropId id) const;

    bool RemovePropW(PropId id);
    bool RemovePropW(std::u16string_view name);

    // Copy of one property whatever its type; null when missing.
    const WireProp* GetPropWireProp(PropId id) const;
    void SetPropWireProp(PropId id, const WireProp& prop);

    std::vector<PropId> GetPropertyIds() const;  // ascending ids
    size_t size() const { return Props().size(); }
    bool empty() const { return Props().empty(); }
    void clear() { m_props.Reset(); }

    // Replaces the whole content by the other bag's. The options and flag are
    // accepted for the callers' sake; replacement is always deep.
    void Set(const CWireObject& other, uint32_t options = 0, bool flag = false);

    // Merges this bag's properties into target: a property missing in target is
    // copied; a present one is replaced when `overwrite`; nested bags present on
    // both sides are merged recursively when `deep`. Ids in `skip` are left out;
    // ids changed in target are added to `changed` when given.
    void MergeObjectTo(CWireObject& target, const std::set<PropId>& skip, bool flag, bool overwrite, uint32_t options,
                       std::set<PropId>* changed, bool deep) const;

    // Array bags: SI_TOTAL plus elements "1".."N".
    bool GetArrayTotal(int32_t& total) const { return GetPropLong(PropIds::SI_TOTAL, total); }

    // ---- text form --------------------------------------------------------------
    // Deepest nesting the text form carries (the outermost bag is level 1);
    // MakeURLA and LoadURLA throw PropError beyond it.
    static constexpr int MaxTextNesting = 256;
    // Canonical and lossless: equal content gives equal text; LoadURLA gives back
    // an equal bag. Properties are named by name so the text outlives the process.
    std::string MakeURLA(int a = 0, int b = 0) const;
    // Replaces the content by the bag the text describes; throws PropError on
    // malformed text (the content is then unchanged).
    void LoadURLA(std::string_view text);

    void Dump(std::ostream& out, int indent = 0) const;

    bool operator==(const CWireObject& other) const;

    // Iteration in ascending id order.
    using Map = std::map<PropId, WireProp>;
    Map::const_iterator begin() const { return Props().begin(); }
    Map::const_iterator end() const { return Props().end(); }

private:
    const WireProp* find(PropId id) const;
    const Map& Props() const { return m_props.Get(); }
    // Every change goes through here: a bag that shares its properties with a
    // copy takes a copy of its own first (nested bags stay shared until they
    // change in turn). References into a bag taken before a change may point
    // into the properties the copies keep.
    Map& MutableProps() { return m_props.Mutable(); }

    // Shared between copies of the bag until one of them changes: objects are
    // copied at every commit and writable copy, and most copies never change
    // their properties.
    SCopyOnWrite<Map> m_props;
};
