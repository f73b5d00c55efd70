// The type counter of both stores: only plugin objects (flag bit 7) define
// types, so only they keep the counter above their type, in memory and in a
// repository file that is opened again. An ordinary object may name any type
// (one that no plugin defines, the last free number included) without using up
// the numbers left for new plugins.
#include "hosttest_objects.h"
#include "hosttest_process.h"
#include "hosttest_tempdir.h"
#include "memorystore.h"
#include "sqlitestore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using host::StoreError;
using host::StoreWrite;
using nlohmann::json;

struct StoredType {
    ObjectType type;
    bool plugin;
};

struct CounterCase {
    const char* what;
    std::vector<StoredType> objects;
    std::optional<ObjectType> next;  // the next type handed out; none: the numbers are used up
};

const CounterCase kCounterCases[] = {
    {"an ordinary object of the last free type", {{0xFFFD, false}}, host::FirstFreeObjectType},
    {"an ordinary object of a type no plugin defines", {{3000, false}}, host::FirstFreeObjectType},
    {"ordinary objects around a plugin", {{0xFFFD, false}, {1500, true}, {2000, false}}, 1501},
    {"a plugin of a type of its own", {{3000, true}}, 3001},
    {"a plugin of the last free type", {{0xFFFD, true}}, std::nullopt},
    {"a plugin of a fixed type below the free ones", {{19, true}}, host::FirstFreeObjectType},
};

StoreWrite WriteOf(const std::vector<StoredType>& objects) {
    StoreWrite write;
    OBJECT_ID id = 5000;
    for (const StoredType& stored : objects) {
        const std::string name = "object " + std::to_string(id);
        auto object = stored.plugin ? hosttest::MakePlugin(id, stored.type, name.c_str())
                                    : hosttest::MakeObject(id, 4, name.c_str(), stored.type);
        write.puts.push_back(object);
        ++id;
    }
    return write;
}

void ExpectNextType(host::ObjectStore& store, const CounterCase& c, const char* when) {
    SCOPED_TRACE(std::string(c.what) + ", " + when);
    if (c.next) {
        EXPECT_EQ(store.AllocateObjectType(), *c.next);
    } else {
        EXPECT_THROW(store.AllocateObjectType(), StoreError);
    }
}

TEST(TypeCounter, OnlyPluginObjectsRaiseItInMemory) {
    for (const CounterCase& c : kCounterCases) {
        host::MemoryStore store;
        store.Apply(WriteOf(c.objects));
        ExpectNextType(store, c, "in memory");
    }
}

TEST(TypeCounter, OnlyPluginObjectsRaiseItInARepositoryFileAlsoAfterReopening) {
    for (const CounterCase& c : kCounterCases) {
        hosttest::TempDir dir;
        const std::string path = dir / "repo.db";
        {
            auto store = host::SqliteStore::Open(path, host::SqliteStore::Access::ReadWrite);
            store->Apply(WriteOf(c.objects));
        }
        auto reopened = host::SqliteStore::Open(path, host::SqliteStore::Access::ReadWrite);
        ExpectNextType(*reopened, c, "after reopening the file");
        // A plugin stored and then deleted keeps its number from coming again.
        if (!c.next)
            continue;
        StoreWrite remove;
        for (const auto& object : WriteOf(c.objects).puts)
            remove.deletes.push_back(object->GetId());
        reopened->Apply(remove);
        reopened.reset();
        auto afterDelete = host::SqliteStore::Open(path, host::SqliteStore::Access::ReadWrite);
        ExpectNextType(*afterDelete, c, "after deleting the objects and reopening");
    }
}

// A default-object file that names a type no plugin defines, beside a new
// plugin that needs a type from the repository: the plugin still gets one, at
// the first start and at a second start on the same file.
TEST(TypeCounter, ADefaultObjectOfAnUndefinedTypeLeavesNumbersForNewPlugins) {
    ASSERT_TRUE(std::filesystem::exists(hosttest::DeployhostPath())) << "build the deployhost target first";
    hosttest::TempDir dir;
    const std::string plugins = dir / "plugins";
    std::filesystem::create_directories(plugins);
    hosttest::WriteBytes(plugins + "/stray_dfo.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<plugin version="1">
  <propertybag name="Stray" type="Infoobject">
    <property name="SI_CUID" type="String">AQcount0000000000000001</property>
    <property name="SI_NAME" type="String">Stray</property>
    <property name="SI_OBTYPE" type="Long">65533</property>
    <property name="SI_PARENTID" type="Long">48</property>
  </propertybag>
</plugin>
)");
    const std::string pluginFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<plugin version="1">
  <propertybag name="Counter.Report%N" type="Infoobject">
    <property name="SI_CUID" type="String">AQcount000000000000010%N</property>
    <property name="SI_NAME" type="String">Counter.Report%N</property>
    <property name="SI_PARENTID" type="Long">27</property>
    <property name="SI_PLUGIN_KIND" type="String">Report%N</property>
  </propertybag>
</plugin>
)";
    auto writePlugin = [&](char n) {
        std::string text = pluginFile;
        for (size_t at; (at = text.find("%N")) != std::string::npos;)
            text.replace(at, 2, std::string(1, n));
        hosttest::WriteBytes(plugins + "/report" + n + "_pin.xml", text);
    };
    const std::string repo = dir / "repo.db";
    auto pluginTypes = [&] {
        hosttest::RunResult dump = hosttest::RunDeployhost("dump --repo " + hosttest::Quoted(repo) + " --json");
        EXPECT_EQ(dump.exitCode, 0);
        std::map<std::string, int> types;
        const json answer = hosttest::ParseOrFail(dump);
        for (const json& object : answer["objects"]) {
            const std::string name = object["name"].get<std::string>();
            if (name.starts_with("Counter.Report"))
                types[name] = object["type"].get<int>();
        }
        return types;
    };
    for (char n : {'1', '2'}) {
        SCOPED_TRACE(std::string("start ") + n);
        writePlugin(n);
        hosttest::RunResult run = hosttest::RunDeployhost(
            "deploy --plugins " + hosttest::Quoted(plugins) + " --repo " + hosttest::Quoted(repo) + " --json");
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 2000);
        EXPECT_EQ(hosttest::ParseOrFail(run)["plugins"]["new"], 1) << run.out.substr(0, 2000);
        const std::map<std::string, int> types = pluginTypes();
        const std::string name = std::string("Counter.Report") + n;
        ASSERT_TRUE(types.count(name)) << "the new plugin " << name << " was not stored";
        EXPECT_GE(types.at(name), int{host::FirstFreeObjectType});
        EXPECT_LE(types.at(name), int{host::FirstFreeObjectType} + 1);
    }
    const std::map<std::string, int> types = pluginTypes();
    EXPECT_NE(types.at("Counter.Report1"), types.at("Counter.Report2"));
}

}  // namespace
