#include "filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace host {

FileLock::FileLock(const std::string& path, Mode mode) {
    // Read access is enough for flock, so locking never needs write permission.
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    m_held = flock(m_fd, (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        close(m_fd);  // releases the lock
}

}  // namespace host
