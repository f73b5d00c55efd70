// Scans descriptor files ahead of the thread that builds objects from them.
//
// Scanning a file (reading it and running the XML library over it) is most of
// the cost of reading it, and it depends on nothing but the file. Helper
// threads, each with its own parser, scan the files of a list in order and
// record what the library reported (CXmlEventRecorder); the owning thread takes
// the results one by one, in list order, and hands each to its content
// handler. While the file it wants is not ready, the owning thread scans the
// next one itself. Helpers stay at most a window of files ahead, so the
// recordings held at once stay bounded however long the list is.
#pragma once

#include "foundation/reportcapture.h"
#include "foundation/wstring.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CXmlEventRecorder;
class CXmlParser;

// What scanning one file gave.
struct ScannedFile {
    std::shared_ptr<CXmlEventRecorder> events;  // for the content handler
    bool parsed = false;                        // the library parsed the file (errors or not)
    int16_t errorCount = 0;                     // errors and fatal errors
    SReportCapture reports;                     // what the parser traced while scanning
    std::exception_ptr error;                   // what the scan threw, if it threw
};

class CDescriptorScanner {
public:
    // Most files scanned ahead of the one the owner takes next: while the
    // owner takes files as fast as the helpers scan them, and for a list
    // scanned while the owner still does other work.
    static constexpr size_t DefaultWindow = 128;
    static constexpr size_t LongWindow = 384;
    // While the owner waits for something else before it takes the first file
    // (a default-object file's scan holds a few KiB).
    static constexpr size_t WaitingWindow = 4096;

    // `parsers`: initialised parsers, the first for the owning thread and one
    // for each helper; they must outlive the scanner and serve nothing else
    // meanwhile. Helpers start at once and stay at most `window` files ahead.
    CDescriptorScanner(const std::vector<SWCharString>& paths, const std::vector<CXmlParser*>& parsers,
                       size_t window = DefaultWindow);
    // Stops the helpers (a file being scanned is finished) and waits for them.
    ~CDescriptorScanner();
    CDescriptorScanner(const CDescriptorScanner&) = delete;
    CDescriptorScanner& operator=(const CDescriptorScanner&) = delete;

    // The scan of the next file of the list; call once per file, in order.
    ScannedFile TakeNext();

private:
    void HelperLoop(CXmlParser* parser);
    // Claims the next unscanned file when the window allows; false when none.
    bool ClaimLocked(size_t& index);
    // Scans a claimed file with the lock released, then marks it done.
    void ScanUnlocked(std::unique_lock<std::mutex>& guard, size_t index, CXmlParser* parser);
    void Scan(size_t index, CXmlParser* parser);

    const std::vector<SWCharString>& m_paths;
    const size_t m_window;
    CXmlParser* m_ownParser;
    std::vector<ScannedFile> m_results;
    std::vector<uint8_t> m_done;  // per file, under m_lock

    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_nextToScan = 0;
    size_t m_nextToTake = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_helpers;
};
