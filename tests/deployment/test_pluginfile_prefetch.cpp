// XSD and icon files read ahead on a helper thread while plugins are created:
// the loader gets exactly the bytes of the file it resolved, or reads the file
// itself, and creating plugins with the read-ahead gives what creating them
// without it gives.
#include "foundation/filesys.h"
#include "host.h"
#include "pluginfileprefetch.h"
#include "plugin_test_support.h"
#include "xml_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace plugintest;

namespace {

// Waits until the helper is done with `files` files (it never gets further
// than the list, so a short wait means a fault, not a slow machine).
void WaitForHelper(CPluginFilePrefetch& prefetch, size_t files) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (prefetch.FilesDone() < files && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(prefetch.FilesDone(), files);
}

class PluginFilePrefetchConcurrency : public testing::Test {
protected:
    SWCharString Dir() const { return SWCharString::FromUtf8(dir.Path().string()); }
    SWCharString Resolved(const std::string& name) const { return SWCharString::FromUtf8((dir.Path() / name).string()); }

    xmltest::TempDir dir;
};

TEST_F(PluginFilePrefetchConcurrency, GivesTheBytesOfEachResolvedFileOnceInListOrder) {
    const std::string schema("<schema/>\0\xFF", 11);
    dir.Write("a.1.0.xsd", schema);
    dir.Write("b.png", "icon");
    dir.Write("c.png", "other icon");
    std::filesystem::create_directory(dir.Path() / "folder.png");
    CPluginFilePrefetch prefetch(Dir(), {u"a.1.0.xsd", u"b.png", u"missing.png", u"../outside.png", u"folder.png",
                                         u"c.png", u"a.1.0.xsd"});
    WaitForHelper(prefetch, 7);

    struct Step {
        const char16_t* name;
        SWCharString resolved;
        bool taken;
        std::string bytes;
    };
    const Step steps[] = {
        {u"a.1.0.xsd", Resolved("a.1.0.xsd"), true, schema},
        {u"b.png", Resolved("c.png"), false, ""},  // the loader resolved the name to another file
        {u"missing.png", Resolved("missing.png"), false, ""},
        {u"../outside.png", Resolved("../outside.png"), false, ""},
        {u"folder.png", Resolved("folder.png"), false, ""},
        {u"c.png", Resolved("c.png"), true, "other icon"},
        {u"a.1.0.xsd", Resolved("a.1.0.xsd"), true, schema},  // listed twice: read twice
        {u"a.1.0.xsd", Resolved("a.1.0.xsd"), false, ""},     // and no more
    };
    for (const Step& step : steps) {
        std::string bytes;
        EXPECT_EQ(prefetch.Take(step.name, step.resolved, bytes), step.taken) << ToUtf8(step.name);
        EXPECT_EQ(bytes, step.bytes) << ToUtf8(step.name);
    }
}

TEST_F(PluginFilePrefetchConcurrency, FilesTheLoaderWentPastAreDroppedAndABudgetHoldsTheHelperBack) {
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) dir.Write(name, std::string(100, name[0]));
    // One byte of budget: the helper stops after each file until it is taken or passed.
    CPluginFilePrefetch prefetch(Dir(), {u"1.png", u"2.png", u"3.png", u"4.png"}, 1);
    WaitForHelper(prefetch, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(prefetch.FilesDone(), 1u) << "the helper read past its budget";

    std::string bytes;
    EXPECT_TRUE(prefetch.Take(u"1.png", Resolved("1.png"), bytes));
    EXPECT_EQ(bytes, std::string(100, '1'));
    WaitForHelper(prefetch, 2);
    // The loader skips 2.png (its plugin failed, say) and asks for 3.png, which
    // the helper has not read: the loader reads it itself, and 2.png is dropped.
    bytes.clear();
    EXPECT_FALSE(prefetch.Take(u"3.png", Resolved("3.png"), bytes));
    EXPECT_TRUE(bytes.empty());
    WaitForHelper(prefetch, 3);
    EXPECT_TRUE(prefetch.Take(u"4.png", Resolved("4.png"), bytes));
    EXPECT_EQ(bytes, std::string(100, '4'));
    std::string ignored;
    EXPECT_FALSE(prefetch.Take(u"2.png", Resolved("2.png"), ignored)) << "a file the loader went past is gone";
}

// ---- creating plugins ------------------------------------------------------------------------

const std::string kPlugins[][2] = {
    {"AQc3Y0p9LmEWz0nd5NoJ2Xk", "Prefetch.Alpha"}, {"AZt4Qm1Ndd8Yk2SLzGQ7aXs", "Prefetch.Beta"},
    {"AYyW2Vn_1Ah7cBbh0qgwe3M", "Prefetch.Gamma"}, {"AaE5sPfRi8W3Yh.oq9PlKzU", "Prefetch.Delta"},
};

// What a first start made of the plugins, and what it reported.
struct Loaded {
    std::map<std::string, std::string> plugins;  // ProgID -> properties as text
    std::vector<std::string> asserts;
    size_t pluginObjects = 0;
};

Loaded LoadPlugins(bool readAhead) {
    testsupport::TestHost host;
    PutPluginFolders(host);
    host.WriteFile("alpha.1.0.xsd", "\xEF\xBB\xBF<schema version='1.0'/>");
    host.WriteFile("alpha.2.1.xsd", "<schema version='2.1'/>");
    host.WriteFile("shared.png", std::string("\x89PNG\0\x01", 6));
    host.WriteFile("alpha.png", "alpha icon");
    host.WriteFile("single.xsd", "<schema single='yes'/>");
    host.WriteFile("dir.png/inside", "not an icon");
    const std::string extras[] = {
        Prop("SI_PLUGIN_XSD_FILENAME_BASE", "String", "alpha") + ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"alpha.png", "shared.png"}),
        Prop("SI_PLUGIN_XSD_FILENAME", "String", "single.xsd") + ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"shared.png"}),
        Prop("SI_PLUGIN_XSD_FILENAME_BASE", "String", "nothing") +
            ArrayProp("SI_PLUGIN_ICON_FILENAMES", {"missing.png", "../outside.png", "dir.png", "shared.png"}),
        Prop("SI_PLUGIN_XSD_FILENAME", "String", "/etc/hostname"),
    };
    // Plugins without files first, so that the helper is ahead when the loader
    // comes to the files (with the helper behind, the loader reads them itself).
    for (int i = 0; i < 12; ++i) {
        char cuid[24];
        std::snprintf(cuid, sizeof cuid, "AF%021d", i);
        const std::string progId = "Prefetch.Filler" + std::to_string(i);
        host.WriteFile("f" + std::to_string(10 + i) + "_pin.xml", Pin{cuid, progId, "Filler" + std::to_string(i), 27, ""}.Xml());
    }
    for (size_t i = 0; i < std::size(kPlugins); ++i) {
        const std::string& progId = kPlugins[i][1];
        host.WriteFile("p" + std::to_string(i) + "_pin.xml",
                       Pin{kPlugins[i][0], progId, progId.substr(9), 27,
                           Prop("SI_PLUGIN_DESCRIPTOR_FILE", "String", "p" + std::to_string(i) + "_pin.xml") + extras[i]}
                           .Xml());
    }
    StartedDeploy deploy(host);
    deploy->Helper().SetReadAhead(readAhead ? 2 : 1, 0);
    deploy->LoadPluginInfo();

    Loaded loaded;
    for (OBJECT_ID id : host.Raw().Store().AllIds()) {
        ConstInfoObjectPtr object = host.Get(id);
        if (!object || !object->IsPluginObject()) continue;
        ++loaded.pluginObjects;
        loaded.plugins[object->GetName().ToUtf8()] = object->Props().MakeURLA(0, 0);
    }
    for (const AssertRecord& record : host.Asserts()) {
        std::string text = record.condition + " | " + record.message;
        // Each host has a directory of its own.
        for (size_t at; (at = text.find(host.PluginDir())) != std::string::npos;) text.replace(at, host.PluginDir().size(), "<plugins>");
        loaded.asserts.push_back(text);
    }
    return loaded;
}

TEST(PluginFilePrefetchConcurrentStartup, CreatingPluginsWithTheirFilesReadAheadGivesWhatReadingThemGives) {
    const Loaded plain = LoadPlugins(false);
    ASSERT_EQ(plain.pluginObjects, std::size(kPlugins) + 12);
    ASSERT_FALSE(plain.asserts.empty()) << "the missing, outside and folder icons are reported";
    for (int run = 0; run < 3; ++run) {
        const Loaded ahead = LoadPlugins(true);
        EXPECT_EQ(ahead.plugins, plain.plugins) << "run " << run;
        EXPECT_EQ(ahead.asserts, plain.asserts) << "run " << run;
    }
}

}  // namespace
