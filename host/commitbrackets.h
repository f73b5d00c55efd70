// The two nested commit brackets of the host: the info store's bracket (outer)
// and the object subsystem's batch bracket, which is opened inside it and closed
// before it. Both are nesting counters; closing a bracket that is not open, or
// closing the outer one while the inner one is open, raises an error, so a
// caller that loses track of its brackets is told at once.
#pragma once

#include <mutex>

namespace host {

class CommitBrackets {
public:
    void OpenOuter();
    void CloseOuter();
    void OpenInner();
    void CloseInner();
    int OuterDepth() const;
    int InnerDepth() const;

private:
    mutable std::mutex m_mutex;
    int m_outer = 0;
    int m_inner = 0;
};

}  // namespace host
