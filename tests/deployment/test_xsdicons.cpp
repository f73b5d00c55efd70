// XSD schema files and icon files of plugins: change detection against the
// plugin object's time, loading into slot and schema properties with the index,
// every report, and the refusal of file names that lead outside the plugin
// directory.
#include "foundation/filesys.h"
#include "foundation/stringhelper.h"
#include "plugin_test_support.h"
#include "pluginfilepath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace plugintest;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr int64_t kObjectTime = 1'700'000'000'000;  // the plugin object's last-modify time
// HoldsSecret searches for "SECRET", so any copy of this text in a property is detected.
const std::string kSecret = "SECRET outside the plugin directory";

// The plugin directory is a subdirectory of the test host's temporary
// directory, so that files "outside" it are still cleaned up with the fixture.
class PluginFilesTest : public testing::Test, public IPluginLocation {
protected:
    // The secret lies in the host directory, one level above the plugin directory, so
    // "../secret.txt" from the plugin directory reaches it.
    void SetUp() override {
        std::filesystem::create_directories(Dir());
        host.WriteFile("secret.txt", kSecret);
    }
    // The fixture passes itself to PluginHelper as the IPluginLocation, and this supplies the
    // directory that file names are resolved against.
    SWCharString PluginDirectory() override { return SWCharString::FromUtf8(Dir()); }

    std::string Dir() const { return host.PluginDir() + "/plugins"; }
    // By default a file is one minute older than the plugin object, so it does not count as newer.
    std::string Write(const std::string& name, std::string_view content, int64_t time = kObjectTime - 60'000) {
        const std::string path = host.WriteFile("plugins/" + name, content);
        host.SetFileTime("plugins/" + name, time);
        return path;
    }
    // The target is stored as given, so a relative target such as ".." resolves from the link's
    // own directory.
    void Link(const std::string& name, const std::string& target) {
        std::filesystem::create_symlink(target, Dir() + "/" + name);
    }
    std::string SecretPath() const { return host.PluginDir() + "/secret.txt"; }

    // The descriptor file name is the one that the expected reports name.
    CInfoObject Plugin() const {
        CInfoObject plugin = PluginObject(1001, 2001, "Files.Report", "Files");
        plugin.SetPropString(PropIds::SI_PLUGIN_DESCRIPTOR_FILE, SWCharString("files_pin.xml"));
        return plugin;
    }
    static std::vector<SWCharString> Names(const std::vector<std::string>& names) {
        std::vector<SWCharString> out;
        for (const std::string& n : names) out.push_back(SWCharString::FromUtf8(n));
        return out;
    }
    // Returns "<unset>" when the slot's property is absent. Otherwise it decodes the stored text
    // back to bytes so binary content can be compared.
    static std::string IconBytes(const CInfoObject& object, int slot) {
        SWCharString text;
        if (!object.Props().GetPropString(SWCharString("SI_PLUGIN_ICON_" + std::to_string(slot) + "_A"), text)) return "<unset>";
        std::string bytes;
        EXPECT_TRUE(SStringHelper::fromString(text, bytes));
        return bytes;
    }
    // True when any string property, at any depth, holds the secret or its text form.
    static bool HoldsSecret(const CWireObject& bag) {
        const std::string encoded = SStringHelper::toString(kSecret).ToUtf8();
        for (const auto& [id, prop] : bag) {
            if (const auto* text = std::get_if<SWCharString>(&prop.value)) {
                const std::string utf8 = text->ToUtf8();
                if (utf8.find("SECRET") != std::string::npos || utf8.find(encoded) != std::string::npos) return true;
            }
            if (const auto* nested = std::get_if<WireProp::BagPtr>(&prop.value)) {
                if (*nested && HoldsSecret(**nested)) return true;
            }
        }
        return false;
    }

    testsupport::TestHost host;
};

TEST_F(PluginFilesTest, AnyIconNewerComparesEachIconWithTheObjectTime) {
    Write("old.png", "o");
    Write("new.png", "n", kObjectTime + 60'000);
    // This file lies outside the plugin directory and is newer than the object. The
    // "../newer-outside.png" case returns false, so a name leading out is never compared.
    host.WriteFile("newer-outside.png", "x");
    host.SetFileTime("newer-outside.png", kObjectTime + 60'000);

    struct Case {
        std::vector<std::string> names;
        bool newer;
        const char* trace;
    };
    // An empty name or a missing file is traced and skipped, and a newer file later in the list
    // still makes the result true.
    const std::vector<Case> cases = {
        {{"old.png"}, false, nullptr},
        {{"old.png", "new.png"}, true, nullptr},
        {{"", "old.png"}, false, "No filename was provided for slot 1, skipping"},
        {{"missing.png", "new.png"}, true, "File exception examining"},
        {{"../newer-outside.png"}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        host.ClearReports();
        EXPECT_EQ(PluginHelper::AnyIconNewer(*this, Names(c.names), SDateTime(kObjectTime)), c.newer);
        if (c.trace) {
            EXPECT_TRUE(host.HasTrace(c.trace));
        }
    }
}

TEST_F(PluginFilesTest, AnyXsdNewerLooksAtTheVersionedFilesOfTheBase) {
    Write("foo.1.0.xsd", "<a/>");
    Write("foo.2.5.xsd", "<b/>", kObjectTime + 1);
    Write("bar.1.0.xsd", "<c/>", kObjectTime + 60'000);

    // foo.2.5 is 1 ms newer than the object time. It counts at kObjectTime but not at
    // kObjectTime+1, so the comparison is strict. bar's files never count for base "foo".
    EXPECT_TRUE(PluginHelper::AnyXsdNewer(*this, SWCharString("foo"), SDateTime(kObjectTime)));
    EXPECT_FALSE(PluginHelper::AnyXsdNewer(*this, SWCharString("foo"), SDateTime(kObjectTime + 1)));
    EXPECT_FALSE(PluginHelper::AnyXsdNewer(*this, SWCharString("baz"), SDateTime(kObjectTime)));
    EXPECT_FALSE(PluginHelper::AnyXsdNewer(*this, SWCharString(), SDateTime(kObjectTime)));
}

TEST_F(PluginFilesTest, IconsAreLoadedSlotBySlotAndGoneSlotsRemoved) {
    // The explicit length keeps the NUL byte, so the check covers the whole binary file.
    const std::string bytes("\x89PNG\0\x01\xff", 7);
    Write("one.png", bytes);
    std::filesystem::create_directories(Dir() + "/dir.png");
    CInfoObject plugin = Plugin();
    // Slots 1 to 3 start with "old" so that a removed slot shows up as "<unset>".
    for (int slot = 1; slot <= 3; ++slot)
        plugin.Props().SetPropString(SWCharString("SI_PLUGIN_ICON_" + std::to_string(slot) + "_A"), SWCharString("old"));

    // Slot 2 has an empty name, slot 3 is missing and slot 4 is a directory. None of them is set,
    // and the stale values in slots 2 and 3 are removed.
    PluginHelper::ReadIconFiles(*this, plugin, Names({"one.png", "", "missing.png", "dir.png"}), 3);

    EXPECT_EQ(IconBytes(plugin, 1), bytes) << "the whole file, binary bytes included";
    EXPECT_EQ(IconBytes(plugin, 2), "<unset>");
    EXPECT_EQ(IconBytes(plugin, 3), "<unset>");
    EXPECT_EQ(IconBytes(plugin, 4), "<unset>");
    EXPECT_TRUE(host.HasTrace("No filename was provided for slot 2, skipping"));
    EXPECT_TRUE(host.HasAssert("Icon file " + Dir() + "/missing.png for plugin Files.Report is missing or not a file. "
                               "SI_PLUGIN_ICON_3_A will not be set."));
    EXPECT_TRUE(host.HasAssert("Icon file " + Dir() + "/dir.png for plugin Files.Report is missing or not a file."));
    EXPECT_TRUE(host.HasTrace("PluginHelper::ReadIconFiles: Loading " + Dir() + "/one.png into SI_PLUGIN_ICON_1_A"));

    // The icon list shrinks from 3 to 1: slots 2 and 3 go.
    PluginHelper::ReadIconFiles(*this, plugin, Names({"one.png"}), 3);
    EXPECT_EQ(IconBytes(plugin, 1), bytes);
    EXPECT_EQ(IconBytes(plugin, 2), "<unset>");
}

TEST_F(PluginFilesTest, VersionedSchemasAreStoredWithTheirIndex) {
    Write("foo.1.0.xsd", "<schema one/>");
    Write("foo.2.5.xsd", "<schema two/>");
    // "x.1" is not a numeric version, so this file is reported and not loaded.
    Write("foo.x.1.xsd", "<schema bad/>");
    CInfoObject plugin = Plugin();
    plugin.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME_BASE, SWCharString("foo"));
    plugin.Props().SetPropString(u"SI_PLUGIN_XSD_9_9_TEXT", SWCharString("stale"));
    // Stale index content that the rebuilt index must replace.
    SetStringArray(plugin, PropIds::SI_PLUGIN_XSDS, {"stale index"});

    PluginHelper::ReadXsdFiles(*this, plugin);

    EXPECT_EQ(String(plugin, u"SI_PLUGIN_XSD_1_0_TEXT"), "<schema one/>");
    EXPECT_EQ(String(plugin, u"SI_PLUGIN_XSD_2_5_TEXT"), "<schema two/>");
    EXPECT_TRUE(host.HasAssert("foo.x.1.xsd"));

    const CWireObject* index = plugin.Props().FindBag(PropIds::SI_PLUGIN_XSDS);
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->isExistingPropName(PropIds::SI_TOTAL)) << "the old index is replaced, not merged";
    const CWireObject* pairs = index->FindBag(PropIds::SI_XSD_VALUE_PROP);
    ASSERT_TRUE(pairs);
    int32_t total = 0;
    ASSERT_TRUE(pairs->GetArrayTotal(total));
    ASSERT_EQ(total, 2);
    const std::vector<std::tuple<std::string, int32_t, int32_t>> expected = {{"SI_PLUGIN_XSD_1_0_TEXT", 1, 0},
                                                                             {"SI_PLUGIN_XSD_2_5_TEXT", 2, 5}};
    for (int32_t n = 1; n <= total; ++n) {
        // Array elements are numbered from 1, in version order.
        const CWireObject& element = pairs->GetPropBag(CWireObject::ElementId(n));
        SWCharString name, value;
        ASSERT_TRUE(element.GetPropString(PropIds::SI_NAME, name));
        ASSERT_TRUE(element.GetPropString(PropIds::SI_VALUE, value));
        CWireObject version;
        // The value is a URL-encoded bag that holds the major and minor numbers.
        version.LoadURLA(value.ToUtf8());
        // Starting at -1 makes a missing number fail the tuple comparison.
        int32_t major = -1, minor = -1;
        version.GetPropLong(PropIds::SI_XSD_MAJOR, major);
        version.GetPropLong(PropIds::SI_XSD_MINOR, minor);
        EXPECT_EQ(std::make_tuple(name.ToUtf8(), major, minor), expected[n - 1]);
    }
}

TEST_F(PluginFilesTest, SchemaReportsNameTheProblemAndThePinFile) {
    Write("single.xsd", "<single/>");
    struct Case {
        const char* why;
        std::optional<std::string> singleName;
        std::optional<std::string> base;
        std::vector<std::string> reports;
        std::string text;  // SI_PLUGIN_XSD_TEXT afterwards
    };
    // nullopt leaves the property unset, while "" sets it to an empty value, which gets its own
    // report. The missing-file report is matched as two pieces around the exception text.
    const std::vector<Case> cases = {
        {"deprecated single schema", "single.xsd", std::nullopt,
         {"SI_PLUGIN_XSD_FILENAME(single.xsd) is deprecated. Use SI_PLUGIN_XSD_FILENAME_BASE instead and re-version XSDs. "
          "See the pin files and XSDs in Framework/export/iface/[XMLPinfiles|xsd] for some guidance. : Associated pin file "
          "is files_pin.xml"},
         "<single/>"},
        {"missing single schema", "gone.xsd", std::nullopt,
         {"File exception reading XSD file" + Dir() + "/gone.xsd : ", " : Associated pin file is files_pin.xml"},
         ""},
        {"empty single schema name", "", std::nullopt, {"Plugin object has null value for WP_SI_PLUGIN_XSD_FILENAME_N"}, ""},
        {"empty base", std::nullopt, "", {"Plugin object has null value for WP_SI_PLUGIN_XSD_FILENAME_BASE_N"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        host.ClearReports();
        CInfoObject plugin = Plugin();
        if (c.singleName) plugin.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME, SWCharString::FromUtf8(*c.singleName));
        if (c.base) plugin.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME_BASE, SWCharString::FromUtf8(*c.base));
        PluginHelper::ReadXsdFiles(*this, plugin);
        for (const std::string& report : c.reports) EXPECT_TRUE(host.HasAssert(report)) << report;
        EXPECT_EQ(String(plugin, PropIds::SI_PLUGIN_XSD_TEXT), c.text);
    }
}

TEST_F(PluginFilesTest, ResolvePluginFileKeepsNamesInsideThePluginDirectory) {
    Write("inside.png", "i");
    std::filesystem::create_directories(Dir() + "/sub");
    Link("out-link.png", SecretPath());
    Link("in-link.png", Dir() + "/inside.png");
    // up-link points at the plugin directory. "sub/up-link/inside.png" stays inside, but
    // "sub/up-link/../secret.txt" leaves it, because the link is followed before "..".
    Link("sub/up-link", "..");

    struct Case {
        std::string name;
        bool accepted;
    };
    // A name may be missing but must stay inside. "", "." and ".." are refused, as they name the
    // directory itself or its parent.
    const std::vector<Case> cases = {
        {"inside.png", true},
        {"missing.png", true},  // resolved; reading it is reported elsewhere
        {"sub", true},
        {"sub/../inside.png", true},
        {"in-link.png", true},
        {"sub/up-link/inside.png", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../secret.txt", false},
        {"../../etc/passwd", false},
        {"sub/../../secret.txt", false},
        {SecretPath(), false},
        {"/etc/passwd", false},
        {"out-link.png", false},
        {"sub/up-link/../secret.txt", false},
    };
    for (const Case& c : cases) {
        // A refused name must leave the output exactly as it was.
        SWCharString resolved = SWCharString("untouched");
        EXPECT_EQ(ResolvePluginFile(SWCharString::FromUtf8(Dir()), SWCharString::FromUtf8(c.name), resolved), c.accepted)
            << c.name;
        if (!c.accepted) {
            EXPECT_EQ(resolved.ToUtf8(), "untouched") << c.name;
        } else {
            // weakly_canonical allows a missing last component, which is how "missing.png"
            // resolves.
            EXPECT_EQ(resolved.ToUtf8(), std::filesystem::weakly_canonical(Dir() + "/" + c.name).string()) << c.name;
        }
    }
    // Reached through a link to the directory, the names resolve to the real one.
    const std::string linkedDir = Dir() + "-linked";
    // Reached through a linked directory, names resolve to paths under the real plugin directory.
    std::filesystem::create_directory_symlink(Dir(), linkedDir);
    for (const char* name : {"inside.png", "missing.png"}) {
        SWCharString resolved;
        ASSERT_TRUE(ResolvePluginFile(SWCharString::FromUtf8(linkedDir), SWCharString(name), resolved)) << name;
        EXPECT_EQ(resolved.ToUtf8(), std::filesystem::weakly_canonical(Dir() + "/" + name).string()) << name;
    }
    std::filesystem::remove(linkedDir);
    SWCharString resolved;
    // A trailing slash on the directory changes nothing.
    ASSERT_TRUE(ResolvePluginFile(SWCharString::FromUtf8(Dir() + "/"), SWCharString("sub/../inside.png"), resolved));
    EXPECT_EQ(resolved.ToUtf8(), std::filesystem::canonical(Dir() + "/inside.png").string());
}

TEST_F(PluginFilesTest, IconAndSchemaNamesLeadingOutsideAreRefusedAndNothingOutsideIsRead) {
    Write("good.png", "good icon");
    Write("foo.2.0.xsd", "<good/>");
    Link("escape.png", SecretPath());
    // The versioned schema foo.1.0 is a link to the secret. Every case therefore also checks that
    // the versioned loader refuses it, which is the report checked at 732.
    Link("foo.1.0.xsd", SecretPath());

    const std::vector<std::string> refused = {"../../etc/passwd", "../secret.txt", SecretPath(), "escape.png"};
    struct Case {
        std::string name;
        bool asSchema;  // the deprecated single schema instead of an icon
    };
    std::vector<Case> cases;
    // Each refused name is tried both as an icon and as the deprecated single schema.
    for (const std::string& name : refused) {
        cases.push_back({name, false});
        cases.push_back({name, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.asSchema ? " as schema" : " as icon"));
        host.ClearReports();
        CInfoObject plugin = Plugin();
        plugin.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME_BASE, SWCharString("foo"));
        std::vector<std::string> icons = {"good.png"};
        if (c.asSchema)
            plugin.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME, SWCharString::FromUtf8(c.name));
        else
            icons.push_back(c.name);

        PluginHelper::ReadIconFiles(*this, plugin, Names(icons), 0);
        PluginHelper::ReadXsdFiles(*this, plugin);

        // No property at any depth may contain the secret, in raw or encoded form.
        EXPECT_FALSE(HoldsSecret(plugin.Props()));
        EXPECT_EQ(IconBytes(plugin, 1), "good icon") << "the rest of the plugin is loaded";
        EXPECT_EQ(IconBytes(plugin, 2), "<unset>");
        EXPECT_EQ(String(plugin, u"SI_PLUGIN_XSD_2_0_TEXT"), "<good/>");
        EXPECT_FALSE(plugin.Props().isExistingPropName(u"SI_PLUGIN_XSD_1_0_TEXT")) << "a schema link leading out is refused";
        EXPECT_FALSE(plugin.Props().isExistingPropName(PropIds::SI_PLUGIN_XSD_TEXT));
        // Each refused name is reported with the plugin and its descriptor file, while the valid
        // icon and schema around it still load.
        EXPECT_TRUE(host.HasAssert("Plugin Files.Report: file name " + c.name +
                                   " given by descriptor file files_pin.xml is absolute or leads outside the plugin directory"));
        EXPECT_TRUE(host.HasAssert("Plugin Files.Report: file name foo.1.0.xsd given by descriptor file files_pin.xml"));
    }
}

}  // namespace
