// Helpers of the plugin registry, root folder, plugin record and plugin loading
// tests: repository objects as the tests arrange them, plugin descriptor texts,
// and a started CDeploy that is terminated with its scope.
#pragma once

#include "deploy.h"
#include "propbag/propids.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plugintest {

constexpr OBJECT_ID kServerObject = 4;
constexpr OBJECT_ID kPluginsFolder = 25;

// An object of the repository with the identity fields the tests care about.
inline CInfoObject Object(OBJECT_ID id, ObjectType type, OBJECT_ID parent, const char* name = "") {
    CInfoObject object;
    object.SetId(id);
    object.SetType(type);
    object.SetParent(parent);
    object.SetName(SWCharString(name));
    object.SetCUID(SGUID::Create());
    return object;
}

// A plugin object (flag bit 7) under a plugin category folder.
inline CInfoObject PluginObject(OBJECT_ID id, ObjectType type, const char* progId, const char* kind, OBJECT_ID parent = 27) {
    CInfoObject plugin = Object(id, type, parent, progId);
    plugin.SetFlag(7, true);
    plugin.SetPropString(PropIds::SI_PLUGIN_KIND, SWCharString(kind));
    return plugin;
}

inline ConstInfoObjectPtr Shared(const CInfoObject& object) { return std::make_shared<const CInfoObject>(object); }

// Writes `values` as an array bag (SI_TOTAL and elements "1".."N").
inline void SetStringArray(CInfoObject& object, PropId id, const std::vector<std::string>& values) {
    CWireObject& array = object.Props().SetPropBag(id);
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(values.size()));
    for (size_t n = 1; n <= values.size(); ++n)
        array.SetPropString(CWireObject::ElementId(static_cast<uint32_t>(n)), SWCharString::FromUtf8(values[n - 1]));
}

inline std::vector<std::string> StringArray(const CInfoObject& object, PropId id) {
    std::vector<std::string> values;
    const CWireObject* array = object.Props().FindBag(id);
    int32_t total = 0;
    if (array == nullptr || !array->GetArrayTotal(total)) return values;
    for (int32_t n = 1; n <= total; ++n) {
        SWCharString value;
        array->GetPropString(CWireObject::ElementId(static_cast<uint32_t>(n)), value);
        values.push_back(value.ToUtf8());
    }
    return values;
}

inline std::string String(const CInfoObject& object, std::u16string_view name) {
    SWCharString value;
    object.Props().GetPropString(name, value);
    return value.ToUtf8();
}

inline std::string String(const CInfoObject& object, PropId id) {
    SWCharString value;
    object.GetPropString(id, value);
    return value.ToUtf8();
}

// The error an operation throws; nothing when it throws none.
inline std::optional<ISubsystem::Error> ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ISubsystem::Error& e) {
        return e;
    }
    return std::nullopt;
}

// ---- descriptor texts ------------------------------------------------------------

inline std::string Prop(const std::string& name, const std::string& type, const std::string& value) {
    return "    <property name=\"" + name + "\" type=\"" + type + "\">" + value + "</property>\n";
}

inline std::string ArrayProp(const std::string& name, const std::vector<std::string>& values) {
    std::string text = "    <propertybag name=\"" + name + "\" type=\"Array\">\n" + Prop("SI_TOTAL", "Long", std::to_string(values.size()));
    for (size_t n = 1; n <= values.size(); ++n) text += Prop(std::to_string(n), "String", values[n - 1]);
    return text + "    </propertybag>\n";
}

// A plugin descriptor: CUID, ProgID (the object's name), kind, category folder
// and further property elements.
struct Pin {
    std::string cuid;
    std::string progId;
    std::string kind;
    OBJECT_ID parent = 27;
    std::string more;

    std::string Xml() const {
        return "<?xml version=\"1.0\"?>\n<plugin version=\"1\">\n  <propertybag name=\"" + progId + "\" type=\"Infoobject\">\n" +
               Prop("SI_CUID", "String", cuid) + Prop("SI_NAME", "String", progId) + Prop("SI_PLUGIN_KIND", "String", kind) +
               Prop("SI_PARENTID", "Long", std::to_string(parent)) + more + "  </propertybag>\n</plugin>\n";
    }
};

// ---- a started deployment subsystem ------------------------------------------------

// Creates and initialises a CDeploy on the test host; terminates it (which
// frees it) at the end of the scope.
class StartedDeploy {
public:
    explicit StartedDeploy(testsupport::TestHost& host) : m_deploy(new CDeploy()) {
        EXPECT_TRUE(m_deploy->Init(&host.Manager()));
    }
    ~StartedDeploy() { m_deploy->Terminate(); }
    StartedDeploy(const StartedDeploy&) = delete;
    StartedDeploy& operator=(const StartedDeploy&) = delete;

    CDeploy* operator->() const { return m_deploy; }
    CDeploy& operator*() const { return *m_deploy; }

private:
    CDeploy* m_deploy;
};

// Folder 25 and the plugin category folders 26 to 30 below it, under the server object.
inline void PutPluginFolders(testsupport::TestHost& host) {
    host.Put(Object(kServerObject, 13, 0, "server"));
    host.Put(Object(kPluginsFolder, 1, kServerObject, "Plugins"));
    for (OBJECT_ID folder = 26; folder <= 30; ++folder) host.Put(Object(folder, 1, kPluginsFolder, "Plugin category"));
}

}  // namespace plugintest
