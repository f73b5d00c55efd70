// The memory the XML library may hold for one reader. A reader builds some
// values whole before any handler sees them (an attribute value with its
// entity references expanded, a name), so a document of a few kilobytes can
// ask for gigabytes before a length check could refuse it. Every allocation
// the reader makes goes through this manager; one that would take the reader
// past its budget is refused the way the library refuses one when the system
// has no memory left, and that ends the parse.
#pragma once

#include <xercesc/framework/MemoryManager.hpp>

#include <cstddef>

class CXmlMemoryBudget : public xercesc::MemoryManager {
public:
    explicit CXmlMemoryBudget(size_t budgetBytes) : m_budget(budgetBytes) {}

    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;
    xercesc::MemoryManager* getExceptionMemoryManager() override;

    size_t Budget() const { return m_budget; }
    size_t InUse() const { return m_inUse; }
    // Whether an allocation was refused for the budget since the last call of
    // ClearRefused (or since construction).
    bool Refused() const { return m_refused; }
    void ClearRefused() { m_refused = false; }

private:
    const size_t m_budget;
    size_t m_inUse = 0;  // one reader is used by one thread at a time
    bool m_refused = false;
};
