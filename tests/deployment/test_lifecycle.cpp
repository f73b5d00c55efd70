// The module's entry point, lifecycle and the two hooks it registers with the
// object subsystem.
#include "deploy.h"
#include "foundation/resources.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

using testsupport::TestHost;

namespace {

// Expected text of the error the filter raises; it is compared whole, trailing newline included,
// so any change to the wording or the line end fails every refused case.
constexpr const char* kInvalidPluginText = "Error: the plugin InfoObject must have a valid objectId, typeId, and name.\n";

// Builds an object with the given id, type and name; every object also gets parent 27, a newly
// created CUID and flag 7 set, so the cases below differ only in the three fields under test
// unless they reset the flag.
InfoObjectPtr PluginObject(OBJECT_ID id, ObjectType type, const char* name) {
    auto object = std::make_shared<CInfoObject>();
    object->SetId(id);
    object->SetType(type);
    object->SetName(name);
    object->SetParent(27);
    object->SetCUID(SGUID::Create());
    object->SetFlag(7, true);
    return object;
}

// Commits through the host's object subsystem and hands back what Commit returns, dropping the
// stored out-parameter; callers compare the result with null.
ConstInfoObjectPtr Commit(TestHost& host, const InfoObjectPtr& object) {
    ConstInfoObjectPtr stored;
    return host.ObjSys().Commit(stored, object);
}

}  // namespace

// The entry point must return an object that also casts to IDeploymentSubsystem, and Terminate on
// it must return true.
TEST(Lifecycle, EntryPointCreatesTheDeploymentSubsystem) {
    ISubsystem* subsystem = GetDeploymentSubsystem();
    ASSERT_NE(subsystem, nullptr);
    EXPECT_NE(dynamic_cast<IDeploymentSubsystem*>(subsystem), nullptr);
    EXPECT_TRUE(subsystem->Terminate());  // frees the object; a leak or double free shows under the sanitizers
}

TEST(Lifecycle, InitWithoutManagerFailsAndInitialisesNothing) {
    // Sampled first so that the check holds whatever state earlier tests in the same process left
    // the resource manager in.
    const bool resourcesBefore = SResManager::IsInitialized();
    auto* deploy = new CDeploy();
    // A null manager makes Init return false rather than throw.
    EXPECT_FALSE(deploy->Init(nullptr));
    EXPECT_EQ(SResManager::IsInitialized(), resourcesBefore);
    // Init failed and Terminate is never called, so the object is deleted directly.
    delete deploy;
}

TEST(Lifecycle, InitWithoutObjectSubsystemRaisesTheProgrammerError) {
    TestHost host;
    // The object subsystem is marked absent, so Init has to throw ISubsystem::Error with exactly
    // this number, category and text instead of returning false.
    host.Raw().SetAbsent(host::SubsystemKind::Object, true);
    auto* deploy = new CDeploy();
    try {
        deploy->Init(&host.Manager());
        // Reached only when Init returns normally, whatever it returned.
        ADD_FAILURE() << "Init went through without an object subsystem";
    } catch (const ISubsystem::Error& error) {
        EXPECT_EQ(error.number(), 42253);
        EXPECT_EQ(error.category(), 9);
        EXPECT_EQ(error.message(), "Programmer error subsystem not available before use");
    }
    // Reached after either the failure report or the caught error, so the object is freed on both
    // paths.
    delete deploy;
}

// The filter refuses plugin objects without id, type or name, and ignores every
// object that is not a plugin object, however incomplete.
struct FilterCase {
    // Becomes the generated test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
    const char* label;
    OBJECT_ID id;
    ObjectType type;
    const char* name;
    // Written to flag 7 in place of the true that PluginObject sets; false gives an object the
    // filter must leave alone.
    bool plugin;
    // True expects a thrown error plus a captured assertion; false expects no throw and no
    // assertion at all.
    bool refused;
};

class PluginFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PluginFilterTest, RefusesOnlyInvalidPluginObjects) {
    const FilterCase& c = GetParam();
    TestHost host;  // captures the assertion report
    InfoObjectPtr object = PluginObject(c.id, c.type, c.name);
    object->SetFlag(7, c.plugin);
    // Used on its own with a null first argument, so the outcome depends only on the object
    // passed.
    CDeploy::PluginFilter filter;
    if (c.refused) {
        try {
            filter.FilterObject(nullptr, object);
            ADD_FAILURE() << "the filter let an invalid plugin object through";
        } catch (const ISubsystem::Error& error) {
            EXPECT_EQ(error.number(), 49849);
            EXPECT_EQ(error.category(), 0);
            EXPECT_EQ(error.message(), kInvalidPluginText);
        }
        // Besides throwing, the filter reports an assertion that the host captures; only part of
        // its message is matched.
        EXPECT_TRUE(host.HasAssert("must have a valid objectId, typeId, and name"));
    } else {
        EXPECT_NO_THROW(filter.FilterObject(nullptr, object));
        EXPECT_TRUE(host.Asserts().empty());
    }
}

// Each refused case leaves exactly one of id, type or name empty; the two Other cases carry the
// same gaps with the flag cleared and must pass, so the flag decides whether the checks run at
// all.
INSTANTIATE_TEST_SUITE_P(Objects, PluginFilterTest,
                         ::testing::Values(FilterCase{"ValidPlugin", 1001, 1001, "A.Plugin", true, false},
                                           FilterCase{"PluginWithoutId", 0, 1001, "A.Plugin", true, true},
                                           FilterCase{"PluginWithoutType", 1001, 0, "A.Plugin", true, true},
                                           FilterCase{"PluginWithoutName", 1001, 1001, "", true, true},
                                           FilterCase{"OtherWithoutName", 1001, 1001, "", false, false},
                                           FilterCase{"OtherWithoutType", 1001, 0, "x", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Lifecycle, TheRegisteredFilterGuardsCommitsUntilTerminate) {
    TestHost host;
    auto* deploy = new CDeploy();
    ASSERT_TRUE(deploy->Init(&host.Manager()));

    // The refusal raised inside the registered filter propagates out of Commit to the caller.
    EXPECT_THROW(Commit(host, PluginObject(1001, 1001, "")), ISubsystem::Error);
    EXPECT_EQ(host.Get(1001), nullptr) << "a refused plugin object must not be stored";
    EXPECT_NE(Commit(host, PluginObject(1002, 1002, "A.Plugin")), nullptr);

    deploy->Terminate();
    // Both hooks are gone: an incomplete plugin object is no longer refused, and
    // no callback reaches the freed subsystem (the sanitizer build would report it).
    EXPECT_NE(Commit(host, PluginObject(1003, 1003, "")), nullptr);
    // Id 1002 is already stored, so this commits an update of an existing object after both hooks
    // are removed.
    EXPECT_NE(Commit(host, PluginObject(1002, 1002, "A.Plugin.Renamed")), nullptr);
}

// Follows the start-up order Init, Init_LoadPluginsAndDFOs, UpdateDefaultObjectRights,
// LoadRelationships; the flag stays false through the first two steps and only LoadRelationships
// sets it.
TEST(Lifecycle, RelationshipsAreLoadedOnlyAfterLoadRelationships) {
    TestHost host;
    auto* deploy = new CDeploy();
    ASSERT_TRUE(deploy->Init(&host.Manager()));
    EXPECT_FALSE(deploy->AreRelationshipsLoaded());
    deploy->Init_LoadPluginsAndDFOs();
    EXPECT_FALSE(deploy->AreRelationshipsLoaded());
    deploy->UpdateDefaultObjectRights();
    deploy->LoadRelationships();
    EXPECT_TRUE(deploy->AreRelationshipsLoaded());
    deploy->Terminate();
}

TEST(Lifecycle, StartUpOnAnEmptyPluginDirectoryCreatesTheBuiltInObjects) {
    TestHost host;
    auto* deploy = new CDeploy();
    ASSERT_TRUE(deploy->Init(&host.Manager()));
    deploy->Init_LoadPluginsAndDFOs();
    deploy->UpdateDefaultObjectRights();
    deploy->LoadRelationships();
    deploy->Terminate();
    // Checked after Terminate, so the objects created during start-up must remain in the host's
    // store.
    for (OBJECT_ID id : {4u, 23u, 25u, 30u, 10u, 11u, 12u, 1u, 2u}) EXPECT_NE(host.Get(id), nullptr) << "object " << id;
    // The streamed message is evaluated only when the expectation fails, that is when Asserts is
    // not empty, so front() never reads an empty list.
    EXPECT_TRUE(host.Asserts().empty()) << host.Asserts().front().message;
}
