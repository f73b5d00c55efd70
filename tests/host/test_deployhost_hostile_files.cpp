// Files in the plugin directory that are not regular files (FIFOs) under the
// names of descriptors, entities, DTDs, schemas and icons, and schemas and
// icons that claim to be huge (sparse files): deploy never waits on them and
// never reads them whole. Each is refused with a report naming it, the rest
// deploys, the process ends and the repository is free for the next one.
#include "hosttest_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

void Fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// A file that claims a terabyte (or, where the file system allows less, 64 MiB) and holds nothing.
void Sparse(const fs::path& path) {
    Write(path, "");
    std::error_code error;
    fs::resize_file(path, uint64_t{1} << 40, error);
    if (error) fs::resize_file(path, uint64_t{64} << 20);
}

// A plugin descriptor whose bag gets `extra`, after an optional document type declaration.
std::string Plugin(const std::string& doctype, const std::string& extra) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
           "<plugin version=\"1\">\n"
           "  <propertybag name=\"Hostile.Report\" type=\"Infoobject\">\n"
           "    <property name=\"SI_CUID\" type=\"String\">AHostileReport000000001</property>\n"
           "    <property name=\"SI_NAME\" type=\"String\">Hostile.Report</property>\n"
           "    <property name=\"SI_PLUGIN_KIND\" type=\"String\">HostileReport</property>\n"
           "    <property name=\"SI_PARENTID\" type=\"Long\">27</property>\n" +
           extra +
           "  </propertybag>\n"
           "</plugin>\n";
}

std::string IconList(const std::string& name) {
    return "    <propertybag name=\"SI_PLUGIN_ICON_FILENAMES\" type=\"Array\">\n"
           "      <property name=\"SI_TOTAL\" type=\"Long\">1</property>\n"
           "      <property name=\"1\" type=\"String\">" +
           name + "</property>\n    </propertybag>\n";
}

struct HostileFile {
    const char* name;
    const char* file;                        // the hostile file's name in the directory
    std::string descriptor;                  // the plugin descriptor beside it, if any
    bool pluginDeploys;                      // the plugin itself is still deployed
    const char* why = "not a regular file";  // what the report says
    bool sparse = false;                     // a huge sparse file instead of a FIFO
};

// Plugins that name hostile.1.0.xsd as their schema and hostile.png as their icon.
std::string SchemaPlugin() {
    return Plugin("", "    <property name=\"SI_PLUGIN_XSD_FILENAME_BASE\" type=\"String\">hostile</property>\n");
}
std::string IconPlugin() { return Plugin("", IconList("hostile.png")); }

constexpr const char* kTooLarge = "is larger than the limit of 16777216 bytes";

void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }

class HostileFiles : public testing::TestWithParam<HostileFile> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "deployhost-hostile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        plugins = root / "plugins";
        fs::create_directory(plugins);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    hosttest::RunResult Deploy() const {
        hosttest::RunOptions options;
        options.timeoutSeconds = 60;  // a deploy that waits on the FIFO is killed and fails the test
        options.addressSpaceLimit = long{1} << 30;  // a file read whole, or a parse without bounds, fails the test
        return hosttest::RunDeployhost("deploy --plugins " + hosttest::Quoted(plugins.string()) + " --repo " +
                                           hosttest::Quoted((root / "repository.db").string()) + " --json",
                                       options);
    }

    fs::path root;
    fs::path plugins;
};

TEST_P(HostileFiles, AreRefusedWithAReportNeverWaitedOnNorReadWhole) {
    const HostileFile& c = GetParam();
    if (!c.descriptor.empty()) Write(plugins / "hostile_pin.xml", c.descriptor);
    if (c.sparse) Sparse(plugins / c.file);
    else Fifo(plugins / c.file);

    const hosttest::RunResult first = Deploy();
    ASSERT_EQ(first.signal, 0);
    ASSERT_EQ(first.exitCode, 0) << first.out.substr(0, 2000);
    const json summary = hosttest::ParseOrFail(first);
    std::string reports;
    for (const json& report : summary["assertions"]["reports"]) reports += report.dump() + "\n";
    EXPECT_NE(reports.find(c.file), std::string::npos) << "no report names the file:\n" << reports;
    EXPECT_NE(reports.find(c.why), std::string::npos) << "no report says why:\n" << reports;
    if (c.pluginDeploys) {
        EXPECT_EQ(summary["plugins"]["total"], 1) << first.out;
    }

    // The first process let go of the repository; the next one ends as well.
    const hosttest::RunResult second = Deploy();
    EXPECT_EQ(second.signal, 0);
    EXPECT_EQ(second.exitCode, 0) << second.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    PluginDirectory, HostileFiles,
    testing::Values(
        HostileFile{"Descriptor", "fifo_pin.xml", "", false},
        HostileFile{"DefaultObjectFile", "fifo_dfo.xml", "", false},
        HostileFile{"ExternalEntity", "entity.xml",
                    Plugin("<!DOCTYPE plugin [<!ENTITY text SYSTEM \"entity.xml\">]>\n",
                           "    <property name=\"SI_DESCRIPTION\" type=\"String\">&text;</property>\n"),
                    false},
        HostileFile{"ExternalDtd", "plugin.dtd", Plugin("<!DOCTYPE plugin SYSTEM \"plugin.dtd\">\n", ""), false},
        HostileFile{"Schema", "hostile.1.0.xsd", SchemaPlugin(), true},
        HostileFile{"Icon", "hostile.png", IconPlugin(), true, "is missing or not a file"},
        HostileFile{"HugeSchema", "hostile.1.0.xsd", SchemaPlugin(), true, kTooLarge, true},
        HostileFile{"HugeIcon", "hostile.png", IconPlugin(), true, kTooLarge, true}),
    [](const testing::TestParamInfo<HostileFile>& info) { return std::string(info.param.name); });

// Bags nested as deep as the repository stores are deployed into the SQLite
// file; deeper ones end the parse at the limit and refuse the plugin with a
// report, the same in every repository.
struct Nesting {
    int bags;
    bool accepted;
};

class NestedBags : public HostileFiles {};

std::string NestedPlugin(int bags) {
    std::string open, close;
    for (int i = 0; i < bags; ++i) {
        open += "<propertybag name=\"Lint_Nested\" type=\"Bag\">";
        close += "</propertybag>";
    }
    return Plugin("", "    " + open + "<property name=\"SI_DESCRIPTION\" type=\"String\">deep</property>" + close + "\n");
}

TEST_F(NestedBags, AsDeepAsTheRepositoryStoresAreDeployedDeeperOnesRefused) {
    for (const Nesting& c : {Nesting{250, true}, Nesting{300, false}, Nesting{20000, false}}) {
        SCOPED_TRACE(std::to_string(c.bags) + " bags");
        Write(plugins / "nested_pin.xml", NestedPlugin(c.bags));
        std::error_code ignored;
        fs::remove(root / "repository.db", ignored);
        const hosttest::RunResult result = Deploy();
        ASSERT_EQ(result.signal, 0);
        ASSERT_EQ(result.exitCode, 0) << result.out.substr(0, 2000);
        const json summary = hosttest::ParseOrFail(result);
        EXPECT_EQ(summary["plugins"]["total"], c.accepted ? 1 : 0) << result.out.substr(0, 2000);
        const std::string reports = summary["assertions"]["reports"].dump();
        EXPECT_EQ(reports.find("nested deeper than 256 levels") != std::string::npos, !c.accepted) << reports.substr(0, 2000);
    }
}

// Descriptors that ask for more than a parse may take: the plugin is refused
// with a report naming the limit, and deploy goes on, within 1 GiB.
class OversizedDescriptors : public HostileFiles {};

std::string Times(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

TEST_F(OversizedDescriptors, AreRefusedWithAReportNamingTheLimit) {
    const std::string bigEntity = "<!DOCTYPE plugin [<!ENTITY big \"" + std::string(100000, 'e') + "\">]>\n";
    struct Case {
        const char* what;
        std::string descriptor;
        const char* limit;
    };
    const Case cases[] = {
        {"an attribute of a thousand entity references",
         Plugin(bigEntity, "    <property name=\"" + Times("&big;", 1000) + "\" type=\"String\">x</property>\n"),
         "needs more than 256 MiB of memory"},
        {"text of a hundred entity references",
         Plugin(bigEntity, "    <property name=\"SI_DESCRIPTION\" type=\"String\">" + Times("&big;", 100) + "</property>\n"),
         "Entity references expand to more than 1048576 characters"},
        {"a property name of 100,000 characters",
         Plugin("", "    <property name=\"" + std::string(100000, 'n') + "\" type=\"String\">x</property>\n"),
         "has 100000 characters, more than 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(plugins / "hostile_pin.xml", c.descriptor);
        const hosttest::RunResult result = Deploy();
        ASSERT_EQ(result.signal, 0);
        ASSERT_EQ(result.exitCode, 0) << result.out.substr(0, 2000);
        const json summary = hosttest::ParseOrFail(result);
        EXPECT_EQ(summary["plugins"]["total"], 0);
        const std::string reports = summary["assertions"]["reports"].dump();
        EXPECT_NE(reports.find("hostile_pin.xml"), std::string::npos) << reports.substr(0, 2000);
        EXPECT_NE(reports.find(c.limit), std::string::npos) << reports.substr(0, 2000);
    }
}

}  // namespace
