// The differences between two repositories, object by object, matched by CUID.
// Object ids, GUIDs, RUIDs and modification times differ between any two
// repositories by nature and are left out; ids that name other objects (the
// parent, the owner, the principals of access lists) are compared by the CUID
// of the object they name.
#pragma once

#include "jsonshapes.h"
#include "objectstore.h"

#include <vector>

namespace deployhost {

struct RepositoryDiff {
    json onlyInA = json::array();  // [{"cuid", "id", "name"}]
    json onlyInB = json::array();
    json changed = json::array();  // [{"cuid", "name", "idA", "idB", "differences": [{"what", "a", "b"}]}]

    bool Same() const { return onlyInA.empty() && onlyInB.empty() && changed.empty(); }
};

RepositoryDiff DiffRepositories(const host::ObjectStore& a, const host::ObjectStore& b);

}  // namespace deployhost
