/*
 * Implements the two bracket counters under one mutex, so opens, closes and depth reads from
 * several threads see consistent counts. Each close checks its counter before decrementing, so a
 * close that throws leaves both depths unchanged.
 */
#include "commitbrackets.h"

#include "hosterrors.h"

namespace host {

void CommitBrackets::OpenOuter() {
    std::lock_guard lock(m_mutex);
    ++m_outer;
}

void CommitBrackets::CloseOuter() {
    std::lock_guard lock(m_mutex);
    if (m_outer == 0)
        throw HostError(HostErrorNumbers::BracketUnbalanced, "The commit bracket is closed but was not opened");
    // This is tested after the outer-zero test. With outer at 1 and inner at 1, CloseOuter throws,
    // and CloseInner must run first.
    if (m_inner > 0)
        throw HostError(HostErrorNumbers::BracketUnbalanced,
                        "The commit bracket is closed while the batch bracket opened inside it is still open");
    --m_outer;
}

void CommitBrackets::OpenInner() {
    std::lock_guard lock(m_mutex);
    ++m_inner;
}

void CommitBrackets::CloseInner() {
    std::lock_guard lock(m_mutex);
    if (m_inner == 0)
        throw HostError(HostErrorNumbers::BracketUnbalanced, "The batch bracket is closed but was not opened");
    --m_inner;
}

int CommitBrackets::OuterDepth() const {
    std::lock_guard lock(m_mutex);
    return m_outer;
}

int CommitBrackets::InnerDepth() const {
    std::lock_guard lock(m_mutex);
    return m_inner;
}

}  // namespace host
