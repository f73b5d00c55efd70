// The host's security subsystem: rights collected in a context, written onto
// the objects' access lists, roles, and the access-list flag.
#include "hosttest_objects.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

namespace {

using hosttest::MakeObject;

class Security : public ::testing::Test {
protected:
    void SetUp() override {
        ConstInfoObjectPtr out;
        // Both objects are committed through ObjSys, and the first test expects them at version 1.
        host.ObjSys().Commit(out, MakeObject(1001, 4, "Report"));
        host.ObjSys().Commit(out, MakeObject(1002, 4, "Folder"));
    }
    ISecuritySubsystem& security() { return host.SecuritySys(); }

    testsupport::TestHost host;
};

TEST_F(Security, ApplyWritesTheRightsAndMarksTheObjectsWithoutNewVersions) {
    auto context = security().GetSecurityContext();
    // The arguments after the object id are right, principal, scope, appliesTo and value, as the
    // AclEntry fields checked below show (principal 1, right 3, value true).
    security().SetRight(*context, 1001, 3, 1, 1, 0xFFFE, true);
    security().SetRight(*context, 1001, 22, 2, 2, 19, false);
    LongRightSpec limit;
    limit.m_rightId = 5;
    limit.m_value = 100;
    // The spec sets no object type, and the stored long right reads AnyObjectType for appliesTo.
    security().SetLongRight(*context, 1002, limit, 2);

    // Rights wait in the context. Before Apply, neither the access list of 1001 nor its HasAcl
    // flag changes.
    EXPECT_TRUE(host.Acl(1001).empty()) << "nothing is written before Apply";
    EXPECT_FALSE(host.Get(1001)->GetFlags() & ObjectFlags::HasAcl);

    security().Apply(*context);
    auto acl = host.Acl(1001);
    // acl[0] is the right set first and acl[1] the second.
    ASSERT_EQ(acl.size(), 2u);
    EXPECT_EQ(acl[0].principal, 1u);
    EXPECT_EQ(acl[0].right, 3u);
    EXPECT_TRUE(acl[0].value);
    EXPECT_EQ(acl[1].principal, 2u);
    EXPECT_EQ(acl[1].scope, 2u);
    EXPECT_EQ(acl[1].appliesTo, 19);
    EXPECT_FALSE(acl[1].value);
    auto limits = host.LongRights(1002);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].value, 100);
    EXPECT_EQ(limits[0].appliesTo, AnyObjectType);

    for (OBJECT_ID id : {1001u, 1002u}) {
        EXPECT_TRUE(host.Get(id)->GetFlags() & ObjectFlags::HasAcl) << id;
        // Apply sets HasAcl on each object it wrote rights for, but the version stays 1: marking
        // the object does not make a new version.
        EXPECT_EQ(host.Get(id)->GetVersion(), 1u) << "rights are not object content";
    }
}

TEST_F(Security, ALaterRightWithTheSameKeyReplacesTheEarlierOne) {
    auto context = security().GetSecurityContext();
    // The context is used again after its first Apply. The second Apply writes only the rights set
    // since the first one, as the two-entry result shows.
    security().SetRight(*context, 1001, 3, 1, 1, 0xFFFE, true);
    security().Apply(*context);
    security().SetRight(*context, 1001, 3, 1, 1, 0xFFFE, false);  // same key: replaced
    security().SetRight(*context, 1001, 3, 1, 2, 0xFFFE, true);   // other scope: added
    security().Apply(*context);

    // The right with scope 1 is replaced in place with value false, and the right with scope 2 is
    // added after it. Scope is part of what tells two rights apart.
    auto acl = host.Acl(1001);
    ASSERT_EQ(acl.size(), 2u);
    EXPECT_EQ(acl[0].scope, 1u);
    EXPECT_FALSE(acl[0].value);
    EXPECT_EQ(acl[1].scope, 2u);
}

TEST_F(Security, RolesAreStoredOnceAndMarkTheObject) {
    // SetRole takes principal, object and role, and it works without a context or Apply. The same
    // call twice stores one entry.
    security().SetRole(2, 1001, 4711);
    security().SetRole(2, 1001, 4711);
    security().SetRole(1, 1001, 4712);
    auto roles = host.Roles(1001);
    ASSERT_EQ(roles.size(), 2u);
    // Roles come back ordered by principal: principal 1 first, though it was set last.
    EXPECT_EQ(roles[0].principal, 1u);
    EXPECT_EQ(roles[0].role, 4712u);
    EXPECT_EQ(roles[1].role, 4711u);
    // A role alone sets HasAcl on the object.
    EXPECT_TRUE(host.Get(1001)->GetFlags() & ObjectFlags::HasAcl);
}

TEST_F(Security, ClearingAnAccessListTakesEverythingOffThatObjectOnly) {
    auto context = security().GetSecurityContext();
    security().SetRight(*context, 1001, 3, 1, 1, 0xFFFE, true);
    security().SetRight(*context, 1002, 3, 1, 1, 0xFFFE, true);
    LongRightSpec limit;
    limit.m_rightId = 5;
    security().SetLongRight(*context, 1001, limit, 2);
    security().Apply(*context);
    security().SetRole(2, 1001, 4711);

    // Clearing removes all three kinds of entry from 1001: access list, long rights and roles. It
    // also drops 1001's flag, while 1002, given the same right, keeps its entry and flag.
    security().ClearAccessList(1001);
    EXPECT_TRUE(host.Acl(1001).empty());
    EXPECT_TRUE(host.LongRights(1001).empty());
    EXPECT_TRUE(host.Roles(1001).empty());
    EXPECT_FALSE(host.Get(1001)->GetFlags() & ObjectFlags::HasAcl);
    EXPECT_EQ(host.Acl(1002).size(), 1u);
    EXPECT_TRUE(host.Get(1002)->GetFlags() & ObjectFlags::HasAcl);

    try {
        // An object that does not exist is refused with an ISubsystem::Error whose text names the
        // id.
        security().ClearAccessList(4242);
        FAIL() << "an object that does not exist is refused";
    } catch (const ISubsystem::Error& error) {
        EXPECT_NE(error.text().find("4242"), std::string::npos) << error.text();
    }
}

TEST_F(Security, RightsForAMissingObjectAreRefusedWhole) {
    auto context = security().GetSecurityContext();
    security().SetRight(*context, 1001, 3, 1, 1, 0xFFFE, true);
    security().SetRight(*context, 4711, 3, 1, 1, 0xFFFE, true);
    try {
        // The context holds a valid right for 1001 and one for 4711, which does not exist. The
        // error carries ObjectNotFound with the id as its only argument.
        security().Apply(*context);
        FAIL() << "rights for object 4711 were accepted";
    } catch (const ISubsystem::Error& e) {
        EXPECT_EQ(e.number(), ErrorNumbers::ObjectNotFound);
        EXPECT_EQ(e.args(), std::vector<std::string>{"4711"});
    }
    // Apply was refused as a whole: the right for 1001 was not written, and 1001 did not get the
    // flag.
    EXPECT_TRUE(host.Acl(1001).empty());
    EXPECT_FALSE(host.Get(1001)->GetFlags() & ObjectFlags::HasAcl);
    // SetRole refuses an unknown object in the same way.
    EXPECT_THROW(security().SetRole(2, 4711, 1), ISubsystem::Error);
}

TEST_F(Security, RefusesAContextItDidNotHandOut) {
    // A context that GetSecurityContext did not hand out is refused, even though it is an
    // ISecurityContext.
    class Foreign : public ISecurityContext {};
    Foreign foreign;
    EXPECT_THROW(security().SetRight(foreign, 1001, 3, 1, 1, 0xFFFE, true), ISubsystem::Error);
}

}  // namespace
