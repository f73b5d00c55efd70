// Which objects of a repository a command shows: named by id or CUID, and
// filtered by name, type and parent.
#pragma once

#include "objectstore.h"

#include <optional>
#include <string>
#include <vector>

namespace deployhost {

struct ObjectSelection {
    std::vector<OBJECT_ID> ids;      // these objects (with cuids: these and those)
    std::vector<std::string> cuids;
    std::string name;                // empty: any; else equal without regard to case
    std::string type;                // empty: any; else a type number or a plugin's ProgID
    std::optional<OBJECT_ID> parent;

    bool Empty() const { return ids.empty() && cuids.empty() && name.empty() && type.empty() && !parent; }
};

struct SelectedObjects {
    std::vector<OBJECT_ID> ids;         // ascending
    std::vector<std::string> missing;   // "id 9999", "CUID A..." asked for and not there
};

// Throws std::invalid_argument for a CUID that is no CUID, or a type that is
// neither a number nor the ProgID of a plugin in the repository.
SelectedObjects SelectObjects(const host::ObjectStore& store, const ObjectSelection& selection);

}  // namespace deployhost
