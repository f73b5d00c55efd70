// Default relationships: relationship objects committed after start-up (not on a
// cluster), and relationship arrays rewritten from CUIDs to object ids.
#include "deploy.h"
#include "foundation/resources.h"
#include "testhost.h"
#include "testobjects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using testsupport::TestHost;

namespace {

constexpr const char* kGroupCuid = "AQbcdefghijklmnopqrstuv";
constexpr const char* kNowhereCuid = "ARbcdefghijklmnopqrstuv";  // names no object

// Object ids used by the fixture: a folder, a group that the CUID constant resolves to, and the
// object whose relationships the tests write.
constexpr OBJECT_ID kFolder = 100;
constexpr OBJECT_ID kGroup = 2000;          // found through kGroupCuid
constexpr OBJECT_ID kDefaultObject = 3000;  // the object whose relationships are written
constexpr PropId kMembers = PropIds::SI_VLT_GROUP_MEMBERS;

using testsupport::MakeObject;

// Array bags as default-object files write them.
void SetElement(CWireObject& array, uint32_t n, const char* cuid) { array.SetPropString(CWireObject::ElementId(n), cuid); }
// The id overload stores a Long element and the other stores CUID text; both address element n
// through ElementId.
void SetElement(CWireObject& array, uint32_t n, int32_t id) { array.SetPropLong(CWireObject::ElementId(n), id); }

// Returns -1 and records a test failure when element n is missing or not a Long.
int32_t LongElement(const CWireObject& array, uint32_t n) {
    int32_t value = -1;
    EXPECT_TRUE(array.GetPropLong(CWireObject::ElementId(n), value)) << "element " << n << " is no Long";
    return value;
}

int32_t Total(const CWireObject& array) {
    // Starts at -1, so -1 comes back unless GetArrayTotal writes a value.
    int32_t total = -1;
    array.GetArrayTotal(total);
    return total;
}

class RelationshipsTest : public ::testing::Test {
protected:
    // m_deploy is assigned before the assert, so TearDown still calls Terminate if Init fails.
    void SetUp() override {
        m_deploy = new CDeploy();
        ASSERT_TRUE(m_deploy->Init(&m_host.Manager()));
        // Object 2 is the object later checked for the SI_RELATIONS_REFRESH bag. Only the group
        // carries a CUID.
        m_host.Put(MakeObject(2, "Administrators", 20, 0));
        m_host.Put(MakeObject(kFolder, "Folder", 1, 0));
        m_host.Put(MakeObject(kGroup, "Group", 20, kFolder, kGroupCuid));
        m_host.Put(MakeObject(kDefaultObject, "Default group", 20, kFolder));
    }
    void TearDown() override {
        if (m_deploy) m_deploy->Terminate();
    }

    // The fetched object is kept in m_stored, because the returned bag reference lives inside it
    // and must stay valid after the call.
    const CWireObject& Members(OBJECT_ID id = kDefaultObject) {
        m_stored = m_host.Get(id);
        EXPECT_TRUE(m_stored);
        return m_stored->Props().GetPropBag(kMembers);
    }

    TestHost m_host;
    CDeploy* m_deploy = nullptr;
    ConstInfoObjectPtr m_stored;
};

}  // namespace

// ---- relationship arrays -------------------------------------------------------------------

TEST_F(RelationshipsTest, ReferencesBecomeIdsAndUnknownCuidsAreDroppedAndRenumbered) {
    CWireObject relationships;
    CWireObject& members = relationships.SetPropBag(kMembers);
    members.SetPropLong(PropIds::SI_TOTAL, 3);
    SetElement(members, 1, kGroupCuid);
    SetElement(members, 2, kNowhereCuid);
    SetElement(members, 3, 12);
    // The bag is queued for the default object and nothing is written until
    // AddRelationshipsForDefaultObjects runs.
    m_deploy->AddDeferredBag(kDefaultObject, relationships, false);

    m_deploy->AddRelationshipsForDefaultObjects();

    const CWireObject& written = Members();
    // Element 1's CUID became the group's id, element 2's unknown CUID was dropped, and the Long
    // 12 moved up from element 3 to element 2, giving a total of 2.
    EXPECT_EQ(Total(written), 2);
    EXPECT_EQ(LongElement(written, 1), static_cast<int32_t>(kGroup));
    EXPECT_EQ(LongElement(written, 2), 12);
    EXPECT_FALSE(written.isExistingPropName(CWireObject::ElementId(3)));
    // The dropped CUID is traced once, naming the object's id and name.
    EXPECT_EQ(m_host.CountTraces("Could not resolve CUID"), 1u);
    EXPECT_TRUE(m_host.HasTrace("Could not resolve CUID ARbcdefghijklmnopqrstuv for default object 3000=Default group - skipping."));
    // Handled bags are removed from the queue.
    EXPECT_TRUE(m_deploy->DeferredBags().empty());
}

TEST_F(RelationshipsTest, AttributedEdgesKeepTheirAttributesAndMalformedElementsAreDropped) {
    CWireObject relationships;
    CWireObject& members = relationships.SetPropBag(kMembers);
    members.SetPropLong(PropIds::SI_TOTAL, 4);
    // Element 1 is an attributed edge: a bag whose SI_ID is a CUID, with a name and an extra
    // weight property.
    CWireObject& byCuid = members.SetPropBag(CWireObject::ElementId(1));
    byCuid.SetPropString(PropIds::SI_ID, kGroupCuid);
    byCuid.SetPropString(PropIds::SI_NAME, "primary");
    byCuid.SetPropLong(CWireObject::LookupProperty("SI_EDGE_WEIGHT"), 42);
    // Element 2 already has a Long SI_ID; its Boolean name must pass through unchanged.
    CWireObject& byId = members.SetPropBag(CWireObject::ElementId(2));
    byId.SetPropLong(PropIds::SI_ID, 12);
    byId.SetPropBoolean(PropIds::SI_NAME, true);
    // Element 3 lacks SI_ID and element 4 is a Double, so neither is a usable entry.
    members.SetPropBag(CWireObject::ElementId(3)).SetPropString(PropIds::SI_NAME, "edge without target");
    members.SetPropDouble(CWireObject::ElementId(4), 1.5);
    m_deploy->AddDeferredBag(kDefaultObject, relationships, /*verified=*/true);

    m_deploy->AddRelationshipsForDefaultObjects();

    const CWireObject& written = Members();
    ASSERT_EQ(Total(written), 2);
    // The expected first element is the original bag with only SI_ID rewritten to the group's id;
    // every other attribute is kept.
    CWireObject expectedFirst = byCuid;
    expectedFirst.SetPropLong(PropIds::SI_ID, static_cast<int32_t>(kGroup));
    EXPECT_TRUE(written.GetPropBag(CWireObject::ElementId(1)) == expectedFirst);
    EXPECT_TRUE(written.GetPropBag(CWireObject::ElementId(2)) == byId);
    // Each dropped element gets its own assertion, and the second one names its element number.
    EXPECT_TRUE(m_host.HasAssert("Missing SI_ID on attributed edge for default object 3000=Default group - skipping."));
    EXPECT_TRUE(m_host.HasAssert("Default object 3000=Default group has no id specified for relationship " +
                                 std::to_string(kMembers) + " in array element 4 - skipping it."));
}

TEST_F(RelationshipsTest, EmptyOrUnreadableRelationshipPropertiesLeaveTheObjectsPropertyAlone) {
    // Before the step runs, the stored object already holds a one-element member array with id 11
    // and a string under a property that is not an array.
    CInfoObject ob = *m_host.Get(kDefaultObject);
    CWireObject& existing = ob.Props().SetPropBag(kMembers);
    existing.SetPropLong(PropIds::SI_TOTAL, 1);
    SetElement(existing, 1, 11);
    const PropId notAnArray = CWireObject::LookupProperty("SI_TEST_NOT_AN_ARRAY");
    ob.Props().SetPropString(notAnArray, "kept");
    m_host.Put(ob);

    CWireObject relationships;
    // An array with a total of 0 gives nothing to write, so the existing array must stay as it is.
    relationships.SetPropBag(kMembers).SetPropLong(PropIds::SI_TOTAL, 0);
    // A string where an array is expected cannot be read as an array.
    relationships.SetPropString(notAnArray, "not an array");
    m_deploy->AddDeferredBag(kDefaultObject, relationships, false);

    m_deploy->AddRelationshipsForDefaultObjects();

    // Both properties keep their stored values. Only the unreadable one is reported, with the
    // object's id and name.
    EXPECT_TRUE(Members() == existing);
    SWCharString text;
    EXPECT_TRUE(m_stored->GetPropString(notAnArray, text));
    EXPECT_EQ(text, SWCharString("kept"));
    EXPECT_TRUE(m_host.HasAssert("Error accessing property " + std::to_string(notAnArray) +
                                 " for default object 3000=Default group - skipping relationship update."));
}

TEST_F(RelationshipsTest, OversizedTotalFromADamagedFileIsReportedOnce) {
    CWireObject relationships;
    CWireObject& members = relationships.SetPropBag(kMembers);
    // The total claims far more elements than the one that is present.
    members.SetPropLong(PropIds::SI_TOTAL, 2000000000);
    SetElement(members, 1, 12);
    m_deploy->AddDeferredBag(kDefaultObject, relationships, false);

    m_deploy->AddRelationshipsForDefaultObjects();

    // Only the element that exists is written, and the stored total is 1.
    EXPECT_EQ(Total(Members()), 1);
    EXPECT_EQ(LongElement(Members(), 1), 12);
    // The mismatch is reported exactly once, giving both the claimed total and the last element
    // actually found.
    EXPECT_EQ(m_host.CountAsserts("gives SI_TOTAL"), 1u);
    EXPECT_TRUE(m_host.HasAssert("gives SI_TOTAL 2000000000 for relationship " + std::to_string(kMembers) + ", but its last element is 1"));
}

TEST_F(RelationshipsTest, EntryOfAVanishedObjectIsSkippedAndTheOthersWritten) {
    CWireObject relationships;
    CWireObject& members = relationships.SetPropBag(kMembers);
    members.SetPropLong(PropIds::SI_TOTAL, 1);
    SetElement(members, 1, kGroupCuid);
    // No object has id 4242. The same bag is queued for it and for the default object.
    m_deploy->AddDeferredBag(4242, relationships, false);
    m_deploy->AddDeferredBag(kDefaultObject, relationships, true);

    m_deploy->AddRelationshipsForDefaultObjects();

    // The entry for the missing object creates no object, and the other entry is still written.
    EXPECT_FALSE(m_host.Get(4242));
    EXPECT_EQ(LongElement(Members(), 1), static_cast<int32_t>(kGroup));
    EXPECT_TRUE(m_deploy->DeferredBags().empty());
}

// ---- relationship objects and the whole step ---------------------------------------------------

TEST_F(RelationshipsTest, LoadRelationshipsCommitsRelationshipObjectsAndMarksTheRelationshipsLoaded) {
    // A queued relationship object is committed only when LoadRelationships runs.
    m_deploy->QueueRelationshipObject(std::make_shared<CInfoObject>(MakeObject(4000, "Relationship one", 46, kFolder)));
    CWireObject relationships;
    CWireObject& members = relationships.SetPropBag(kMembers);
    members.SetPropLong(PropIds::SI_TOTAL, 1);
    SetElement(members, 1, kGroupCuid);
    m_deploy->AddDeferredBag(kDefaultObject, relationships, false);

    EXPECT_FALSE(m_deploy->AreRelationshipsLoaded());
    // The step both commits the queue and resolves the deferred bags; the loaded flag changes only
    // once it has run.
    m_deploy->LoadRelationships();
    EXPECT_TRUE(m_deploy->AreRelationshipsLoaded());

    ASSERT_TRUE(m_host.Get(4000));
    EXPECT_EQ(m_host.Get(4000)->GetType(), 46);
    EXPECT_TRUE(m_deploy->DeferredRelationshipObjects().empty());
    // Object 2 gains an SI_RELATIONS_REFRESH bag, which is empty.
    const CWireObject* refresh = m_host.Get(2)->Props().FindBag(PropIds::SI_RELATIONS_REFRESH);
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->empty());
    // No event is logged when not on a cluster.
    EXPECT_EQ(LongElement(Members(), 1), static_cast<int32_t>(kGroup));
    EXPECT_TRUE(m_host.Events().empty());
}

TEST_F(RelationshipsTest, OnAClusterNoRelationshipObjectIsCommittedAndOneEventIsLogged) {
    // With two cluster servers, the host counts as a cluster.
    m_host.SetClusterServers({"first", "second"});
    m_deploy->QueueRelationshipObject(std::make_shared<CInfoObject>(MakeObject(4000, "Relationship one", 46, kFolder)));
    m_deploy->QueueRelationshipObject(std::make_shared<CInfoObject>(MakeObject(4001, "Relationship two", 46, kFolder)));

    m_deploy->LoadRelationships();

    // Neither queued object is committed on a cluster.
    EXPECT_FALSE(m_host.Get(4000));
    EXPECT_FALSE(m_host.Get(4001));
    EXPECT_EQ(m_deploy->DeferredRelationshipObjects().size(), 2u) << "the objects stay queued";
    EXPECT_EQ(m_host.Get(2)->Props().FindBag(PropIds::SI_RELATIONS_REFRESH), nullptr);
    // Only one event is logged although two objects are queued, and its text is built from the
    // first object's name.
    ASSERT_EQ(m_host.Events().size(), 1u);
    const EventRecord& event = m_host.Events().front();
    EXPECT_EQ(event.level, 2);
    EXPECT_EQ(event.category, 28);
    EXPECT_EQ(event.number, 35730);
    EXPECT_EQ(event.text, SResString(61262, {SWCharString("Relationship one")}).ToUtf8());
    EXPECT_TRUE(m_host.HasTrace("Cannot make relationship default objects while running in a cluster"));
    // The relationships are still marked loaded although nothing was committed.
    EXPECT_TRUE(m_deploy->AreRelationshipsLoaded());
}

TEST_F(RelationshipsTest, WithoutRelationshipObjectsObjectTwoIsNotTouched) {
    const uint32_t version = m_host.Get(2)->GetVersion();
    m_deploy->LoadRelationships();
    // With nothing queued, object 2 keeps its version and receives no refresh bag, which shows it
    // was not committed.
    EXPECT_EQ(m_host.Get(2)->GetVersion(), version);
    EXPECT_EQ(m_host.Get(2)->Props().FindBag(PropIds::SI_RELATIONS_REFRESH), nullptr);
}
