// libFuzzer target: a whole start-up on a plugin directory holding one descriptor
// file built from the input. The first byte chooses the kind of file (plugin,
// default object or index object); the rest is the file's content. The start-up
// runs as a server runs it; an ISubsystem::Error that ends a step is a legitimate
// outcome, anything else (a crash, another exception, a sanitizer report) is a fault.
#include "deploy.h"
#include "host.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string& PluginDirectory() {
    static const std::string directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-startup-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return directory;
}

void WriteOnlyFile(const std::string& name, const uint8_t* data, size_t size) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(PluginDirectory(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    std::ofstream(std::filesystem::path(PluginDirectory()) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void RunStartUp() {
    host::HostOptions options;
    options.pluginDirectory = PluginDirectory();
    options.traceSink = [](const TraceRecord&) {};
    options.assertSink = [](const AssertRecord&) {};
    options.eventSink = [](const EventRecord&) {};
    host::Host server(options);

    auto* deploy = new CDeploy();
    if (deploy->Init(&server)) {
        try {
            deploy->Init_LoadPluginsAndDFOs();
            deploy->UpdateDefaultObjectRights();
            deploy->LoadRelationships();
            std::vector<InfoObjectPtr> indexObjects;
            deploy->GetIndexObjects(indexObjects);
        } catch (const ISubsystem::Error&) {
            // A start-up step may end with the host's error; the rest is tested elsewhere.
        }
    }
    deploy->Terminate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kNames[] = {"fuzz_pin.xml", "fuzz_dfo.xml", "fuzz_idx.xml"};
    WriteOnlyFile(kNames[data[0] % 3], data + 1, size - 1);
    RunStartUp();
    return 0;
}
