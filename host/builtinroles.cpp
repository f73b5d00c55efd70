/*
 * Creates the four legacy role objects from a fixed table of CUID, name and legacy number, in one
 * store write, but only in a store that has no objects, and returns the ids it gave them.
 */
#include "builtinroles.h"

#include "pluginsubsystem.h"

namespace host {
namespace {

// Every seeded role object gets this owner id.
constexpr OBJECT_ID RoleOwnerId = 10;

}  // namespace

const std::vector<BuiltInRole>& BuiltInRoles() {
    static const std::vector<BuiltInRole> roles = {
        {"Acagufm667pEuwpfj0zYpaQ", "Viewer role", 2},
        {"ARyVDaEmPM5BiH1em9k6utc", "Scheduler role", 3},
        {"AeiidL1fVJRMnQDqyKYJjC8", "Editor role", 4},
        {"AVog52Tl72ZGvIReeqKndUA", "Administrator role", 5},
    };
    return roles;
}

std::vector<OBJECT_ID> SeedBuiltInRoles(ObjectStore& store) {
    // Any object at all, role or not, skips the seeding and returns an empty list, so a later
    // start-up on the same store adds no duplicate roles.
    if (store.Size() != 0)
        return {};
    StoreWrite write;
    const SDateTime now = SDateTime::GetCurrentDateTime();
    for (const BuiltInRole& role : BuiltInRoles()) {
        auto object = std::make_shared<CInfoObject>();
        object->SetId(store.AllocateObjectId());
        object->SetCUID(SGUID(role.cuid));
        object->SetGUID(SGUID::Create());
        // The RUID is the same fresh GUID as the object's GUID.
        object->SetRUID(object->GetGUID());
        object->SetName(SWCharString(role.name));
        object->SetType(RoleObjectType);
        object->SetParent(PluginSubsystem::ServerObjectId);
        object->SetOwnerId(RoleOwnerId);
        object->SetVersion(1);
        object->SetLastModifyTime(now);
        // The table's legacy number is kept on the object, e.g. the editor role stores 4.
        object->SetPropLong(PropIds::SI_VALUE, role.legacyNumber);
        write.puts.push_back(std::move(object));
    }
    // All roles are stored in one Apply; the ids are then read back from the written objects in
    // table order.
    store.Apply(write);
    std::vector<OBJECT_ID> ids;
    for (const auto& object : write.puts)
        ids.push_back(object->GetId());
    return ids;
}

}  // namespace host
