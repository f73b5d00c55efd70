// The role objects a new repository starts with.
#include "builtinroles.h"
#include "host.h"
#include "hosttest_objects.h"
#include "memorystore.h"
#include "testhost.h"

#include <gtest/gtest.h>

namespace {

// Seeding an empty store returns the ids of the objects it created. Each expected object is then
// looked up by its CUID and must have the fixed type, parent and owner, a non-empty name, and the
// legacy number stored in SI_VALUE.
TEST(BuiltInRoles, ANewRepositoryGetsTheFourLegacyRolesAsRoleObjects) {
    host::MemoryStore store;
    const std::vector<OBJECT_ID> ids = host::SeedBuiltInRoles(store);
    ASSERT_EQ(ids.size(), 4u);
    const std::pair<const char*, int32_t> expected[] = {
        {"Acagufm667pEuwpfj0zYpaQ", 2}, {"ARyVDaEmPM5BiH1em9k6utc", 3}, {"AeiidL1fVJRMnQDqyKYJjC8", 4}, {"AVog52Tl72ZGvIReeqKndUA", 5}};
    for (const auto& [cuid, legacy] : expected) {
        auto id = store.FindByCuid(SGUID(cuid));
        ASSERT_TRUE(id) << cuid;
        ConstInfoObjectPtr role = store.Get(*id);
        EXPECT_EQ(role->GetType(), 57) << cuid;
        EXPECT_EQ(role->GetParent(), 4u) << cuid;
        EXPECT_EQ(role->GetOwnerId(), 10u) << cuid;
        EXPECT_FALSE(role->GetName().empty()) << cuid;
        EXPECT_GE(role->GetId(), host::FirstFreeObjectId) << "role ids come from the counter, above every fixed id";
        int32_t number = 0;
        EXPECT_TRUE(role->GetPropLong(PropIds::SI_VALUE, number));
        EXPECT_EQ(number, legacy) << cuid;
    }
    // FindByType must return exactly the ids that SeedBuiltInRoles returned. The comparison is
    // between two vectors, so the order of the ids counts as well.
    EXPECT_EQ(store.FindByType(57), ids) << "the custom-role query of the module finds them";
}

// One object already in the store is enough for seeding to do nothing. It returns no ids, and the
// store still holds that single object.
TEST(BuiltInRoles, ARepositoryThatHoldsObjectsIsLeftAsItIs) {
    host::MemoryStore store;
    host::StoreWrite write;
    write.puts.push_back(hosttest::MakeObject(4, 0, "server", 13));
    store.Apply(write);
    EXPECT_TRUE(host::SeedBuiltInRoles(store).empty());
    EXPECT_EQ(store.Size(), 1u);
}

// A TestHost built with default options has no objects of type 57. Setting seedBuiltInRoles makes
// it hold all four.
TEST(BuiltInRoles, TheTestHostSeedsThemOnlyWhenAsked) {
    testsupport::TestHost plain;
    EXPECT_TRUE(plain.Raw().Store().FindByType(57).empty());
    testsupport::HostOptions options;
    options.seedBuiltInRoles = true;
    testsupport::TestHost seeded(options);
    EXPECT_EQ(seeded.Raw().Store().FindByType(57).size(), 4u);
}

}  // namespace
