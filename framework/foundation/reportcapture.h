// Traces and assertion reports held back on one thread and written later.
//
// Work that one thread does on behalf of another (a file read ahead by a
// helper thread) reports through an SReportCapture: while a capture is active
// on a thread, the lines that thread traces and the assertions it reports are
// kept in the capture instead of reaching the sinks. The owner of the work
// writes them with Replay when it takes the result, in the order it chooses,
// so the reports come out as if it had done the work itself.
#pragma once

#include <string>
#include <vector>

class SReportCapture {
public:
    // Captures this thread's reports into `capture` until the scope ends; the
    // capture active before (if any) resumes then.
    class Scope {
    public:
        explicit Scope(SReportCapture& capture);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SReportCapture* m_previous;
    };

    // The capture active on the calling thread, or null.
    static SReportCapture* Active();

    void AddTrace(int level, const char* file, int line, std::string message);
    void AddAssertion(const char* file, int line, std::string condition, std::string message);

    // Writes the captured reports to the sinks, in the order they were made,
    // and empties the capture. Levels were checked when the lines were traced.
    void Replay();
    bool Empty() const { return m_reports.empty(); }

private:
    struct Report {
        bool isTrace;
        int level;
        const char* file;  // a __FILE__ literal: lives as long as the program
        int line;
        std::string condition;
        std::string message;
    };
    std::vector<Report> m_reports;
};
