// What a start-up changed in the repository, object by object: compares the
// repository before the run with the repository after it. `check` prints it as
// what the deployment would change.
#pragma once

#include "objectstore.h"
#include "objectsubsystem.h"

#include <map>
#include <string>
#include <vector>

namespace deployhost {

// The repository at one moment: objects and their rights (snapshots are immutable).
struct RepositorySnapshot {
    struct Rights {
        std::vector<host::AclEntry> acl;
        std::vector<host::LongRightEntry> longRights;
        std::vector<host::RoleEntry> roles;
        bool operator==(const Rights&) const = default;
    };
    std::map<OBJECT_ID, ConstInfoObjectPtr> objects;
    std::map<OBJECT_ID, Rights> rights;
};

RepositorySnapshot TakeSnapshot(const host::ObjectStore& store, const std::map<OBJECT_ID, ConstInfoObjectPtr>& objects);

struct ObjectChange {
    ConstInfoObjectPtr object;  // as it is after the run (before it, for deleted objects)
    // Updated objects: the properties that differ (bag properties by name; the
    // identity fields as SI_NAME, SI_PARENTID, SI_OBTYPE, SI_OWNERID, SI_FLAGS,
    // SI_OBJECT_CATEGORY; "acl", "longRights", "roles" for the access list).
    std::vector<std::string> properties;
};

struct RepositoryChanges {
    std::vector<ObjectChange> created;    // new and still there
    std::vector<ObjectChange> updated;    // written again (version raised) or given other rights
    std::vector<ObjectChange> deleted;    // there before, gone after
    std::vector<ObjectChange> transient;  // created and deleted again in the same run
};

RepositoryChanges CompareRepositories(const RepositorySnapshot& before, const RepositorySnapshot& after, const host::WriteLog& log);

// The names of the properties in which two versions of an object differ.
std::vector<std::string> ChangedProperties(const CInfoObject& before, const CInfoObject& after);

}  // namespace deployhost
