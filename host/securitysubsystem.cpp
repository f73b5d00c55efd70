/*
 * Implements the host's security subsystem over an ObjectStore. SetRight and SetLongRight only
 * collect entries in a context handed out by GetSecurityContext, and Apply turns everything
 * collected into one StoreWrite. SetRole and ClearAccessList each build a StoreWrite of their own
 * and write it at once. Every write goes through Write, which checks that each named object exists
 * and turns a StoreError into a HostError.
 */
#include "securitysubsystem.h"

#include "foundation/format.h"
#include "hosterrors.h"

namespace host {
namespace {

// The rights collected between GetSecurityContext and Apply.
class SecurityContext : public ISecurityContext {
public:
    std::vector<std::pair<OBJECT_ID, AclEntry>> rights;
    std::vector<std::pair<OBJECT_ID, LongRightEntry>> longRights;
};

SecurityContext& OurContext(ISecurityContext& context) {
    // A context from any other ISecurityContext implementation fails the cast and is refused
    // rather than read as one of ours.
    auto* ours = dynamic_cast<SecurityContext*>(&context);
    if (!ours)
        throw HostError(HostErrorNumbers::ForeignSecurityContext,
                        "The security context was not handed out by this security subsystem");
    return *ours;
}

}  // namespace

SecuritySubsystem::SecuritySubsystem(ObjectStore& store) : m_store(store) {}

SecurityContextPtr SecuritySubsystem::GetSecurityContext() {
    return std::make_shared<SecurityContext>();
}

void SecuritySubsystem::SetRight(ISecurityContext& context, OBJECT_ID object, uint32_t rightId, OBJECT_ID principal,
                                 uint32_t scope, ObjectType appliesTo, bool value) {
    // Entries are appended in call order, and a repeated right is kept as a second entry, not
    // merged.
    OurContext(context).rights.push_back({object, AclEntry{principal, rightId, scope, appliesTo, value}});
}

void SecuritySubsystem::SetLongRight(ISecurityContext& context, OBJECT_ID object, const LongRightSpec& right,
                                     OBJECT_ID principal) {
    OurContext(context).longRights.push_back(
        {object, LongRightEntry{principal, right.m_rightId, right.m_scope, right.m_appliesTo, right.m_value}});
}

void SecuritySubsystem::Apply(ISecurityContext& context) {
    SecurityContext& ours = OurContext(context);
    StoreWrite write;
    // The set holds each object id once, however many entries name it, so each object is checked
    // once.
    std::set<OBJECT_ID> objects;
    for (const auto& entry : ours.rights) {
        write.acl.push_back(entry);
        objects.insert(entry.first);
    }
    for (const auto& entry : ours.longRights) {
        write.longRights.push_back(entry);
        objects.insert(entry.first);
    }
    // When Write throws, the lines below are not reached, and the collected rights stay in the
    // context.
    Write(write, objects);
    // Applied rights leave the context, so applying it again writes nothing twice.
    ours.rights.clear();
    ours.longRights.clear();
}

void SecuritySubsystem::SetRole(OBJECT_ID principal, OBJECT_ID object, OBJECT_ID role) {
    StoreWrite write;
    write.roles.push_back({object, RoleEntry{principal, role}});
    Write(write, {object});
}

void SecuritySubsystem::ClearAccessList(OBJECT_ID object) {
    StoreWrite write;
    write.clearedRights.push_back(object);
    Write(write, {object});
}

void SecuritySubsystem::Write(const StoreWrite& write, const std::set<OBJECT_ID>& objects) {
    // An empty write returns before any existence check. The ids come from an ordered set, so with
    // objects 7 and 3 both missing the error names 3.
    if (write.empty())
        return;
    // Checked here for the error the module knows; the store checks again inside
    // its transaction, so an object deleted in between still refuses the write.
    for (OBJECT_ID id : objects)
        if (!m_store.Contains(id))
            throw HostErrors::ObjectNotFound(id, SFormat("Cannot set rights on object %1: it does not exist", id));
    try {
        m_store.Apply(write);
    } catch (const StoreError& e) {
        throw HostError(HostErrorNumbers::StoreFailure, SFormat("Cannot write access lists: %1", e.what()));
    }
}

}  // namespace host
