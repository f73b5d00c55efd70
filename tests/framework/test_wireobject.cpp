// The property bag and its static property map.
#include "propbag/wireobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

using namespace PropIds;

namespace {

// A name no other test registers: dynamic ids depend on the order of first use.
SWCharString UniqueName(const char* stem) {
    // The counter is static, so names stay distinct across tests and across repeated runs in one
    // process; the registry never forgets a name.
    static std::atomic<int> counter{0};
    return SWCharString(std::string("test_wireobject_") + stem + "_" + std::to_string(counter++));
}

// ---- the static property map ---------------------------------------------------------

TEST(PropertyMap, FixedNamesHaveTheirIdsWhateverTheCase) {
    struct Case {
        const char16_t* name;
        PropId id;
        const char* spelling;
    };
    // Lookup ignores case, but PropertyName always returns the canonical spelling from the table,
    // whatever spelling was looked up.
    const Case cases[] = {
        {u"SI_TOTAL", SI_TOTAL, "SI_TOTAL"},
        {u"si_total", SI_TOTAL, "SI_TOTAL"},
        {u"Si_PlUgIn_KiNd", SI_PLUGIN_KIND, "SI_PLUGIN_KIND"},
        {u"ADM_NEWPASSWORD", ADM_NewPassword, "ADM_NewPassword"},
        {u"si_optionsreportlocationonviv", SI_OptionsReportLocationOnVIV, "SI_OptionsReportLocationOnVIV"},
        {u"SI_VALUE", SI_VALUE, "SI_VALUE"},
        {u"SI_SYSTEM_RIGHTS", SI_SYSTEM_RIGHTS, "SI_SYSTEM_RIGHTS"},
        {u"SI_UPDATE_TS", SI_UPDATE_TS, "SI_UPDATE_TS"},
    };
    for (const Case& c : cases) {
        PropId found = 0;
        EXPECT_TRUE(CWireObject::FindProperty(c.name, found)) << ToUtf8(c.name);
        EXPECT_EQ(found, c.id) << ToUtf8(c.name);
        EXPECT_EQ(CWireObject::LookupProperty(c.name), c.id) << ToUtf8(c.name);
        EXPECT_EQ(CWireObject::PropertyName(c.id).ToUtf8(), c.spelling);
    }
}

TEST(PropertyMap, OnlyCanonicalDecimalNamesAreArrayElements) {
    struct Case {
        const char16_t* name;
        bool element;
        uint32_t n;
    };
    // Only canonical decimal text up to ArrayElementMax (1073741823) names an element. Leading
    // zeros, signs, spaces, trailing letters, full-width digits and larger numbers fall back to
    // ordinary dynamic names.
    const Case cases[] = {
        {u"0", true, 0},
        {u"1", true, 1},
        {u"10", true, 10},
        {u"1073741823", true, static_cast<uint32_t>(ArrayElementMax)},
        {u"1073741824", false, 0},  // beyond the element range
        {u"99999999999", false, 0},
        {u"01", false, 0},
        {u"+1", false, 0},
        {u"-1", false, 0},
        {u" 1", false, 0},
        {u"1a", false, 0},
        {u"\uFF11", false, 0},  // a full-width digit is not a decimal digit here
    };
    for (const Case& c : cases) {
        PropId id = CWireObject::LookupProperty(c.name);
        if (c.element) {
            EXPECT_EQ(id, CWireObject::ElementId(c.n)) << ToUtf8(c.name);
            // An element id's name is its index in decimal, so name and id round-trip.
            EXPECT_EQ(CWireObject::PropertyName(id), SWCharString(c.name));
        } else {
            // A rejected number still gets an id, from the dynamic range below ArrayElementBase.
            EXPECT_GE(id, DynamicBase) << ToUtf8(c.name);
            EXPECT_LT(id, ArrayElementBase) << ToUtf8(c.name);
        }
    }
}

TEST(PropertyMap, UnknownNamesGetStableDynamicIdsAndKeepTheirFirstSpelling) {
    SWCharString name = UniqueName("Dyn");
    PropId probe = 0;
    // FindProperty is called twice: if the first call had registered the name, the second would
    // succeed.
    EXPECT_FALSE(CWireObject::FindProperty(name, probe));
    EXPECT_FALSE(CWireObject::FindProperty(name, probe)) << "FindProperty must not register";

    PropId id = CWireObject::LookupProperty(name);
    EXPECT_GE(id, DynamicBase);
    EXPECT_LT(id, ArrayElementBase);
    SWCharString upper = name;
    // Uppercasing is ASCII-only, which covers these names since UniqueName builds them from ASCII.
    for (auto& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    EXPECT_EQ(CWireObject::LookupProperty(upper), id);
    EXPECT_TRUE(CWireObject::FindProperty(upper, probe));
    EXPECT_EQ(probe, id);
    // The name keeps the spelling of its first registration, not the uppercase spelling used
    // later.
    EXPECT_EQ(CWireObject::PropertyName(id), name);

    PropId other = CWireObject::LookupProperty(UniqueName("Dyn"));
    EXPECT_NE(other, id);
}

TEST(PropertyMap, UnknownIdsAreNamedByNumber) {
    // An id with no name is shown as '#' plus its decimal value, negative ids included.
    EXPECT_EQ(CWireObject::PropertyName(4999).ToUtf8(), "#4999");
    EXPECT_EQ(CWireObject::PropertyName(-3).ToUtf8(), "#-3");
}

TEST(PropertyMap, TerminateForgetsNoIds) {
    SWCharString name = UniqueName("Terminate");
    PropId before = CWireObject::LookupProperty(name);
    // Terminate beyond the Initialize count must neither clear the dynamic ids nor the fixed
    // table.
    CWireObject::InitializeStaticPropertyMap();
    CWireObject::TerminateStaticPropertyMap();
    CWireObject::TerminateStaticPropertyMap();  // one more than initialised: harmless
    EXPECT_EQ(CWireObject::LookupProperty(name), before);
    EXPECT_EQ(CWireObject::PropertyName(before), name);
    EXPECT_EQ(CWireObject::LookupProperty(u"SI_TOTAL"), SI_TOTAL);
}

TEST(PropertyMap, ConcurrentFirstUseGivesOneIdPerName) {
    constexpr int kThreads = 4;
    constexpr int kNames = 200;
    std::vector<SWCharString> names;
    for (int i = 0; i < kNames; ++i)
        names.push_back(UniqueName("Race"));
    // Each thread writes only its own row, sized in advance, so the threads share no written
    // memory and the result needs no lock.
    std::vector<std::vector<PropId>> seen(kThreads, std::vector<PropId>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                // Half the threads use another case: the same name all the same.
                SWCharString name = names[static_cast<size_t>(i)];
                // UniqueName's names all begin with "test_wireobject_", so replacing the first
                // four characters gives the same name in uppercase.
                if (t % 2)
                    name = SWCharString(name.ToUtf8().replace(0, 4, "TEST"));
                seen[static_cast<size_t>(t)][static_cast<size_t>(i)] = CWireObject::LookupProperty(name);
            }
        });
    }
    // Joining before reading seen orders every thread's writes before the checks.
    for (auto& thread : threads)
        thread.join();
    std::set<PropId> distinct;
    for (int i = 0; i < kNames; ++i) {
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(i)], seen[0][static_cast<size_t>(i)]);
        distinct.insert(seen[0][static_cast<size_t>(i)]);
    }
    // Every thread got the same id for each name, and the 200 names got 200 different ids.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kNames));
}

// ---- typed access --------------------------------------------------------------------------

// One property of each type under its own id.
CWireObject OneOfEachType() {
    // Ids 10 to 17 hold one property of each type, so each getter meets one match and seven wrong
    // types.
    CWireObject bag;
    bag.SetPropString(10, u"text");
    bag.SetPropLong(11, 42);
    bag.SetPropBoolean(12, true);
    bag.SetPropDouble(13, 2.5);
    bag.SetPropShort(14, 7);
    bag.SetPropInt64(15, int64_t{1} << 40);
    bag.SetPropDateTime(16, SDateTime(1234));
    // The nested bag gets a property so the bag-typed entry is not empty.
    bag.SetPropBag(17).SetPropLong(SI_TOTAL, 0);
    return bag;
}

TEST(WireObjectAccess, EachGetterReadsOnlyItsOwnTypeAndTellsMissingFromWrongType) {
    const CWireObject bag = OneOfEachType();
    const PropId ids[] = {10, 11, 12, 13, 14, 15, 16, 17};
    for (PropId id : ids) {
        SCOPED_TRACE("property " + std::to_string(id));
        // The type actually stored drives every expectation below.
        const PropType stored = bag.GetPropWireProp(id)->type();

        SWCharString s = u"untouched";
        int32_t l = -1;
        bool b = false;
        double d = -1;
        int16_t h = -1;
        int64_t i = -1;
        SDateTime t(-1);
        // missing starts true: a getter that finds the property with the wrong type must still
        // clear it, telling a wrong type apart from an absent property.
        bool missing = true;
        EXPECT_EQ(bag.GetPropString(id, s, &missing), stored == PropType::String);
        EXPECT_FALSE(missing);
        EXPECT_EQ(bag.GetPropLong(id, l, &missing), stored == PropType::Long);
        EXPECT_FALSE(missing);
        EXPECT_EQ(bag.GetPropBoolean(id, b, &missing), stored == PropType::Boolean);
        EXPECT_EQ(bag.GetPropDouble(id, d, &missing), stored == PropType::Double);
        EXPECT_EQ(bag.GetPropShort(id, h, &missing), stored == PropType::Short);
        EXPECT_EQ(bag.GetPropInt64(id, i, &missing), stored == PropType::Int64);
        EXPECT_EQ(bag.GetPropDateTime(id, t, &missing), stored == PropType::DateTime);
        EXPECT_FALSE(missing);

        // Values read only where the type matches; the others are untouched.
        EXPECT_EQ(s, stored == PropType::String ? SWCharString(u"text") : SWCharString(u"untouched"));
        EXPECT_EQ(l, stored == PropType::Long ? 42 : -1);
        // b starts false, so it is true only if GetPropBoolean read the stored true.
        EXPECT_EQ(b, stored == PropType::Boolean);
        EXPECT_EQ(d, stored == PropType::Double ? 2.5 : -1.0);
        EXPECT_EQ(h, stored == PropType::Short ? 7 : -1);
        EXPECT_EQ(i, stored == PropType::Int64 ? int64_t{1} << 40 : -1);
        EXPECT_EQ(t, stored == PropType::DateTime ? SDateTime(1234) : SDateTime(-1));

        EXPECT_EQ(bag.isBagProp(id), stored == PropType::Bag);
        EXPECT_EQ(bag.isLongProp(id), stored == PropType::Long);
        EXPECT_EQ(bag.isStringProp(id), stored == PropType::String);
        EXPECT_EQ(bag.isBooleanProp(id), stored == PropType::Boolean);
        EXPECT_TRUE(bag.isExistingPropName(id));
    }
}

TEST(WireObjectAccess, MissingPropertyReportsMissingAndLeavesOutUntouched) {
    const CWireObject bag = OneOfEachType();
    int32_t l = 99;
    bool missing = false;
    // An absent id sets missing and leaves the output at 99.
    EXPECT_FALSE(bag.GetPropLong(999, l, &missing));
    EXPECT_TRUE(missing);
    EXPECT_EQ(l, 99);
    EXPECT_FALSE(bag.isExistingPropName(999));
    EXPECT_EQ(bag.GetPropWireProp(999), nullptr);
    EXPECT_EQ(bag.FindBag(999), nullptr);
    // FindBag returns null for a property that is not a bag rather than throwing as GetPropBag
    // does.
    EXPECT_EQ(bag.FindBag(11), nullptr);  // a Long, not a bag
}

TEST(WireObjectAccess, NamesAreCaseInsensitiveAndReadingUnknownNamesRegistersNothing) {
    CWireObject bag;
    bag.SetPropString(u"si_name", u"Value");
    SWCharString out;
    EXPECT_TRUE(bag.GetPropString(u"SI_NAME", out));
    EXPECT_EQ(out, u"Value");
    EXPECT_TRUE(bag.GetPropString(SI_NAME, out));
    EXPECT_TRUE(bag.isExistingPropName(u"Si_Name"));
    // Setting by a differently cased name reaches the fixed SI_TOTAL id, which GetArrayTotal
    // reads.
    bag.SetPropLong(u"SI_total", 3);
    int32_t total = 0;
    EXPECT_TRUE(bag.GetArrayTotal(total));
    EXPECT_EQ(total, 3);

    SWCharString unknown = UniqueName("NeverRegistered");
    bool missing = false;
    int32_t l = 5;
    // Reading, probing and removing by an unknown name must all fail without registering it; the
    // FindProperty check below proves none did.
    EXPECT_FALSE(bag.GetPropLong(unknown, l, &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(bag.isExistingPropName(unknown));
    EXPECT_FALSE(bag.RemovePropW(unknown));
    PropId id = 0;
    EXPECT_FALSE(CWireObject::FindProperty(unknown, id));
}

TEST(WireObjectAccess, RemoveReportsWhetherThePropertyExisted) {
    CWireObject bag = OneOfEachType();
    bag.SetPropString(u"SI_DESCRIPTION", u"d");
    EXPECT_TRUE(bag.RemovePropW(11));
    EXPECT_FALSE(bag.RemovePropW(11));
    EXPECT_FALSE(bag.isExistingPropName(11));
    EXPECT_TRUE(bag.RemovePropW(u"si_description"));
    EXPECT_FALSE(bag.isExistingPropName(SI_DESCRIPTION));
    // OneOfEachType holds 8 properties; adding SI_DESCRIPTION makes 9, and the two removals leave
    // 7.
    EXPECT_EQ(bag.size(), 7u);
}

TEST(WireObjectAccess, FlagsAreStoredPerPropertyAndReplacedBySet) {
    CWireObject bag;
    bag.SetPropLong(1, 5, 0x80000);
    bag.SetPropString(2, u"x", 7);
    bag.SetPropBag(3, 0xFFFFFFFFu);
    EXPECT_EQ(bag.GetPropWireProp(1)->flags, 0x80000u);
    EXPECT_EQ(bag.GetPropWireProp(2)->flags, 7u);
    EXPECT_EQ(bag.GetPropWireProp(3)->flags, 0xFFFFFFFFu);
    // A set call without flags stores 0, replacing the earlier 0x80000 rather than keeping it.
    bag.SetPropLong(1, 6);
    EXPECT_EQ(bag.GetPropWireProp(1)->flags, 0u);

    CWireObject other = bag;
    other.SetPropString(2, u"x", 8);
    // Values equal, flags 7 against 8: equality must compare flags too.
    EXPECT_NE(bag, other) << "flags are part of the content";
}

TEST(WireObjectBags, GetPropBagThrowsNamingThePropertyWhenMissingOrNotABag) {
    CWireObject bag;
    bag.SetPropLong(SI_PLUGIN_ROLES, 1);
    // SI_PLUGIN_ROLES holds a Long and SI_LIMITS is absent; both must throw PropError.
    for (PropId id : {SI_PLUGIN_ROLES, SI_LIMITS}) {
        try {
            bag.GetPropBag(id);
            ADD_FAILURE() << "no exception for " << id;
        } catch (const CWireObject::PropError& e) {
            EXPECT_EQ(e.id(), id);
            std::string what = e.what();
            // The message must contain both the property's name and its numeric id.
            EXPECT_NE(what.find(CWireObject::PropertyName(id).ToUtf8()), std::string::npos) << what;
            EXPECT_NE(what.find(std::to_string(id)), std::string::npos) << what;
        }
    }
    const CWireObject& constBag = bag;
    // The const overload looked up by name throws the same way.
    EXPECT_THROW(constBag.GetPropBag(u"SI_LIMITS"), CWireObject::PropError);
}

TEST(WireObjectBags, SetPropBagKeepsAnExistingBagAndReplacesOtherTypes) {
    CWireObject bag;
    bag.SetPropBag(SI_RIGHTS).SetPropLong(SI_TOTAL, 2);
    // Asking for an existing bag returns that bag with its contents; only the flags are replaced,
    // here with 4.
    CWireObject& again = bag.SetPropBag(u"si_rights", 4);
    int32_t total = 0;
    EXPECT_TRUE(again.GetPropLong(SI_TOTAL, total));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(&again, &bag.GetPropBag(SI_RIGHTS));
    EXPECT_EQ(bag.GetPropWireProp(SI_RIGHTS)->flags, 4u);

    bag.SetPropString(SI_LIMITS, u"not a bag");
    // A non-bag value under the id is replaced by a new, empty bag.
    EXPECT_TRUE(bag.SetPropBag(SI_LIMITS).empty());
    EXPECT_TRUE(bag.isBagProp(SI_LIMITS));
}

TEST(WireObjectBags, CopiesAreDeep) {
    CWireObject original;
    original.SetPropBag(SI_ALIASES).SetPropBag(CWireObject::ElementId(1)).SetPropString(SI_NAME, u"inner");

    CWireObject copy = original;
    copy.GetPropBag(SI_ALIASES).GetPropBag(CWireObject::ElementId(1)).SetPropString(SI_NAME, u"changed");
    SWCharString name;
    original.GetPropBag(SI_ALIASES).GetPropBag(CWireObject::ElementId(1)).GetPropString(SI_NAME, name);
    EXPECT_EQ(name, u"inner");

    // prop is a copy of the wire property, holding a pointer to the bag.
    WireProp prop = *original.GetPropWireProp(SI_ALIASES);
    CWireObject target;
    target.SetPropWireProp(SI_ALIASES, prop);
    // Clearing the bag through prop's pointer must not reach target, so SetPropWireProp must not
    // leave target sharing that bag with prop.
    std::get<WireProp::BagPtr>(prop.value)->clear();
    EXPECT_EQ(target, original);

    CWireObject assigned;
    assigned.Set(original);
    EXPECT_EQ(assigned, original);
    // The argument is part of assigned itself; afterwards assigned holds what the SI_ALIASES bag
    // held: one element bag, so size 1.
    assigned.Set(assigned.GetPropBag(SI_ALIASES));  // replace by a part of itself
    EXPECT_TRUE(assigned.isBagProp(CWireObject::ElementId(1)));
    EXPECT_EQ(assigned.size(), 1u);
}

// Copies share their properties until one of them changes. Every way of
// changing a bag, on either side of a copy, must leave the other side as it was.
TEST(WireObjectBags, EveryChangeToACopyOrItsOriginalStaysOnItsOwnSide) {
    const PropId element = CWireObject::ElementId(1);
    struct Change {
        const char* what;
        std::function<void(CWireObject&)> apply;
    };
    // The changes cover every write path: scalars, removal, clearing, nested bags reached three
    // ways, whole wire properties, merging, loading and self-assignment.
    const Change changes[] = {
        {"set a scalar", [](CWireObject& b) { b.SetPropLong(SI_TOTAL, 9); }},
        {"remove", [](CWireObject& b) { b.RemovePropW(SI_NAME); }},
        {"clear", [](CWireObject& b) { b.clear(); }},
        {"set a bag", [](CWireObject& b) { b.SetPropBag(SI_LIMITS).SetPropLong(SI_TOTAL, 1); }},
        {"into a nested bag by GetPropBag",
         [&](CWireObject& b) { b.GetPropBag(SI_ALIASES).GetPropBag(element).SetPropString(SI_NAME, u"changed"); }},
        {"into a nested bag by SetPropBag",
         [&](CWireObject& b) { b.SetPropBag(SI_ALIASES).SetPropBag(element).RemovePropW(SI_NAME); }},
        {"into a nested bag by FindBag", [&](CWireObject& b) { b.FindBag(SI_ALIASES)->FindBag(element)->clear(); }},
        {"set a wire property", [](CWireObject& b) { b.SetPropWireProp(SI_ALIASES, *b.GetPropWireProp(SI_NAME)); }},
        {"merge into", [&](CWireObject& b) {
             CWireObject source;
             source.SetPropBag(SI_ALIASES).SetPropBag(element).SetPropString(SI_NAME, u"merged");
             source.MergeObjectTo(b, {}, false, true, 0, nullptr, true);
         }},
        {"load a text form", [](CWireObject& b) { b.LoadURLA("3:SI_TOTAL=L0:1"); }},
        {"assign a part of itself", [](CWireObject& b) { b = b.GetPropBag(SI_ALIASES); }},
    };
    CWireObject model;
    model.SetPropString(SI_NAME, u"outer");
    model.SetPropBag(SI_ALIASES).SetPropBag(element).SetPropString(SI_NAME, u"inner");
    // MakeURLA serializes the whole tree, so comparing its text checks nested bags too.
    const std::string before = model.MakeURLA();

    for (const Change& change : changes) {
        for (bool changeTheCopy : {true, false}) {
            // Each change runs once on a copy and once on the original it was copied from.
            CWireObject original = model;
            CWireObject copy = original;
            CWireObject& changed = changeTheCopy ? copy : original;
            const CWireObject& untouched = changeTheCopy ? original : copy;
            change.apply(changed);
            EXPECT_EQ(untouched.MakeURLA(), before) << change.what << (changeTheCopy ? " on the copy" : " on the original");
            // This guards against a change that does nothing, which would pass the untouched check
            // trivially.
            EXPECT_NE(changed.MakeURLA(), before) << change.what << " changed nothing";
        }
    }
    // The model itself, copied from in every pass, must also be untouched.
    EXPECT_EQ(model.MakeURLA(), before);
}

// A bag whose copies all went away changes its properties in place. A copy
// read and dropped in another thread must be done reading before that change:
// ThreadSanitizer reports the change as a race unless dropping the last copy
// is ordered before it. Each copy must also show the value it was taken with.
TEST(WireObjectConcurrency, ABagChangesInPlaceOnlyAfterItsCopiesInOtherThreadsAreDone) {
    // A copy plus the SI_TOTAL value it was taken with.
    struct Handed {
        CWireObject bag;
        int32_t expected;
    };
    CWireObject original;
    original.SetPropBag(SI_ALIASES).SetPropString(SI_NAME, u"nested");
    original.SetPropLong(SI_TOTAL, 0);
    // A one-slot handoff: the writer stores a copy and waits until the reader has taken it.
    std::atomic<Handed*> handed{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        for (;;) {
            // Taking a copy orders nothing back to the writer: only dropping it does.
            Handed* copy = handed.exchange(nullptr, std::memory_order_acquire);
            if (!copy) {
                // done is checked only when the slot is empty, and the writer waits for the slot
                // to empty before setting done, so no copy is left behind.
                if (done.load(std::memory_order_acquire)) return;
                continue;
            }
            int32_t total = -1;
            copy->bag.GetPropLong(SI_TOTAL, total);
            // MakeURLA also reads the nested bag, which the copy shares with the original.
            if (total != copy->expected || copy->bag.MakeURLA().empty()) ++wrong;
            // Dropping the copy is the point the in-place change must be ordered after.
            delete copy;
        }
    });
    for (int32_t round = 0; round < 3000; ++round) {
        // Round r copies the original while SI_TOTAL equals r: it starts at 0, and each round sets
        // r + 1 before the next copy.
        handed.store(new Handed{original, round}, std::memory_order_release);
        // Wait until it is taken (which orders nothing), and now and then a
        // little longer, so that many changes find the copy already dropped.
        while (handed.load(std::memory_order_relaxed) != nullptr) std::this_thread::yield();
        // round % 4 adds 0 to 3 extra yields, varying how often the copy is already dropped when
        // the change runs.
        for (int spin = 0; spin < round % 4; ++spin) std::this_thread::yield();
        original.SetPropLong(SI_TOTAL, round + 1);  // in place when the reader's copy is gone
    }
    done.store(true, std::memory_order_release);
    reader.join();
    // Any copy that saw a value other than the one it was taken with counts as wrong.
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WireObjectBags, GetPropertyIdsListsAscendingIds) {
    CWireObject bag = OneOfEachType();
    bag.SetPropLong(CWireObject::ElementId(2), 0);
    bag.SetPropLong(-5, 0);
    // Ids are signed and listed ascending: -5 first, the element id last, since element ids lie
    // above the others.
    std::vector<PropId> expected = {-5, 10, 11, 12, 13, 14, 15, 16, 17, CWireObject::ElementId(2)};
    EXPECT_EQ(bag.GetPropertyIds(), expected);
}

TEST(WireObjectBags, EqualityComparesDoublesByBits) {
    CWireObject a, b;
    // Two quiet NaNs with the same bits compare equal, though NaN == NaN is false.
    a.SetPropDouble(1, std::numeric_limits<double>::quiet_NaN());
    b.SetPropDouble(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(a, b);
    a.SetPropDouble(1, 0.0);
    // 0.0 and -0.0 differ in the sign bit, so the bags differ although 0.0 == -0.0.
    b.SetPropDouble(1, -0.0);
    EXPECT_NE(a, b);
    // A Long 0 against a Double 0.0 differs by type.
    b.SetPropLong(1, 0);
    EXPECT_NE(a, b);
}

// ---- MergeObjectTo -------------------------------------------------------------------------

TEST(WireObjectMerge, OverwriteAndDeepDecideWhatChanges) {
    // source: 1 = "new", 2 = 20, bag 3 {1 = "s1", 2 = "s2"}
    // target: 1 = "old",         bag 3 {1 = "t1", 3 = "t3"}, 4 = 40
    CWireObject source;
    source.SetPropString(1, u"new");
    source.SetPropLong(2, 20);
    CWireObject& sourceNested = source.SetPropBag(3);
    sourceNested.SetPropString(1, u"s1");
    sourceNested.SetPropString(2, u"s2");
    CWireObject target;
    target.SetPropString(1, u"old");
    CWireObject& targetNested = target.SetPropBag(3);
    targetNested.SetPropString(1, u"t1");
    targetNested.SetPropString(3, u"t3");
    target.SetPropLong(4, 40);

    struct Case {
        bool overwrite;
        bool deep;
        const char16_t* prop1;
        const char16_t* nested1;  // null: absent
        const char16_t* nested2;
        const char16_t* nested3;
        std::set<PropId> changed;
    };
    // Without overwrite an existing property is kept, shallow or deep. Shallow overwrite replaces
    // bag 3 whole, losing t3. Deep merges into bag 3, adding s2 and, with overwrite, replacing t1.
    // Bag 3 counts as changed whenever anything inside it changed.
    const Case cases[] = {
        {false, false, u"old", u"t1", nullptr, u"t3", {2}},
        {true, false, u"new", u"s1", u"s2", nullptr, {1, 2, 3}},
        {false, true, u"old", u"t1", u"s2", u"t3", {2, 3}},
        {true, true, u"new", u"s1", u"s2", u"t3", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("overwrite=") + (c.overwrite ? "1" : "0") + " deep=" + (c.deep ? "1" : "0"));
        // Each case merges into a fresh copy of target, so the cases do not affect one another.
        CWireObject merged = target;
        std::set<PropId> changed;
        source.MergeObjectTo(merged, {}, false, c.overwrite, 0, &changed, c.deep);
        EXPECT_EQ(changed, c.changed);
        SWCharString s;
        merged.GetPropString(1, s);
        EXPECT_EQ(s, c.prop1);
        int32_t l = 0;
        EXPECT_TRUE(merged.GetPropLong(2, l));
        // Properties present only in the target survive every mode.
        EXPECT_TRUE(merged.GetPropLong(4, l)) << "target-only properties stay";
        const CWireObject& nested = merged.GetPropBag(3);
        const char16_t* expected[] = {c.nested1, c.nested2, c.nested3};
        for (PropId id = 1; id <= 3; ++id) {
            SWCharString value;
            bool present = nested.GetPropString(id, value);
            const char16_t* want = expected[id - 1];
            EXPECT_EQ(present, want != nullptr) << "nested " << id;
            if (want && present) {
                EXPECT_EQ(value, want) << "nested " << id;
            }
        }
    }
}

TEST(WireObjectMerge, SkippedIdsAndUnchangedValuesAreNotReported) {
    CWireObject source;
    source.SetPropLong(1, 1);
    source.SetPropLong(2, 2);
    CWireObject target;
    target.SetPropLong(1, 1);
    std::set<PropId> changed;
    // Id 2 is in the skip set, and id 1 already holds the same value, so nothing is added and
    // nothing is reported.
    source.MergeObjectTo(target, {2}, false, true, 0, &changed, true);
    EXPECT_TRUE(changed.empty());
    EXPECT_FALSE(target.isExistingPropName(2));
    // Passing null for the change set is allowed; after this merge target matches source.
    source.MergeObjectTo(target, {}, false, true, 0, nullptr, true);  // no change list: fine
    EXPECT_EQ(target, source);
    // Merging a bag into itself finds every value equal and reports nothing.
    source.MergeObjectTo(const_cast<CWireObject&>(source), {}, false, true, 0, &changed, true);
    EXPECT_TRUE(changed.empty());
}

// ---- Dump ------------------------------------------------------------------------------------

TEST(WireObjectDump, OneLinePerPropertyWithNameTypeFlagsAndValueNestedIndented) {
    CWireObject bag;
    // In the dump the quote is escaped with a backslash and the newline appears as \x0A, so each
    // property stays on one line.
    bag.SetPropString(SI_NAME, u"a\"b\nc", 3);
    CWireObject& nested = bag.SetPropBag(SI_ALIASES);
    nested.SetPropLong(SI_TOTAL, 1);
    nested.SetPropBoolean(CWireObject::ElementId(1), true);
    std::ostringstream out;
    // 2 is the starting indent; each nesting level adds two spaces, and the element id 1073741825
    // is named by its index, 1.
    bag.Dump(out, 2);
    EXPECT_EQ(out.str(),
              "  SI_NAME (3) String flags=3: \"a\\\"b\\x0Ac\"\n"
              "  SI_ALIASES (5011) Bag flags=0:\n"
              "    SI_TOTAL (32) Long flags=0: 1\n"
              "    1 (1073741825) Bool flags=0: true\n");
}

}  // namespace
