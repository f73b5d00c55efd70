// One line of progress on a terminal: "deployhost: Init_LoadPluginsAndDFOs ...
// 120 objects written", redrawn a few times a second while a step runs, then
// closed with "done (12.3 ms)" or "FAILED (...)". Used only when stderr is a terminal.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace deployhost {

class ProgressLine {
public:
    // `count` is read from the drawing thread; it must be safe to call from there.
    ProgressLine(std::ostream& out, std::string label, std::function<size_t()> count);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Finish(bool ok, double milliseconds);

private:
    size_t Draw();  // returns the number of objects written so far
    void StopDrawing();

    std::ostream& m_out;
    std::string m_label;
    std::function<size_t()> m_count;
    size_t m_countAtStart = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_drawer;
};

}  // namespace deployhost
