/*
 * Resolves an ObjectSelection against a store into the ids of the matching objects, plus a text
 * for each id or CUID that was asked for and not found. Named ids and CUIDs are first collected
 * into a set, which drops duplicates and orders them by id. When any were given, only those
 * objects are filtered; otherwise every id in the store is. Name, type and parent then act as
 * filters, and an object must pass all of them.
 */
#include "selection.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>

namespace deployhost {
namespace {

// The type number a --type value names: a number as it stands, else the type
// of the plugin object whose name (its ProgID) it is.
ObjectType TypeNamed(const host::ObjectStore& store, const std::string& text) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Only text that parses in full as a number up to 0xFFFF counts as a type number; "12x" or
    // "70000" falls through to the ProgID search.
    if (error == std::errc() && end == text.data() + text.size() && number <= 0xFFFF)
        return static_cast<ObjectType>(number);
    const SWCharString progId = SWCharString::FromUtf8(text);
    for (OBJECT_ID id : store.AllIds()) {
        const ConstInfoObjectPtr object = store.Get(id);
        if (object && object->IsPluginObject() && object->GetName().EqualsNoCase(progId))
            return object->GetType();
    }
    throw std::invalid_argument("--type " + text + ": neither a type number nor the ProgID of a plugin in the repository");
}

}  // namespace

SelectedObjects SelectObjects(const host::ObjectStore& store, const ObjectSelection& selection) {
    SelectedObjects selected;
    std::set<OBJECT_ID> named;
    for (OBJECT_ID id : selection.ids) {
        if (store.Get(id))
            named.insert(id);
        else
            selected.missing.push_back("id " + std::to_string(id));
    }
    for (const std::string& text : selection.cuids) {
        SGUID cuid;
        if (!SGUID::TryParse(SWCharString::FromUtf8(text), cuid))
            throw std::invalid_argument("--cuid " + text + ": not a CUID");
        if (const std::optional<OBJECT_ID> id = store.FindByCuid(cuid))
            named.insert(*id);
        else
            selected.missing.push_back("CUID " + text);
    }
    // A CUID that is not found still makes byName true, so a selection of only unknown CUIDs
    // selects nothing rather than everything.
    const bool byName = !selection.ids.empty() || !selection.cuids.empty();
    const bool byType = !selection.type.empty();
    // The type is resolved before the loop, so an unknown type throws even when there are no
    // candidates.
    const ObjectType type = byType ? TypeNamed(store, selection.type) : 0;
    const SWCharString name = SWCharString::FromUtf8(selection.name);
    const std::vector<OBJECT_ID> candidates = byName ? std::vector<OBJECT_ID>(named.begin(), named.end()) : store.AllIds();
    for (OBJECT_ID id : candidates) {
        const ConstInfoObjectPtr object = store.Get(id);
        if (!object)
            continue;
        if (!selection.name.empty() && !object->GetName().EqualsNoCase(name))
            continue;
        if (byType && object->GetType() != type)
            continue;
        if (selection.parent && object->GetParent() != *selection.parent)
            continue;
        selected.ids.push_back(id);
    }
    return selected;
}

}  // namespace deployhost
