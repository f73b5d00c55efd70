/*
 * Compares two snapshots of the repository into lists of created, updated, deleted and transient
 * objects. Each snapshot holds objects by id together with their access lists, long rights and
 * roles. Both sides should come from TakeSnapshot, because CompareRepositories reads rights with
 * at() for every id present in both, and at() throws for an id without them. Transient objects
 * come from the write log rather than from the snapshots.
 */
#include "changes.h"

#include <set>

namespace deployhost {

RepositorySnapshot TakeSnapshot(const host::ObjectStore& store, const std::map<OBJECT_ID, ConstInfoObjectPtr>& objects) {
    RepositorySnapshot snapshot;
    snapshot.objects = objects;
    for (const auto& [id, object] : objects)
        snapshot.rights[id] = {store.Acl(id), store.LongRights(id), store.Roles(id)};
    return snapshot;
}

std::vector<std::string> ChangedProperties(const CInfoObject& before, const CInfoObject& after) {
    std::vector<std::string> names;
    auto field = [&names](bool differs, const char* name) {
        if (differs)
            names.push_back(name);
    };
    field(before.GetCUID() != after.GetCUID(), "SI_CUID");
    field(before.GetName() != after.GetName(), "SI_NAME");
    field(before.GetParent() != after.GetParent(), "SI_PARENTID");
    field(before.GetType() != after.GetType(), "SI_OBTYPE");
    field(before.GetOwnerId() != after.GetOwnerId(), "SI_OWNERID");
    field(before.GetFlags() != after.GetFlags(), "SI_FLAGS");
    field(before.IsSystemObject() != after.IsSystemObject() || before.IsApplicationObject() != after.IsApplicationObject(),
          "SI_OBJECT_CATEGORY");
    std::set<PropId> ids;
    // Takes the union of both bags' ids. A property present on one side only counts as changed,
    // because one of the two lookups is then null.
    for (const auto& [id, prop] : before.Props())
        ids.insert(id);
    for (const auto& [id, prop] : after.Props())
        ids.insert(id);
    for (PropId id : ids) {
        const WireProp* old = before.Props().GetPropWireProp(id);
        const WireProp* now = after.Props().GetPropWireProp(id);
        if (!old || !now || !(*old == *now))
            names.push_back(CWireObject::PropertyName(id).ToUtf8());
    }
    return names;
}

RepositoryChanges CompareRepositories(const RepositorySnapshot& before, const RepositorySnapshot& after, const host::WriteLog& log) {
    RepositoryChanges changes;
    for (const auto& [id, object] : after.objects) {
        auto old = before.objects.find(id);
        if (old == before.objects.end()) {
            changes.created.push_back({object, {}});
            continue;
        }
        std::vector<std::string> properties = ChangedProperties(*old->second, *object);
        const RepositorySnapshot::Rights& oldRights = before.rights.at(id);
        const RepositorySnapshot::Rights& newRights = after.rights.at(id);
        if (oldRights.acl != newRights.acl)
            properties.push_back("acl");
        if (oldRights.longRights != newRights.longRights)
            properties.push_back("longRights");
        if (oldRights.roles != newRights.roles)
            properties.push_back("roles");
        // A raised version alone is enough to list the object, then with an empty property list.
        if (!properties.empty() || old->second->GetVersion() != object->GetVersion())
            changes.updated.push_back({object, std::move(properties)});
    }
    for (const auto& [id, object] : before.objects)
        if (!after.objects.count(id))
            changes.deleted.push_back({object, {}});
    for (OBJECT_ID id : log.created) {
        auto written = log.lastWritten.find(id);
        // The entry shown is the last version written in the log. Ids that existed before the run
        // are excluded, and an id with no recorded write is skipped.
        if (log.deleted.count(id) && !before.objects.count(id) && written != log.lastWritten.end())
            changes.transient.push_back({written->second, {}});
    }
    return changes;
}

}  // namespace deployhost
