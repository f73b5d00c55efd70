// Reads the XSD and icon files of the plugins about to be created on a helper
// thread, while the start-up's thread creates the plugins before them.
#pragma once

#include "foundation/wstring.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The loader asks for the files in the order of `names` (names as the
// descriptors give them, relative to `directory`) and takes a file's bytes
// instead of reading the file when the helper read it whole and resolved the
// name to the same file. Anything else (a file the helper has not reached, one
// it could not read, a name it resolved elsewhere) the loader reads itself, as
// it would without the helper, and reports what fails. Files the loader went
// past are dropped; at most `maxBytes` wait to be taken.
class CPluginFilePrefetch {
public:
    static constexpr size_t DefaultMaxBytes = size_t{2} << 20;

    // Throws std::system_error when no thread can be had.
    CPluginFilePrefetch(SWCharString directory, std::vector<SWCharString> names, size_t maxBytes = DefaultMaxBytes);
    ~CPluginFilePrefetch();
    CPluginFilePrefetch(const CPluginFilePrefetch&) = delete;
    CPluginFilePrefetch& operator=(const CPluginFilePrefetch&) = delete;

    // The bytes of the next file called `name`, when the helper read it from
    // `resolved`; false when the caller must read the file itself.
    bool Take(const SWCharString& name, const SWCharString& resolved, std::string& bytes);
    // Files the helper is done with (read or given up), for diagnostics and tests.
    size_t FilesDone();

private:
    enum class State : uint8_t { Waiting, Reading, Read, Failed, Passed };
    struct Item {
        SWCharString name;      // set once, before the helper starts
        SWCharString resolved;  // the rest under m_lock
        std::string bytes;
        State state = State::Waiting;
    };

    void Run();
    void PassLocked(Item& item);

    const SWCharString m_directory;
    const size_t m_maxBytes;
    std::vector<Item> m_items;
    size_t m_cursor = 0;  // items before it were taken or passed by the loader
    size_t m_bytesWaiting = 0;
    size_t m_filesDone = 0;
    bool m_stopping = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_helper;  // started last, in the constructor's body
};
