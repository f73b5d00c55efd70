#include "cuidindex.h"

#include <cstdint>
#include <utility>

namespace host {
namespace {

constexpr size_t MinimumSlots = 16;

// All 134 bits of the CUID mixed into 64 (the finaliser of a well-known 64-bit
// hash): ids that share their high digits still spread over the table.
uint64_t Mix(const SGUID& cuid) {
    uint64_t x = cuid.High() * 0x9E3779B97F4A7C15ull ^ cuid.Low() ^ (static_cast<uint64_t>(cuid.Top()) << 58);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

}  // namespace

size_t CuidIndex::HomeOf(const SGUID& cuid) const {
    return static_cast<size_t>(Mix(cuid)) & (m_slots.size() - 1);
}

size_t CuidIndex::SlotOf(const SGUID& cuid) const {
    const size_t mask = m_slots.size() - 1;
    size_t slot = HomeOf(cuid);
    while (!m_slots[slot].cuid.IsNULL() && m_slots[slot].cuid != cuid)
        slot = (slot + 1) & mask;
    return slot;
}

std::optional<OBJECT_ID> CuidIndex::Find(const SGUID& cuid) const {
    if (m_count == 0 || cuid.IsNULL())
        return std::nullopt;
    const Slot& slot = m_slots[SlotOf(cuid)];
    if (slot.cuid.IsNULL())
        return std::nullopt;
    return slot.id;
}

void CuidIndex::Set(const SGUID& cuid, OBJECT_ID id) {
    if (cuid.IsNULL())
        return;
    if (2 * (m_count + 1) > m_slots.size())
        Grow();
    Slot& slot = m_slots[SlotOf(cuid)];
    if (slot.cuid.IsNULL()) {
        slot.cuid = cuid;
        ++m_count;
    }
    slot.id = id;
}

// Linear probing without tombstones: the entries after the freed slot, up to
// the next free one, move back into it when their home lies at or before it,
// so that every entry stays reachable from its home without crossing a free slot.
bool CuidIndex::EraseIfHeldBy(const SGUID& cuid, OBJECT_ID id) {
    if (m_count == 0 || cuid.IsNULL())
        return false;
    const size_t mask = m_slots.size() - 1;
    size_t hole = SlotOf(cuid);
    if (m_slots[hole].cuid.IsNULL() || m_slots[hole].id != id)
        return false;
    for (size_t next = (hole + 1) & mask; !m_slots[next].cuid.IsNULL(); next = (next + 1) & mask) {
        // The entry may fill the hole when its home is not within (hole, next]
        // (distances taken around the end of the array).
        const size_t home = HomeOf(m_slots[next].cuid);
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = Slot{};
    --m_count;
    return true;
}

void CuidIndex::Grow() {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(m_slots.empty() ? MinimumSlots : 2 * m_slots.size()));
    for (const Slot& slot : old)
        if (!slot.cuid.IsNULL())
            m_slots[SlotOf(slot.cuid)] = slot;
}

}  // namespace host
