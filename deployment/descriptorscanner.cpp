/*
 * Runs a bounded producer-consumer scheme: helper threads and the owning thread claim file indexes
 * in list order under one mutex, scan them with the lock released, then mark them done, while
 * TakeNext hands results out strictly in order. m_nextToScan, m_nextToTake and m_window bound how
 * far claims run ahead, and each change to them or to m_done is followed by a notify on m_changed
 * so that waiters check again.
 */
#include "descriptorscanner.h"

#include "xmleventrecorder.h"
#include "xmlparser.h"

#include <system_error>
#include <utility>

CDescriptorScanner::CDescriptorScanner(const std::vector<SWCharString>& paths, const std::vector<CXmlParser*>& parsers,
                                       size_t window)
    : m_paths(paths), m_window(window == 0 ? 1 : window), m_ownParser(parsers.empty() ? nullptr : parsers.front()),
      m_results(paths.size()), m_done(paths.size(), 0) {
    // Reserved first: once a thread runs, nothing here may throw past it unjoined.
    m_helpers.reserve(parsers.size());
    // Starts at 1 because parser 0 is kept for the owning thread.
    for (size_t i = 1; i < parsers.size(); ++i) {
        try {
            m_helpers.emplace_back(&CDescriptorScanner::HelperLoop, this, parsers[i]);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: fewer helpers, or none, scan the files
        }
    }
}

CDescriptorScanner::~CDescriptorScanner() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& helper : m_helpers) helper.join();
}

bool CDescriptorScanner::ClaimLocked(size_t& index) {
    // With a window of 128 and nothing taken yet, indexes 0 to 127 can be claimed, and 128 waits
    // until file 0 is taken.
    if (m_stopping || m_nextToScan >= m_paths.size() || m_nextToScan >= m_nextToTake + m_window) return false;
    index = m_nextToScan++;
    return true;
}

void CDescriptorScanner::HelperLoop(CXmlParser* parser) {
    std::unique_lock guard(m_lock);
    for (;;) {
        size_t index = 0;
        if (ClaimLocked(index)) {
            ScanUnlocked(guard, index, parser);
        } else if (m_stopping || m_nextToScan >= m_paths.size()) {
            return;
        } else {
            m_changed.wait(guard);  // the window is full
        }
    }
}

void CDescriptorScanner::ScanUnlocked(std::unique_lock<std::mutex>& guard, size_t index, CXmlParser* parser) {
    guard.unlock();
    Scan(index, parser);
    guard.lock();
    m_done[index] = 1;
    m_changed.notify_all();
}

void CDescriptorScanner::Scan(size_t index, CXmlParser* parser) {
    ScannedFile& result = m_results[index];
    // The parser's traces wait for the owner, who writes them with the file's other reports.
    SReportCapture::Scope capture(result.reports);
    try {
        result.events = std::make_shared<CXmlEventRecorder>();
        // Short-circuits: with no parser, or one that rejects the handler, ParseFile is not called
        // and parsed stays false.
        result.parsed = parser && parser->SetHandler(result.events) && parser->ParseFile(m_paths[index], result.errorCount);
    } catch (...) {
        // Caught so that nothing escapes a helper thread; the result carries the exception to the
        // owner.
        result.error = std::current_exception();
    }
}

ScannedFile CDescriptorScanner::TakeNext() {
    std::unique_lock guard(m_lock);
    const size_t wanted = m_nextToTake;
    if (wanted >= m_paths.size()) return {};
    // While the wanted file is still being scanned elsewhere, the owner scans later files itself
    // instead of only waiting.
    while (!m_done[wanted]) {
        size_t index = 0;
        if (ClaimLocked(index)) {
            ScanUnlocked(guard, index, m_ownParser);
        } else {
            m_changed.wait(guard);
        }
    }
    ++m_nextToTake;
    ScannedFile taken = std::move(m_results[wanted]);
    guard.unlock();
    m_changed.notify_all();  // the window moved on
    return taken;
}
