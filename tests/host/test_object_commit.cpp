// Commits through the host's object subsystem: stamping, filters, callbacks,
// writable copies, batches and the errors a commit raises.
#include "hosterrors.h"
#include "hosttest_objects.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using hosttest::MakeObject;

// Two fixed CUID strings let tests give objects known CUIDs and then look for them in error texts.
constexpr const char* CuidA = "AWiHvq39Xe9FtwJZUWJ31h0";
constexpr const char* CuidB = "AS3BN0tYDc5DtiS5dx5ehNg";

// Each test gets its own TestHost. Commit and Writable hide the out-parameter style of the object
// subsystem and return the call's result directly.
class ObjectCommit : public ::testing::Test {
protected:
    // Passes an empty out pointer and returns what ObjSys().Commit returns. The tests treat that
    // as the stored object.
    ConstInfoObjectPtr Commit(const InfoObjectPtr& object) {
        ConstInfoObjectPtr out;
        return host.ObjSys().Commit(out, object);
    }
    // Fetches the stored object by id and returns the result of asking for a writable copy of it.
    InfoObjectPtr Writable(OBJECT_ID id) {
        InfoObjectPtr out;
        return host.ObjSys().GetWritableCopy(out, host.ObjSys().GetObject(id));
    }

    testsupport::TestHost host;
};

// A filter that refuses objects by name and records what it saw.
class RefusingFilter : public IObjectSubsystem::Filter {
public:
    // Records every object it is handed before deciding, so refused writes are counted too. For
    // the name "refused" it throws error 49849, which aborts that commit. Otherwise it sets
    // SI_VALUE to 7, which the tests then find on the stored object.
    void FilterObject(void*, InfoObjectPtr& object) override {
        seen.push_back(object);
        if (object->GetName() == SWCharString("refused"))
            throw ISubsystem::Error(49849, 0, "refused by filter");
        object->SetPropLong(PropIds::SI_VALUE, 7);  // what the filter writes is stored
    }
    std::vector<InfoObjectPtr> seen;
};

class RecordingCallback : public IObjectSubsystem::Callback {
public:
    // Appends each notified object, then runs onNotify if one is set. A test can use that hook to
    // look into the store during the callback, or to make the callback throw.
    void Notify(int, int, ConstInfoObjectPtr& object, int, int) override {
        notified.push_back(object);
        if (onNotify)
            onNotify(object);
    }
    std::vector<ConstInfoObjectPtr> notified;
    std::function<void(const ConstInfoObjectPtr&)> onNotify;
};

// The version counts commits: 1 after the first commit, 2 after committing a writable copy. A CUID
// is assigned on the first commit and stays the same on the second.
TEST_F(ObjectCommit, StoresAStampedCopyAndRaisesTheVersionOnEveryCommit) {
    auto object = MakeObject(1001, 4, "Report");
    auto first = Commit(object);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetVersion(), 1u);
    EXPECT_FALSE(first->GetLastModifyTime().IsNull());
    EXPECT_FALSE(first->GetCUID().IsNULL()) << "a new object without CUID gets one";
    EXPECT_EQ(host.ObjSys().GetObject(1001), first);

    // The caller's object is not the stored one: changing it changes nothing stored.
    object->SetName(SWCharString("changed afterwards"));
    EXPECT_EQ(host.Get(1001)->GetName(), SWCharString("Report"));
    // The caller's object keeps version 0, so stamping applies only to the stored copy.
    EXPECT_EQ(object->GetVersion(), 0u);

    auto second = Commit(Writable(1001));
    EXPECT_EQ(second->GetVersion(), 2u);
    EXPECT_EQ(second->GetCUID(), first->GetCUID()) << "the CUID stays with the object";
    // The check is GE rather than GT, which lets two commits carry the same modify time.
    EXPECT_GE(second->GetLastModifyTime(), first->GetLastModifyTime());
}

// A null object fails with 42194, category 0. An object with id 0 fails with ObjectWithoutId, and
// that message includes the object's name. The store is still empty after both.
TEST_F(ObjectCommit, RefusesEmptyObjectsAndObjectsWithoutId) {
    try {
        Commit(nullptr);
        FAIL() << "an empty object was committed";
    } catch (const ISubsystem::Error& e) {
        EXPECT_EQ(e.number(), 42194);
        EXPECT_EQ(e.category(), 0);
        EXPECT_EQ(e.message(), "The info object must not be null");
    }
    try {
        Commit(MakeObject(0, 4, "Nameless id"));
        FAIL() << "an object without id was committed";
    } catch (const ISubsystem::Error& e) {
        EXPECT_EQ(e.number(), host::HostErrorNumbers::ObjectWithoutId);
        EXPECT_NE(e.message().find("Nameless id"), std::string::npos) << e.text();
    }
    EXPECT_EQ(host.Raw().Store().Size(), 0u);
}

// The filter sees three writes: the accepted first commit, the refused update of 1001 and the
// refused new 1002. Only the first write reaches the callback. Object 1001 keeps its name and
// version 1, and 1002 is never stored.
TEST_F(ObjectCommit, FilterSeesEveryWriteAndItsRefusalAbortsTheCommit) {
    RefusingFilter filter;
    RecordingCallback callback;
    host.ObjSys().RegisterFilter(&filter, 0);
    host.ObjSys().RegisterCallback(&callback, 0);

    auto stored = Commit(MakeObject(1001, 4, "accepted"));
    int32_t value = 0;
    EXPECT_TRUE(stored->GetPropLong(PropIds::SI_VALUE, value));
    EXPECT_EQ(value, 7);

    // A refused update leaves the stored object as it was, and nobody is told.
    auto update = Writable(1001);
    update->SetName(SWCharString("refused"));
    EXPECT_THROW(Commit(update), ISubsystem::Error);
    EXPECT_THROW(Commit(MakeObject(1002, 4, "refused")), ISubsystem::Error);
    EXPECT_EQ(host.Get(1001)->GetName(), SWCharString("accepted"));
    EXPECT_EQ(host.Get(1001)->GetVersion(), 1u);
    EXPECT_FALSE(host.Get(1002));
    EXPECT_EQ(filter.seen.size(), 3u);
    EXPECT_EQ(callback.notified.size(), 1u);
    // seen[1] is the update as the filter received it. Its pointer differs from update's, so the
    // filter is given a copy of the caller's object.
    EXPECT_NE(filter.seen[1].get(), update.get()) << "the filter works on a copy, not on the caller's object";

    host.ObjSys().UnregisterFilter(&filter, 0);
    // Once the filter is unregistered, an object named "refused" commits, so the refusal came only
    // from the filter.
    EXPECT_NO_THROW(Commit(MakeObject(1003, 4, "refused")));
    host.ObjSys().UnregisterCallback(&callback, 0);
}

// The callback receives the very pointer that Commit returns, and host.Get already finds it inside
// the callback. When the callback throws, Commit still succeeds, the object stays stored, and the
// host traces the error text.
TEST_F(ObjectCommit, CallbackGetsTheStoredObjectAfterTheCommit) {
    RecordingCallback callback;
    ConstInfoObjectPtr storedWhenNotified;
    callback.onNotify = [&](const ConstInfoObjectPtr& object) { storedWhenNotified = host.Get(object->GetId()); };
    host.ObjSys().RegisterCallback(&callback, 0);

    auto stored = Commit(MakeObject(1001, 4, "Report"));
    ASSERT_EQ(callback.notified.size(), 1u);
    EXPECT_EQ(callback.notified[0], stored);
    EXPECT_EQ(storedWhenNotified, stored) << "the object is in the store when the callback runs";

    // A failing callback cannot undo a commit that happened.
    callback.onNotify = [](const ConstInfoObjectPtr&) { throw ISubsystem::Error(1, 0, "callback failed"); };
    EXPECT_NO_THROW(Commit(MakeObject(1002, 4, "Second")));
    EXPECT_TRUE(host.Get(1002));
    EXPECT_TRUE(host.HasTrace("callback failed"));
    host.ObjSys().UnregisterCallback(&callback, 0);
}

// Each writable copy has its own nested SI_ALIASES bag. Setting SI_TOTAL to 5 in the first copy
// leaves both the second copy and the stored object at 1.
TEST_F(ObjectCommit, WritableCopiesAreDeepAndIndependent) {
    auto original = MakeObject(1001, 4, "Report");
    original->Props().SetPropBag(PropIds::SI_ALIASES).SetPropLong(PropIds::SI_TOTAL, 1);
    auto stored = Commit(original);

    auto first = Writable(1001);
    auto second = Writable(1001);
    ASSERT_TRUE(first && second);
    first->Props().GetPropBag(PropIds::SI_ALIASES).SetPropLong(PropIds::SI_TOTAL, 5);
    int32_t total = 0;
    ASSERT_TRUE(second->Props().GetPropBag(PropIds::SI_ALIASES).GetPropLong(PropIds::SI_TOTAL, total));
    EXPECT_EQ(total, 1);
    ASSERT_TRUE(host.Get(1001)->Props().GetPropBag(PropIds::SI_ALIASES).GetPropLong(PropIds::SI_TOTAL, total));
    EXPECT_EQ(total, 1);

    // Rolling a copy back hands out the stored object again.
    ConstInfoObjectPtr rolledBack;
    // Rolling back a copy returns the same stored pointer that Commit returned.
    EXPECT_EQ(host.ObjSys().Rollback(rolledBack, first), stored);

    // Nothing to copy: an empty pointer, or an object the repository does not hold.
    InfoObjectPtr none = std::make_shared<CInfoObject>();
    // GetWritableCopy reports false both for a null source and for id 4711, which the store does
    // not hold.
    EXPECT_FALSE(host.ObjSys().GetWritableCopy(none, nullptr));
    EXPECT_FALSE(host.ObjSys().GetWritableCopy(none, MakeObject(4711, 4, "not stored")));
}

// The copy is taken before SetRight and Apply set HasAcl on the stored object. Committing that
// stale copy must still leave HasAcl set, and the object keeps its single access-list entry.
TEST_F(ObjectCommit, ACopyTakenBeforeRightsWereSetDoesNotDropTheAccessListFlag) {
    Commit(MakeObject(1001, 4, "Report"));
    auto staleCopy = Writable(1001);
    auto context = host.SecuritySys().GetSecurityContext();
    host.SecuritySys().SetRight(*context, 1001, 3, 1, 1, 0xFFFE, true);
    host.SecuritySys().Apply(*context);
    ASSERT_TRUE(host.Get(1001)->GetFlags() & ObjectFlags::HasAcl);

    EXPECT_TRUE(Commit(staleCopy)->GetFlags() & ObjectFlags::HasAcl);
    EXPECT_EQ(host.Acl(1001).size(), 1u);
}

// A second id that claims a CUID already held fails, and the message names both the CUID and the
// holder's id, 1001. Object 1002 is not stored, and TranslateCUIDs still maps the CUID only to
// 1001.
TEST_F(ObjectCommit, OneCuidNeverNamesTwoObjects) {
    Commit(MakeObject(1001, 4, "first", 1, CuidA));
    try {
        Commit(MakeObject(1002, 4, "second", 1, CuidA));
        FAIL() << "a second object took the CUID";
    } catch (const ISubsystem::Error& e) {
        EXPECT_NE(e.message().find(CuidA), std::string::npos) << e.text();
        EXPECT_NE(e.message().find("1001"), std::string::npos) << e.text();
    }
    EXPECT_FALSE(host.Get(1002));
    std::map<SGUID, OBJECT_ID> expected{{SGUID(CuidA), 1001}};
    EXPECT_EQ(host.ObjSys().TranslateCUIDs({SGUID(CuidA)}), expected);
}

// A batch of five is committed with the filter active and CuidA already held by 1001. Objects 1002
// and 1005 are stored. Three entries fail and are reported in batch order: 1003 refused by the
// filter, the null entry with id 0, and 1004 claiming CuidA. CommitBatch returns false because at
// least one entry failed.
TEST_F(ObjectCommit, BatchStoresWhatItCanAndReportsEachFailureByObject) {
    RefusingFilter filter;
    host.ObjSys().RegisterFilter(&filter, 0);
    Commit(MakeObject(1001, 4, "holder", 1, CuidA));

    std::vector<InfoObjectPtr> batch = {MakeObject(1002, 4, "good"), MakeObject(1003, 4, "refused"), nullptr,
                                        MakeObject(1004, 4, "cuid thief", 1, CuidA), MakeObject(1005, 4, "also good", 1, CuidB)};
    std::vector<CommitFailure> failures;
    EXPECT_FALSE(host.ObjSys().CommitBatch(batch, failures));
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].id, 1003u);
    EXPECT_NE(failures[0].text.find("refused by filter"), std::string::npos);
    EXPECT_EQ(failures[1].id, 0u);
    EXPECT_NE(failures[1].text.find("must not be null"), std::string::npos);
    EXPECT_EQ(failures[2].id, 1004u);
    EXPECT_NE(failures[2].text.find(CuidA), std::string::npos);
    EXPECT_TRUE(host.Get(1002));
    EXPECT_TRUE(host.Get(1005));
    EXPECT_FALSE(host.Get(1003));
    EXPECT_FALSE(host.Get(1004));

    // A batch in which every object succeeds returns true and leaves the failure list empty.
    std::vector<CommitFailure> none;
    EXPECT_TRUE(host.ObjSys().CommitBatch({MakeObject(1006, 4, "fine")}, none));
    EXPECT_TRUE(none.empty());
    host.ObjSys().UnregisterFilter(&filter, 0);
}

// The info-store batch returns false and gives one CommitError, for 1001. Its resource holds one
// element numbered 49849, the number the filter threw, with the error text as its only argument.
// Object 1002 from the same batch is still stored.
TEST_F(ObjectCommit, InfoStoreBatchReportsFailuresAsResourceRecords) {
    RefusingFilter filter;
    host.ObjSys().RegisterFilter(&filter, 0);
    IInfoStoreSubsystem& infoStore = host.Manager().GetInfoStoreSys();
    std::vector<IInfoStoreSubsystem::CommitError> failures;
    EXPECT_FALSE(infoStore.CommitBatch({MakeObject(1001, 4, "refused"), MakeObject(1002, 4, "good")}, 1200, failures));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, 1001u);
    EXPECT_NE(failures[0].text.find("refused by filter"), std::string::npos);
    ASSERT_EQ(failures[0].resource.elements.size(), 1u);
    EXPECT_EQ(failures[0].resource.elements[0].number, 49849);
    ASSERT_EQ(failures[0].resource.elements[0].args.size(), 1u);
    EXPECT_EQ(failures[0].resource.elements[0].args[0].text, failures[0].text);
    EXPECT_TRUE(host.Get(1002));
    host.ObjSys().UnregisterFilter(&filter, 0);
}

// Brackets nest like parentheses. Closing with nothing open throws on either subsystem. Closing
// the outer info-store bracket while the batch bracket is still open also throws and leaves the
// outer bracket open, since it closes without error once the inner bracket has closed.
TEST_F(ObjectCommit, CommitBracketsMustBeBalancedAndNested) {
    IInfoStoreSubsystem& infoStore = host.Manager().GetInfoStoreSys();
    IObjectSubsystem& objects = host.ObjSys();

    infoStore.OpenCommitBracket();
    objects.BeginBatchBracket();
    objects.EndBatchBracket();
    infoStore.CloseCommitBracket();

    EXPECT_THROW(infoStore.CloseCommitBracket(), ISubsystem::Error);
    EXPECT_THROW(objects.EndBatchBracket(), ISubsystem::Error);

    infoStore.OpenCommitBracket();
    objects.BeginBatchBracket();
    EXPECT_THROW(infoStore.CloseCommitBracket(), ISubsystem::Error) << "the inner bracket closes first";
    objects.EndBatchBracket();
    EXPECT_NO_THROW(infoStore.CloseCommitBracket());
}

// Five new ids and five new types are all distinct, and each lies above 1000.
TEST_F(ObjectCommit, NewIdsAndTypesNeverCollideWithFixedOrStoredOnes) {
    std::set<OBJECT_ID> ids;
    std::set<ObjectType> types;
    for (int i = 0; i < 5; ++i) {
        ids.insert(host.ObjSys().NewObjectId());
        types.insert(host.ObjSys().NewObjectType());
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(types.size(), 5u);
    EXPECT_GT(*ids.begin(), 1000u) << "fixed ids are 1..56";
    EXPECT_GT(*types.begin(), 1000u) << "fixed types lie below 1000";

    // Objects stored with numbers of their own push the counters above them
    // (the type counter: a plugin object's type).
    auto imported = hosttest::MakePlugin(5000, 3000, "Imported.Plugin");
    // Storing a plugin with id 5000 and type 3000 pushes both counters above those values, so the
    // next new id and the next new type exceed them.
    host.Put(*imported);
    EXPECT_GT(host.ObjSys().NewObjectId(), 5000u);
    EXPECT_GT(host.ObjSys().NewObjectType(), 3000u);
}

}  // namespace
