// The memory store's index of objects by CUID.
//
// Every commit and every CUID translation looks a CUID up, most of them for a
// CUID that is not stored yet, and a start-up makes hundreds of thousands of
// such look-ups against tens of thousands of entries. A node-based hash map
// walks a chain of nodes spread over the heap for each of them, a cache miss
// per node once the repository outgrows the caches. This index keeps its
// entries in one array (open addressing with linear probing, at most half
// full): a look-up reads one slot, or a few neighbouring ones.
#pragma once

#include "foundation/guid.h"
#include "objmodel/infoobject.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace host {

class CuidIndex {
public:
    // The id stored under `cuid`; none for the null CUID, which is never stored.
    std::optional<OBJECT_ID> Find(const SGUID& cuid) const;
    // Stores `id` under `cuid`, replacing what was stored under it; a null CUID
    // is not stored.
    void Set(const SGUID& cuid, OBJECT_ID id);
    // Removes the entry of `cuid` when it holds `id` (an object gives up its
    // CUID only when the CUID is still its own); true when it did.
    bool EraseIfHeldBy(const SGUID& cuid, OBJECT_ID id);
    size_t size() const { return m_count; }

private:
    struct Slot {
        SGUID cuid;  // null: the slot is free
        OBJECT_ID id = 0;
    };

    size_t HomeOf(const SGUID& cuid) const;
    // The slot that holds `cuid`, or the free slot where it would go.
    size_t SlotOf(const SGUID& cuid) const;
    void Grow();

    std::vector<Slot> m_slots;  // size 0 or a power of two
    size_t m_count = 0;
};

}  // namespace host
