/*
 * Reads the plugin files named in a list on a helper thread, in list order, a little ahead of the
 * loader that asks for them in the same order through Take. Every item's state, the cursor and the
 * count of bytes waiting are shared under m_lock. Run reads only while fewer than m_maxBytes bytes
 * wait to be taken. Take hands over or drops bytes and wakes the helper through m_changed. The
 * destructor sets m_stopping and joins the helper.
 */
#include "pluginfileprefetch.h"

#include "foundation/filesys.h"
#include "pluginfilepath.h"

#include <algorithm>
#include <utility>

CPluginFilePrefetch::CPluginFilePrefetch(SWCharString directory, std::vector<SWCharString> names, size_t maxBytes)
    : m_directory(std::move(directory)), m_maxBytes(std::max<size_t>(maxBytes, 1)) {
    m_items.reserve(names.size());
    for (SWCharString& name : names) m_items.push_back(Item{std::move(name), {}, {}, State::Waiting});
    // Started last, so every member is set before Run reads it.
    m_helper = std::thread(&CPluginFilePrefetch::Run, this);
}

CPluginFilePrefetch::~CPluginFilePrefetch() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_helper.join();
}

void CPluginFilePrefetch::Run() {
    std::unique_lock guard(m_lock);
    for (size_t next = 0;; ++next) {
        // The limit is checked before a read, not against its size: with 2 MiB as the limit and
        // 1.5 MiB waiting, a 16 MiB file is still read.
        m_changed.wait(guard, [this] { return m_stopping || m_bytesWaiting < m_maxBytes; });
        next = std::max(next, m_cursor);  // what the loader went past is not read any more
        if (m_stopping || next >= m_items.size()) return;
        Item& item = m_items[next];
        if (item.state != State::Waiting) continue;
        item.state = State::Reading;
        // The file is read without the lock, so Take never waits on disk; `item` stays valid
        // because m_items is never resized.
        guard.unlock();

        SWCharString resolved;
        std::string bytes;
        bool read = false;
        // Only a head start: a failure here is the loader's to meet and report.
        try {
            if (ResolvePluginFile(m_directory, item.name, resolved)) {
                SFile file(resolved);
                bytes = file.readAll(kPluginFileSizeLimit);
                read = true;
            }
        } catch (...) {
        }

        guard.lock();
        ++m_filesDone;
        // Take may have passed the item during the read; its state is then Passed and the bytes
        // are dropped uncounted.
        if (!read || item.state != State::Reading) {
            if (item.state == State::Reading) item.state = State::Failed;
            continue;
        }
        item.resolved = std::move(resolved);
        item.bytes = std::move(bytes);
        item.state = State::Read;
        m_bytesWaiting += item.bytes.size();
    }
}

size_t CPluginFilePrefetch::FilesDone() {
    std::lock_guard guard(m_lock);
    return m_filesDone;
}

void CPluginFilePrefetch::PassLocked(Item& item) {
    if (item.state == State::Read) {
        m_bytesWaiting -= item.bytes.size();
        // Swapping with an empty string frees the buffer, which clear may keep.
        std::string().swap(item.bytes);
    }
    item.state = State::Passed;
}

bool CPluginFilePrefetch::Take(const SWCharString& name, const SWCharString& resolved, std::string& bytes) {
    bool taken = false;
    {
        std::lock_guard guard(m_lock);
        // Searching from the cursor makes a repeated name match its next occurrence.
        auto found = std::find_if(m_items.begin() + static_cast<std::ptrdiff_t>(m_cursor), m_items.end(),
                                  [&name](const Item& item) { return item.name == name; });
        if (found == m_items.end()) return false;
        // The loader asks in list order: everything before this file was passed by.
        for (auto item = m_items.begin() + static_cast<std::ptrdiff_t>(m_cursor); item != found; ++item) PassLocked(*item);
        m_cursor = static_cast<size_t>(found - m_items.begin()) + 1;
        if (found->state == State::Read && found->resolved == resolved) {
            m_bytesWaiting -= found->bytes.size();
            bytes = std::move(found->bytes);
            found->bytes.clear();
            found->state = State::Passed;
            taken = true;
        } else {
            PassLocked(*found);
        }
    }
    // Wakes the helper: bytes waiting may have dropped below the limit.
    m_changed.notify_all();
    return taken;
}
