// libFuzzer target: one descriptor file parsed into one info object, the way
// the plugin directory scan reads it (parser, handler, CUID checks).
#include "foundation/assertion.h"
#include "foundation/trace.h"
#include "pluginhandler.h"
#include "pluginhelper.h"
#include "subsystem.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// A temporary plugin directory holding the one file under test, and a parser.
class FuzzEnvironment {
public:
    FuzzEnvironment() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-descriptor-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the plugin directory");
        m_directory = pattern;
        m_file = (m_directory / "fuzz_dfo.xml").string();
        // Reports are formatted as in a real run, then dropped.
        STrace::SetLevel(10);
        STrace::SetSink([](const TraceRecord&) {});
        SAssertion::SetSink([](const AssertRecord&) {});
        if (!m_helper.Init()) throw std::runtime_error("the XML parser does not initialise");
    }
    ~FuzzEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(m_directory, ec);
    }

    void ReadOne(const uint8_t* data, size_t size) {
        std::ofstream(m_file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
        const SWCharString path = SWCharString::FromUtf8(m_file);
        auto output = std::make_shared<CPluginHandlerTypes::VersionedInfoObject>(path, std::make_shared<CInfoObject>());
        m_helper.ReadXmlFile(path, output);
    }

private:
    std::filesystem::path m_directory;
    std::string m_file;
    PluginHelper m_helper;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEnvironment environment;
    environment.ReadOne(data, size);
    return 0;
}
