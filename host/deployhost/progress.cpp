/*
 * Shows one labelled progress line that a background thread redraws every 200 ms with the number
 * of objects written since construction. Finish stops that thread and closes the line with done or
 * FAILED and the elapsed milliseconds. The destructor only stops the thread, so a line that is
 * never finished is left open.
 */
#include "progress.h"

#include <chrono>
#include <iomanip>

namespace deployhost {
namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, std::string label, std::function<size_t()> count)
    : m_out(out), m_label(std::move(label)), m_count(std::move(count)) {
    // This is the baseline for Draw, so only objects written during this step are shown: 500 at
    // start and 620 now shows "120 objects written".
    m_countAtStart = m_count();
    m_out << m_label << " ..." << std::flush;
    m_drawer = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // The predicate is checked under m_mutex, so wait_for returns true once StopDrawing sets
        // m_stop, which ends the loop. On a timeout it returns false and the line is redrawn.
        while (!m_wake.wait_for(lock, RedrawInterval, [this] { return m_stop; }))
            Draw();
    });
}

ProgressLine::~ProgressLine() {
    StopDrawing();
}

void ProgressLine::StopDrawing() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_drawer.joinable())
        m_drawer.join();
}

size_t ProgressLine::Draw() {
    size_t written = m_count() - m_countAtStart;
    // \r and "erase to end of line" redraw the line in place.
    m_out << '\r' << m_label << " ..." << (written ? " " + std::to_string(written) + " objects written" : std::string())
          << "\x1b[K" << std::flush;
    return written;
}

void ProgressLine::Finish(bool ok, double milliseconds) {
    StopDrawing();
    // Draw runs here only after the thread is joined, so the final count cannot interleave with
    // the closing text.
    const bool wroteSome = Draw() != 0;
    m_out << (wroteSome ? "," : "") << (ok ? " done" : " FAILED") << " (" << std::fixed << std::setprecision(1) << milliseconds << " ms)\x1b[K\n"
          << std::defaultfloat << std::flush;
}

}  // namespace deployhost
