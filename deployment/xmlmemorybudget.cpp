/*
 * Counts the bytes the XML reader holds, and refuses an allocation that would pass the budget by
 * throwing the library's out-of-memory exception, setting a flag that tells this refusal from a
 * failed malloc. Each block stores its requested size in a header so deallocate can subtract it.
 */
#include "xmlmemorybudget.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>

namespace {

// Each block starts with its size, padded so that the caller's part keeps the
// alignment malloc gives.
constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* CXmlMemoryBudget::allocate(XMLSize_t size) {
    // The subtraction cannot wrap, since m_inUse never exceeds m_budget: with budget 100 and 90 in
    // use, 10 bytes pass and 11 are refused.
    if (size > m_budget - m_inUse) {
        m_refused = true;
        throw xercesc::OutOfMemoryException();
    }
    void* block = std::malloc(kHeader + size);
    if (!block) throw xercesc::OutOfMemoryException();
    *static_cast<size_t*>(block) = size;
    m_inUse += size;
    return static_cast<char*>(block) + kHeader;
}

void CXmlMemoryBudget::deallocate(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - kHeader;
    m_inUse -= *static_cast<size_t*>(block);
    std::free(block);
}

// Exception objects are taken from the process-wide manager, outside this budget.
xercesc::MemoryManager* CXmlMemoryBudget::getExceptionMemoryManager() {
    return xercesc::XMLPlatformUtils::fgMemoryManager;
}
