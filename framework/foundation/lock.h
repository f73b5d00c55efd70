// Critical sections.
#pragma once

#include <mutex>

namespace FndLib400 {

// A critical section: one holder at a time. Lock and Unlock pair up; prefer CS_Guard.
class CS_Wrapper {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    // BasicLockable, so std::lock_guard and std::unique_lock work too.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

class CS_Guard {
public:
    explicit CS_Guard(CS_Wrapper& cs) : m_cs(cs) { m_cs.Lock(); }
    ~CS_Guard() { m_cs.Unlock(); }
    CS_Guard(const CS_Guard&) = delete;
    CS_Guard& operator=(const CS_Guard&) = delete;

private:
    CS_Wrapper& m_cs;
};

}  // namespace FndLib400
