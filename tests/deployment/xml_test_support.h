// Helpers of the XML parser and descriptor handler tests: a temporary directory
// written from strings, and capture of trace and assertion reports.
#pragma once

#include "foundation/assertion.h"
#include "foundation/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace xmltest {

// A fresh directory below the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "xmltest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
        // The parser reports canonical paths; so does the fixture.
        m_path = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string Write(const std::string& name, std::string_view content) const {
        const std::filesystem::path file = m_path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::filesystem::path m_path;
};

// Routes traces and assertion reports into vectors for the lifetime of the object.
class ReportCapture {
public:
    ReportCapture() {
        STrace::SetLevel(10);
        STrace::SetSink([this](const TraceRecord& r) { traces.push_back(r.message); });
        SAssertion::SetSink([this](const AssertRecord& r) { asserts.push_back(r.message); });
    }
    ~ReportCapture() {
        STrace::SetSink({});
        SAssertion::SetSink({});
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    static bool Contains(const std::vector<std::string>& lines, std::string_view text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    bool HasTrace(std::string_view text) const { return Contains(traces, text); }
    bool HasAssert(std::string_view text) const { return Contains(asserts, text); }

    std::vector<std::string> traces;
    std::vector<std::string> asserts;
};

// A billion-laughs document: nine levels of ten references each.
inline std::string EntityBombDocument() {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE plugin [\n<!ELEMENT plugin (#PCDATA)>\n<!ENTITY l0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        doc += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) doc += "&l" + std::to_string(level - 1) + ";";
        doc += "\">\n";
    }
    doc += "]>\n<plugin>&l9;</plugin>\n";
    return doc;
}

}  // namespace xmltest
