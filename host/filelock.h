// An advisory lock on a whole file (flock), held while the object lives.
//
// The repository file is locked this way, beside SQLite's own locks: a writer
// holds it exclusively for the life of its store, so that two processes never
// write one repository from two memory copies; a reader holds it shared while
// it reads, which tells it that no writer is at work.
#pragma once

#include <string>

namespace host {

class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // Tries once, without waiting; Held() tells whether it got the lock.
    FileLock(const std::string& path, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return m_held; }
    // False when the file could not be opened at all (missing, not readable).
    bool Opened() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    bool m_held = false;
};

}  // namespace host
