// Reports held back on one thread: see reportcapture.h.
#include "foundation/reportcapture.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"

#include <utility>

namespace {
// The innermost capture of this thread, or null; being thread_local, a capture set up on one
// thread never collects another thread's reports.
thread_local SReportCapture* t_active = nullptr;
}

// Each scope remembers the capture it replaces, so nested scopes act as a stack; they must end in
// the reverse order of their start on the same thread.
SReportCapture::Scope::Scope(SReportCapture& capture) : m_previous(t_active) { t_active = &capture; }

SReportCapture::Scope::~Scope() { t_active = m_previous; }

SReportCapture* SReportCapture::Active() { return t_active; }

void SReportCapture::AddTrace(int level, const char* file, int line, std::string message) {
    m_reports.push_back(Report{true, level, file, line, {}, std::move(message)});
}

void SReportCapture::AddAssertion(const char* file, int line, std::string condition, std::string message) {
    m_reports.push_back(Report{false, 0, file, line, std::move(condition), std::move(message)});
}

void SReportCapture::Replay() {
    std::vector<Report> reports;
    // Swapping first empties the capture, so any report added to it while replaying lands in the
    // fresh m_reports and not in the vector being walked.
    reports.swap(m_reports);
    for (const Report& report : reports) {
        if (report.isTrace)
            STrace::Write(report.level, report.file, report.line, report.message);
        else
            SAssertion::Report(report.file, report.line, report.condition, report.message);
    }
}
