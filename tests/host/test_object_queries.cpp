// Lookups of the host's object subsystem: queries, CUID translation,
// descendants and deletion.
#include "hosttest_objects.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

namespace {

using hosttest::MakeObject;

// The three CUID texts are only compared, never taken apart. SetUp gives CuidA to object 26 and
// CuidB to 1003. No object gets CuidUnknown, so queries with it must find nothing without being
// refused as malformed.
constexpr const char* CuidA = "AWiHvq39Xe9FtwJZUWJ31h0";
constexpr const char* CuidB = "AS3BN0tYDc5DtiS5dx5ehNg";
constexpr const char* CuidUnknown = "AcgOFGfhCzJEg.VjnPaidmI";

// A small tree, stored in an order that differs from the id order:
//   25 ─┬─ 27 ── 1010 ── 1011
//       └─ 26 ── 1003
//   4 ── 1020 ("Report", type 57), 1021 ("report", type 57)
class ObjectQueries : public ::testing::Test {
protected:
    void SetUp() override {
        // Objects are put before their parents: 27 before 25, and 1011 before 1010. The store
        // therefore has to accept an object whose parent is not stored yet, and each query has to
        // give the same answer whatever the order of the puts.
        for (const auto& object : {MakeObject(27, 25, "Content plugins"), MakeObject(25, 4, "Plugins"),
                                   MakeObject(26, 25, "Auth plugins", 1, CuidA), MakeObject(1011, 1010, "leaf"),
                                   MakeObject(1010, 27, "middle"), MakeObject(1003, 26, "auth", 1, CuidB),
                                   MakeObject(1021, 4, "report", 57), MakeObject(1020, 4, "Report", 57)})
            host.Put(*object);
    }
    // The result is a vector, so the order of the ids is part of every expectation below.
    std::vector<OBJECT_ID> Ids(QueryArgs args) { return host.ObjSys().QueryIds(args); }

    // Each test gets its own TestHost from the fixture, so what one test writes is not seen by
    // another.
    testsupport::TestHost host;
};

TEST_F(ObjectQueries, AnswerTheQueryFormsTheModuleUses) {
    struct Case {
        const char* what;
        QueryArgs args;
        std::vector<OBJECT_ID> expected;
    };
    // Every expected list is in ascending id order even where the puts were not (27 before 26,
    // 1021 before 1020), so queries return ids sorted. Name matching is case-sensitive: "Report"
    // finds 1020 but not 1021 "report", and "REPORT" finds nothing. ChildrenOf answers the same
    // with and without the trailing `1, 0`.
    const Case cases[] = {
        {"containers under 25, by id", {QueryFields::ChildrenOf, 2, int64_t{25}}, {26, 27}},
        {"objects under one container", {QueryFields::ChildrenOf, 2, int64_t{27}, 1, 0}, {1010}},
        {"nothing under a leaf", {QueryFields::ChildrenOf, 2, int64_t{1011}, 1, 0}, {}},
        {"by CUID", {QueryFields::ByCuid, 2, SWCharString(CuidB), 1}, {1003}},
        {"by unknown CUID", {QueryFields::ByCuid, 2, SWCharString(CuidUnknown), 1}, {}},
        {"by name, exact case", {QueryFields::ByName, 2, SWCharString("Report"), 1}, {1020}},
        {"by name, other case", {QueryFields::ByName, 2, SWCharString("REPORT"), 1}, {}},
        {"by type", {QueryFields::ByType, 2, int64_t{57}}, {1020, 1021}},
    };
    // All cases share one EXPECT_EQ, so the streamed `what` is what tells which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(Ids(c.args), c.expected) << c.what;

    auto objects = host.ObjSys().QueryObjects({QueryFields::ByType, 2, int64_t{57}});
    ASSERT_EQ(objects.size(), 2u);
    // objects[0] is object 1020 because QueryObjects orders its result by id, as QueryIds does.
    // Its result is compared with what Get returns for the same id.
    EXPECT_EQ(objects[0], host.Get(1020)) << "the stored snapshots are handed out";
}

// An object written again is found by the parent, name, type and CUID it has
// now, and no longer by those it had.
TEST_F(ObjectQueries, AnObjectWrittenAgainIsFoundByItsNewKeysOnly) {
    struct Case {
        const char* what;
        OBJECT_ID parent;
        const char* name;
        ObjectType type;
        const char* cuid;
    };
    // Each case changes one key against the first write (parent 26, name "auth", type 1, CuidB).
    // The first case changes only a property, and every index must still find 1003 under its
    // unchanged keys.
    const Case cases[] = {
        {"a property only", 26, "auth", 1, CuidB},
        {"another parent", 27, "auth", 1, CuidB},
        {"another name", 26, "AUTH", 1, CuidB},
        {"another type", 26, "auth", 57, CuidB},
        {"another CUID", 26, "auth", 1, CuidUnknown},
        {"no CUID", 26, "auth", 1, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh host for each case keeps index entries left by one case's rewrite from being
        // seen by the next.
        testsupport::TestHost fresh;
        fresh.Put(*MakeObject(1003, 26, "auth", 1, CuidB));
        auto rewritten = MakeObject(1003, c.parent, c.name, c.type, c.cuid);
        // The description marks the second snapshot, so the last check can tell it from the first.
        rewritten->Props().SetPropString(PropIds::SI_DESCRIPTION, u"written again");
        fresh.Put(*rewritten);

        auto ids = [&](QueryArgs args) { return fresh.ObjSys().QueryIds(args); };
        // found(true) is the one-element result for 1003 and found(false) the empty one. Each loop
        // below probes both the old and the new value of one key. A stale entry under the old
        // value fails as clearly as a missing entry under the new one.
        auto found = [](bool yes) { return yes ? std::vector<OBJECT_ID>{1003} : std::vector<OBJECT_ID>{}; };
        for (OBJECT_ID parent : {OBJECT_ID{26}, OBJECT_ID{27}})
            EXPECT_EQ(ids({QueryFields::ChildrenOf, 2, int64_t{parent}}), found(parent == c.parent)) << c.what << ", parent " << parent;
        for (const char* name : {"auth", "AUTH"})
            EXPECT_EQ(ids({QueryFields::ByName, 2, SWCharString(name), 1}), found(std::string(name) == c.name)) << c.what << ", " << name;
        for (ObjectType type : {ObjectType{1}, ObjectType{57}})
            EXPECT_EQ(ids({QueryFields::ByType, 2, int64_t{type}}), found(type == c.type)) << c.what << ", type " << type;
        // In the "no CUID" case c.cuid is null. The && stops before a string is built from it, and
        // neither probe expects a match.
        for (const char* cuid : {CuidB, CuidUnknown})
            EXPECT_EQ(ids({QueryFields::ByCuid, 2, SWCharString(cuid), 1}), found(c.cuid && std::string(cuid) == c.cuid))
                << c.what << ", " << cuid;
        ASSERT_TRUE(fresh.Get(1003));
        EXPECT_TRUE(fresh.Get(1003)->Props().isStringProp(PropIds::SI_DESCRIPTION)) << c.what << ": the new snapshot is stored";
    }
}

// Only the CUID case checks the error's number and arguments. The arguments carry the rejected
// text unchanged, so the message can quote it.
TEST_F(ObjectQueries, RefusesMalformedQueries) {
    try {
        Ids({QueryFields::ByCuid, 2, SWCharString("not a cuid"), 1});
        FAIL() << "an invalid CUID text was accepted";
    } catch (const ISubsystem::Error& e) {
        EXPECT_EQ(e.number(), ErrorNumbers::InvalidCuid);
        EXPECT_EQ(e.args(), std::vector<std::string>{"not a cuid"});
    }
    // Each value is checked against the type its field expects: ChildrenOf needs an integer and
    // ByName a text. Field 99 is not one of the QueryFields values used here.
    EXPECT_THROW(Ids({QueryFields::ChildrenOf, 2, SWCharString("25")}), ISubsystem::Error) << "a text where a number belongs";
    EXPECT_THROW(Ids({QueryFields::ByName, 2, int64_t{5}}), ISubsystem::Error) << "a number where a text belongs";
    EXPECT_THROW(Ids({99, 2, int64_t{1}}), ISubsystem::Error) << "an unknown field";
}

// The map holds only CUIDs that resolve. CuidUnknown is left out rather than mapped to some id,
// and an empty input gives an empty map.
TEST_F(ObjectQueries, TranslatesOnlyTheCuidsOfExistingObjects) {
    std::map<SGUID, OBJECT_ID> expected{{SGUID(CuidA), 26}, {SGUID(CuidB), 1003}};
    EXPECT_EQ(host.ObjSys().TranslateCUIDs({SGUID(CuidA), SGUID(CuidB), SGUID(CuidUnknown)}), expected);
    EXPECT_TRUE(host.ObjSys().TranslateCUIDs({}).empty());
}

TEST_F(ObjectQueries, CollectsTheObjectAndEverythingBelowIt) {
    // The set includes the starting object itself. It leaves out 25's parent 4 and 4's other
    // children 1020 and 1021, so the walk only goes downward.
    EXPECT_EQ(host.ObjSys().CollectDescendants(25), (std::set<OBJECT_ID>{25, 26, 27, 1003, 1010, 1011}));
    EXPECT_EQ(host.ObjSys().CollectDescendants(1011), (std::set<OBJECT_ID>{1011}));
    // An id that no object has gives an empty set, not a set holding that id.
    EXPECT_TRUE(host.ObjSys().CollectDescendants(4711).empty());
}

TEST_F(ObjectQueries, DescendantWalkEndsOnAParentCycle) {
    // 2001 and 2002 are each other's parent: a damaged repository must not hang the walk.
    host.Put(*MakeObject(2001, 2002, "a"));
    // The second put closes the loop: each object is now the other's parent. Like SetUp, this
    // relies on Put accepting an object whose parent is not stored yet.
    host.Put(*MakeObject(2002, 2001, "b"));
    // The call returns, and the expected set holds each id once, so the walk does not follow ids
    // it has already collected.
    EXPECT_EQ(host.ObjSys().CollectDescendants(2001), (std::set<OBJECT_ID>{2001, 2002}));
}

TEST_F(ObjectQueries, DeletesObjectsWithTheirAccessListsAndFreesTheirCuids) {
    auto context = host.SecuritySys().GetSecurityContext();
    // Object 1003 gets one right and one role so that the deletion below has access-list and role
    // rows to remove. A right reaches the store only through Apply.
    host.SecuritySys().SetRight(*context, 1003, 3, 1, 1, 0xFFFE, true);
    host.SecuritySys().Apply(*context);
    host.SecuritySys().SetRole(2, 1003, 4711);

    std::string errorInfo;
    // CollectDescendants(26) is {26, 1003}, so a parent is deleted together with its subtree.
    // errorInfo is streamed only to explain a failure.
    ASSERT_TRUE(host.ObjSys().DeleteObjects(host.ObjSys().CollectDescendants(26), errorInfo)) << errorInfo;
    EXPECT_FALSE(host.Get(26));
    EXPECT_FALSE(host.Get(1003));
    EXPECT_TRUE(host.Acl(1003).empty());
    EXPECT_TRUE(host.Roles(1003).empty());
    // 25 now has only 27 as a child, so the deletion also removed the child-index entry of 26.
    EXPECT_EQ(Ids({QueryFields::ChildrenOf, 2, int64_t{25}}), std::vector<OBJECT_ID>{27});
    EXPECT_TRUE(host.ObjSys().TranslateCUIDs({SGUID(CuidA)}).empty());

    // The CUID of a deleted object may be taken by a new one.
    ConstInfoObjectPtr out;
    // Deleting 26 released CuidA. Committing the new object 1030 with the same CUID therefore does
    // not throw.
    EXPECT_NO_THROW(host.ObjSys().Commit(out, MakeObject(1030, 4, "successor", 1, CuidA)));
}

TEST_F(ObjectQueries, RefusesADeletionThatWouldLoseOrOrphanObjects) {
    std::string errorInfo;
    // The set mixes the existing 1011 with the unknown 4711. The call fails, names 4711, and 1011
    // is still there, so no id is removed until all have been checked.
    EXPECT_FALSE(host.ObjSys().DeleteObjects({1011, 4711}, errorInfo));
    EXPECT_NE(errorInfo.find("4711"), std::string::npos) << errorInfo;
    EXPECT_TRUE(host.Get(1011)) << "nothing is deleted when one id is unknown";

    errorInfo.clear();
    // Deleting 1010 without its child 1011 would leave 1011 with a parent that no longer exists.
    // The refusal names the child, and 1010 stays.
    EXPECT_FALSE(host.ObjSys().DeleteObjects({1010}, errorInfo)) << "1011 would be left without its parent";
    EXPECT_NE(errorInfo.find("1011"), std::string::npos) << errorInfo;
    EXPECT_TRUE(host.Get(1010));
}

}  // namespace
