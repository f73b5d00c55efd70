// The role objects a new repository starts with.
//
// The deployment module names roles by CUID (the four legacy roles 2 to 5) and
// resolves them to role objects (type 57) of the repository when it writes
// role assignments onto access lists. A server's repository has these roles
// from its creation; the reference host creates them in a repository that has
// no objects yet, so that the assignments land on the access lists.
#pragma once

#include "objectstore.h"

#include <vector>

namespace host {

struct BuiltInRole {
    const char* cuid;
    const char* name;
    int legacyNumber;
};

constexpr ObjectType RoleObjectType = 57;

const std::vector<BuiltInRole>& BuiltInRoles();

// Stores the role objects in one transaction when the store holds no objects
// at all; ids come from the store's counter. Returns the ids it stored.
std::vector<OBJECT_ID> SeedBuiltInRoles(ObjectStore& store);

}  // namespace host
