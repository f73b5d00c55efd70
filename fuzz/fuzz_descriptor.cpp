// libFuzzer target: one descriptor file parsed into one info object, the way
// the plugin directory scan reads it (parser, handler, CUID checks), both file
// by file and scanned ahead on a helper thread. The two must agree on
// everything: the verdict, the object, its versions and every report; the
// target stops the run when they do not.
#include "foundation/assertion.h"
#include "foundation/trace.h"
#include "pluginhandler.h"
#include "pluginhelper.h"
#include "subsystem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What reading the file gave.
struct Outcome {
    bool accepted = false;
    std::string object;
    std::vector<std::string> reports;

    bool operator==(const Outcome&) const = default;
};

// A temporary plugin directory holding the one file under test, and a parser.
class FuzzEnvironment {
public:
    FuzzEnvironment() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-descriptor-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the plugin directory");
        m_directory = pattern;
        m_file = (m_directory / "fuzz_dfo.xml").string();
        // Reports are formatted as in a real run and kept for the comparison.
        STrace::SetLevel(10);
        STrace::SetSink([this](const TraceRecord& r) { m_reports.push_back("trace " + r.message); });
        SAssertion::SetSink([this](const AssertRecord& r) { m_reports.push_back("assert " + r.condition + " " + r.message); });
        if (!m_helper.Init() || !m_aheadHelper.Init()) throw std::runtime_error("the XML parser does not initialise");
        m_aheadHelper.SetReadAhead(2, 0);
    }
    ~FuzzEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(m_directory, ec);
    }

    void ReadOne(const uint8_t* data, size_t size) {
        std::ofstream(m_file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
        const SWCharString path = SWCharString::FromUtf8(m_file);
        const Outcome fileByFile = Read(path, [&](const auto& output) { return m_helper.ReadXmlFile(path, output); });
        const std::vector<SWCharString> list{path};
        const Outcome ahead = Read(path, [&](const auto& output) {
            PluginHelper::FileSequence sequence(m_aheadHelper, list);
            return sequence.ReadNext(output);
        });
        if (!(ahead == fileByFile)) {
            std::fprintf(stderr, "reading ahead differs from reading file by file\n-- file by file (%d): %s\n-- ahead (%d): %s\n",
                         fileByFile.accepted, fileByFile.object.c_str(), ahead.accepted, ahead.object.c_str());
            for (const std::string& line : fileByFile.reports) std::fprintf(stderr, "file by file: %s\n", line.c_str());
            for (const std::string& line : ahead.reports) std::fprintf(stderr, "ahead: %s\n", line.c_str());
            std::abort();
        }
    }

private:
    template <typename ReadFunction>
    Outcome Read(const SWCharString& path, ReadFunction read) {
        m_reports.clear();
        auto output = std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(path, std::make_shared<CInfoObject>());
        Outcome outcome;
        try {
            outcome.accepted = read(output);
        } catch (const std::exception& e) {
            outcome.object = std::string("threw: ") + e.what();
        }
        try {
            outcome.object += output->m_obj->ToWireObject().MakeURLA(0, 0);
        } catch (const std::exception& e) {
            outcome.object += std::string("no text form: ") + e.what();
        }
        for (const auto& [versionPath, version] : output->m_versions)
            outcome.object += " " + versionPath.ToUtf8() + "=" + std::to_string(version);
        outcome.reports = std::move(m_reports);
        return outcome;
    }

    std::filesystem::path m_directory;
    std::string m_file;
    std::vector<std::string> m_reports;
    PluginHelper m_helper;
    PluginHelper m_aheadHelper;  // reads every list ahead, however short
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEnvironment environment;
    environment.ReadOne(data, size);
    return 0;
}
