// The host's security subsystem: collects rights in a context and writes them
// onto the objects' access lists in the store.
//
// Access-list writes go straight to the store, one transaction per Apply or
// SetRole. The store sets flag bit 2 (ObjectFlags::HasAcl) on each object that
// receives an entry; the write does not pass through the object subsystem's
// filters and callbacks and does not raise the object's version, because the
// object's own content does not change. An object that does not exist refuses
// the whole write with error 42025 naming it.
#pragma once

#include "objectstore.h"
#include "subsystem.h"

namespace host {

class SecuritySubsystem : public ISecuritySubsystem {
public:
    explicit SecuritySubsystem(ObjectStore& store);

    SecurityContextPtr GetSecurityContext() override;
    void SetRight(ISecurityContext& context, OBJECT_ID object, uint32_t rightId, OBJECT_ID principal, uint32_t scope,
                  ObjectType appliesTo, bool value) override;
    void SetLongRight(ISecurityContext& context, OBJECT_ID object, const LongRightSpec& right, OBJECT_ID principal) override;
    void Apply(ISecurityContext& context) override;
    void SetRole(OBJECT_ID principal, OBJECT_ID object, OBJECT_ID role) override;
    void ClearAccessList(OBJECT_ID object) override;

private:
    void Write(const StoreWrite& write, const std::set<OBJECT_ID>& objects);

    ObjectStore& m_store;
};

}  // namespace host
