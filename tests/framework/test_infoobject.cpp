// Info objects: flags, copies, and the exchange of identity fields with the bag.
#include "objmodel/infoobject.h"
#include "subsystem.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace PropIds;

namespace {

const char* kCuid = "AXNWWTizCNNBrOt2AVUPfyE";
const char* kGuid = "BcgOFGfhCzJEg.VjnPaidmI";
const char* kRuid = "Cq_9Aa0Zz.Yy1Bb2Cc3Dd4E";

// An object with every identity field set and two ordinary properties.
CInfoObject FullObject() {
    // Sets every identity field plus exactly two ordinary properties, SI_DESCRIPTION and the
    // SI_ALIASES bag. Tests that count properties rely on that number 2.
    CInfoObject obj;
    obj.SetId(0xFFFFFFF0u);  // beyond the signed range: stored bit for bit
    obj.SetName(u"Report – Ü");
    obj.SetParent(25);
    // 0xFFFF is the largest value a 16-bit type can hold.
    obj.SetType(0xFFFF);
    obj.SetCUID(SGUID(kCuid));
    obj.SetGUID(SGUID(kGuid));
    obj.SetRUID(SGUID(kRuid));
    obj.SetOwnerId(10);
    // 0x80000084 sets bits 31, 7 and 2. Dump is later checked for this hex form.
    obj.SetFlags(0x80000084u);
    obj.SetVersion(7);
    obj.SetLastModifyTime(SDateTime(1700000000123));
    obj.SetPropString(SI_DESCRIPTION, u"description");
    // SI_ALIASES is a nested bag, which the copy test uses to check that copying is deep.
    obj.Props().SetPropBag(SI_ALIASES).SetPropLong(SI_TOTAL, 0);
    return obj;
}

// Compares the identity fields through their getters only. Property bags are compared separately
// where needed.
void ExpectSameIdentity(const CInfoObject& a, const CInfoObject& b) {
    EXPECT_EQ(a.GetId(), b.GetId());
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetParent(), b.GetParent());
    EXPECT_EQ(a.GetType(), b.GetType());
    EXPECT_EQ(a.GetCUID(), b.GetCUID());
    EXPECT_EQ(a.GetGUID(), b.GetGUID());
    EXPECT_EQ(a.GetRUID(), b.GetRUID());
    EXPECT_EQ(a.GetOwnerId(), b.GetOwnerId());
    EXPECT_EQ(a.GetFlags(), b.GetFlags());
    EXPECT_EQ(a.GetVersion(), b.GetVersion());
    EXPECT_EQ(a.GetLastModifyTime(), b.GetLastModifyTime());
}

// The properties that CopyMembersToPropertyBag writes into the bag and CopyMembersFromPropertyBag
// takes back out. ToWireObject's property count is this list's size plus the two ordinary
// properties.
const PropId kIdentityIds[] = {SI_ID, SI_NAME, SI_PARENTID, SI_OBTYPE, SI_CUID, SI_GUID, SI_RUID, SI_OWNERID, SI_FLAGS, SI_VERSION, SI_UPDATE_TS};

TEST(InfoObjectFlags, SettingMarksAndClearingUnmarksTheChangedBit) {
    CInfoObject obj;
    obj.SetFlags(0x1);
    // SetFlag(7) on flags 0x1 gives 0x81. The changed mask records only bit 7 (0x80), not the bit
    // set through SetFlags. IsPluginObject turns true with bit 7.
    obj.SetFlag(7, true);
    EXPECT_TRUE(obj.GetFlag(7));
    EXPECT_TRUE(obj.IsPluginObject());
    EXPECT_EQ(obj.GetFlags(), 0x81u);
    EXPECT_EQ(obj.GetChangedMask(), 0x80u);

    obj.SetFlag(31, true);
    EXPECT_EQ(obj.GetChangedMask(), 0x80000080u);
    // Clearing bit 7 removes it from both the flags and the changed mask, leaving bit 31 in each.
    obj.SetFlag(7, false);
    EXPECT_FALSE(obj.GetFlag(7));
    EXPECT_EQ(obj.GetFlags(), 0x80000001u);
    EXPECT_EQ(obj.GetChangedMask(), 0x80000000u);

    // Bit numbers of 32 and above are ignored: the flags and mask stay as they were, and
    // GetFlag(32) is false.
    obj.SetFlag(32, true);  // no such flag
    obj.SetFlag(100, true);
    EXPECT_EQ(obj.GetFlags(), 0x80000001u);
    EXPECT_EQ(obj.GetChangedMask(), 0x80000000u);
    EXPECT_FALSE(obj.GetFlag(32));
}

TEST(InfoObjectCopy, CopyIsDeep) {
    CInfoObject original = FullObject();
    original.IsSystemObject(true);
    original.SetChangedMask(0x4);
    // The copy keeps the identity fields, the system flag, the changed mask and an equal property
    // bag.
    CInfoObject copy(original, false, 1, 2);
    ExpectSameIdentity(copy, original);
    EXPECT_TRUE(copy.IsSystemObject());
    EXPECT_EQ(copy.GetChangedMask(), 0x4u);
    EXPECT_EQ(copy.Props(), original.Props());
    // Changing the copy's nested bag must leave the original's SI_TOTAL at 0, which shows the
    // nested bag was copied, not shared. `total` starts at -1 so a failed read would also show.
    copy.Props().GetPropBag(SI_ALIASES).SetPropLong(SI_TOTAL, 5);
    int32_t total = -1;
    original.Props().GetPropBag(SI_ALIASES).GetPropLong(SI_TOTAL, total);
    EXPECT_EQ(total, 0);
}

TEST(InfoObjectMembers, IdentityFieldsRoundTripThroughTheBag) {
    CInfoObject source = FullObject();
    // Writes every identity field into Props(). The ids go in as text, as the SI_CUID read through
    // GetPropString shows.
    source.CopyMembersToPropertyBag();
    for (PropId id : kIdentityIds)
        EXPECT_TRUE(source.Props().isExistingPropName(id)) << CWireObject::PropertyName(id).ToUtf8();
    SWCharString cuidText;
    EXPECT_TRUE(source.Props().GetPropString(SI_CUID, cuidText));
    EXPECT_EQ(cuidText.ToUtf8(), kCuid);

    CInfoObject target;
    target.Props() = source.Props();
    // Setting the fields from the bag also removes the identity properties from it, leaving only
    // the two ordinary ones.
    target.CopyMembersFromPropertyBag();
    ExpectSameIdentity(target, source);
    for (PropId id : kIdentityIds)
        EXPECT_FALSE(target.Props().isExistingPropName(id)) << CWireObject::PropertyName(id).ToUtf8();
    EXPECT_EQ(target.Props().size(), 2u);  // the two ordinary properties
}

TEST(InfoObjectMembers, NullAndEmptyFieldsAreLeftOutAndStaleOnesRemoved) {
    CInfoObject obj;
    // Null ids and default fields are not written. The stale SI_ID and SI_CUID entries already in
    // the bag are removed, so the bag ends up empty.
    obj.SetPropLong(SI_ID, 99);  // stale value from earlier
    obj.SetPropString(SI_CUID, u"stale");
    obj.CopyMembersToPropertyBag();
    EXPECT_TRUE(obj.Props().empty());
}

TEST(InfoObjectMembers, TheThreeSwitchesChooseWhichFieldsAreTaken) {
    struct Case {
        bool cuid, identity, flagsAndVersion;
    };
    // Each switch alone, none, and all three. The switches are CUID alone, the identity group of
    // seven, and the flags group of three.
    const Case cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {false, false, false}, {true, true, true}};
    const std::set<PropId> identityGroup = {SI_ID, SI_NAME, SI_PARENTID, SI_OBTYPE, SI_GUID, SI_RUID, SI_OWNERID};
    const std::set<PropId> flagsGroup = {SI_FLAGS, SI_VERSION, SI_UPDATE_TS};
    CInfoObject source = FullObject();
    source.CopyMembersToPropertyBag();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cuid << c.identity << c.flagsAndVersion);
        CInfoObject obj;
        obj.Props() = source.Props();
        obj.CopyMembersFromPropertyBag(c.cuid, c.identity, c.flagsAndVersion);
        for (PropId id : kIdentityIds) {
            // A property leaves the bag exactly when its group's switch is on, so its presence
            // must be the opposite of `taken`. For example, with only identity on, SI_ID is gone
            // but SI_CUID and SI_FLAGS remain.
            bool taken = id == SI_CUID ? c.cuid : identityGroup.count(id) ? c.identity : c.flagsAndVersion;
            EXPECT_NE(obj.Props().isExistingPropName(id), taken) << CWireObject::PropertyName(id).ToUtf8();
        }
        // Only fields that are taken reach the members. The others keep defaults that differ from
        // the source's values.
        EXPECT_EQ(obj.GetCUID() == source.GetCUID(), c.cuid);
        EXPECT_EQ(obj.GetId() == source.GetId(), c.identity);
        EXPECT_EQ(obj.GetRUID() == source.GetRUID(), c.identity);
        EXPECT_EQ(obj.GetVersion() == source.GetVersion(), c.flagsAndVersion);
        EXPECT_EQ(obj.GetLastModifyTime() == source.GetLastModifyTime(), c.flagsAndVersion);
    }
}

TEST(InfoObjectMembers, InvalidIdTextThrows50072AndChangesNothing) {
    const PropId ids[] = {SI_CUID, SI_GUID, SI_RUID};
    // Too short, a character outside the alphabet, a first digit beyond 'D', and a leading space.
    // Each is tried in each of the three id properties.
    const char16_t* badTexts[] = {u"short", u"AXNWWTizCNNBrOt2AVUPfy!", u"ZXNWWTizCNNBrOt2AVUPfyE", u" AXNWWTizCNNBrOt2AVUPfyE"};
    for (PropId id : ids) {
        for (const char16_t* text : badTexts) {
            SCOPED_TRACE(CWireObject::PropertyName(id).ToUtf8() + " = " + ToUtf8(text));
            CInfoObject obj;
            obj.SetPropLong(SI_ID, 5);
            obj.SetPropString(id, text);
            const CWireObject before = obj.Props();
            try {
                obj.CopyMembersFromPropertyBag();
                ADD_FAILURE() << "no exception";
            } catch (const ISubsystem::Error& e) {
                // Every case gives ISubsystem::Error with the InvalidCuid number, the message
                // "Invalid CUID", and the refused text as its one argument.
                EXPECT_EQ(e.number(), ErrorNumbers::InvalidCuid);
                EXPECT_EQ(e.message(), "Invalid CUID");
                ASSERT_EQ(e.args().size(), 1u);
                EXPECT_EQ(e.args()[0], ToUtf8(text));
            }
            // Nothing changes on failure: the bag is as before, and the valid SI_ID of 5 was not
            // taken either, so GetId stays 0.
            EXPECT_EQ(obj.Props(), before);
            EXPECT_EQ(obj.GetId(), 0u);
        }
    }
}

TEST(InfoObjectMembers, EmptyIdTextMeansNullAndWrongTypesStayInTheBag) {
    CInfoObject obj;
    obj.SetCUID(SGUID(kCuid));
    // Empty id text counts as null. It clears the CUID set just before and is removed from the
    // bag.
    obj.SetPropString(SI_CUID, u"");
    // This and the next two properties have the wrong type or a value above 16 bits (70000 is more
    // than 65535). They are not taken: the members keep their defaults, and the properties stay in
    // the bag with their original types.
    obj.SetPropString(SI_ID, u"12");         // a Long field given as text
    obj.SetPropLong(SI_OBTYPE, 70000);       // no 16-bit type
    obj.SetPropLong(SI_NAME, 3);             // a String field given as number
    obj.CopyMembersFromPropertyBag();
    EXPECT_TRUE(obj.GetCUID().IsNULL());
    EXPECT_FALSE(obj.Props().isExistingPropName(SI_CUID));
    EXPECT_EQ(obj.GetId(), 0u);
    EXPECT_EQ(obj.GetType(), 0);
    EXPECT_TRUE(obj.GetName().empty());
    EXPECT_TRUE(obj.Props().isStringProp(SI_ID));
    EXPECT_TRUE(obj.Props().isLongProp(SI_OBTYPE));
    EXPECT_TRUE(obj.Props().isLongProp(SI_NAME));
}

TEST(InfoObjectWire, ToWireObjectAndBackRestoresTheObject) {
    const CInfoObject source = FullObject();
    // Returns a new bag holding the identity fields and the two properties. The object's own
    // Props() gets no identity entries.
    CWireObject bag = source.ToWireObject();
    EXPECT_EQ(bag.size(), std::size(kIdentityIds) + 2);
    EXPECT_FALSE(source.Props().isExistingPropName(SI_ID)) << "ToWireObject leaves the object alone";

    // Through the text form too, as a store does.
    CWireObject stored;
    // Round trip through the text form with MakeURLA and LoadURLA. On load the identity properties
    // are taken out again, so the loaded Props() equals the source's.
    stored.LoadURLA(bag.MakeURLA());
    CInfoObject loaded;
    loaded.LoadFromWireObject(stored);
    ExpectSameIdentity(loaded, source);
    EXPECT_EQ(loaded.Props(), source.Props());
}

TEST(InfoObjectWire, LoadReplacesPropertiesAndKeepsIdentityFieldsTheBagLacks) {
    CInfoObject obj = FullObject();
    CWireObject bag;
    bag.SetPropString(SI_NAME, u"renamed");
    bag.SetPropLong(SI_PLUGIN_RIGHT_COLLECTION, 4);
    // Props() is replaced by the bag, so SI_DESCRIPTION is gone. SI_NAME, present in the bag,
    // updates the member and leaves the bag. Fields the bag lacks, such as CUID and version, keep
    // their values. One property remains.
    CInfoObjectBag::Set(obj, bag, true);
    EXPECT_EQ(obj.GetName(), u"renamed");
    EXPECT_EQ(obj.GetCUID(), SGUID(kCuid));
    EXPECT_EQ(obj.GetVersion(), 7u);
    EXPECT_FALSE(obj.Props().isExistingPropName(SI_DESCRIPTION));
    EXPECT_TRUE(obj.Props().isLongProp(SI_PLUGIN_RIGHT_COLLECTION));
    EXPECT_EQ(obj.Props().size(), 1u);

    CWireObject bad;
    bad.SetPropString(SI_CUID, u"bad");
    bad.SetPropLong(SI_VALUE, 1);
    // The bad CUID throws, and neither the fields nor the properties change. The SI_VALUE the bag
    // also carried is not added.
    const CInfoObject before = obj;
    EXPECT_THROW(obj.LoadFromWireObject(bad), ISubsystem::Error);
    ExpectSameIdentity(obj, before);
    EXPECT_EQ(obj.Props(), before.Props());
}

// Builds the array layout: SI_TOTAL holds the count, and the elements sit under ElementId(1) to
// ElementId(count). Element n has SI_ID 100+n and a description.
CWireObject ObjectArray(int count) {
    CWireObject bag;
    bag.SetPropLong(SI_TOTAL, count);
    for (int n = 1; n <= count; ++n) {
        CWireObject& element = bag.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n)));
        element.SetPropLong(SI_ID, 100 + n);
        element.SetPropString(SI_DESCRIPTION, u"d");
    }
    return bag;
}

TEST(InfoObjectBagSet, BuildsOneObjectPerElement) {
    CInfoObjectBag objects;
    // One object per element in element order, so ids 101 and 102. A total of 0 gives an empty
    // list.
    objects.Set(ObjectArray(2));
    ASSERT_EQ(objects.Objects().size(), 2u);
    EXPECT_EQ(objects.Objects()[0]->GetId(), 101u);
    EXPECT_EQ(objects.Objects()[1]->GetId(), 102u);
    EXPECT_TRUE(objects.Objects()[1]->Props().isStringProp(SI_DESCRIPTION));
    objects.Set(ObjectArray(0));
    EXPECT_TRUE(objects.Objects().empty());
}

TEST(InfoObjectBagSet, BrokenArraysThrowAndKeepThePreviousObjects) {
    CInfoObjectBag objects;
    objects.Set(ObjectArray(1));
    // Three broken arrays: SI_TOTAL missing, a total of 2 with element 2 missing, and a total of
    // -1. Each throws PropError, and the earlier list of one object with id 101 survives.
    CWireObject noTotal = ObjectArray(1);
    noTotal.RemovePropW(SI_TOTAL);
    CWireObject missingElement = ObjectArray(2);
    missingElement.RemovePropW(CWireObject::ElementId(2));
    CWireObject negative = ObjectArray(0);
    negative.SetPropLong(SI_TOTAL, -1);
    for (const CWireObject* bad : {&noTotal, &missingElement, &negative}) {
        EXPECT_THROW(objects.Set(*bad), CWireObject::PropError);
        ASSERT_EQ(objects.Objects().size(), 1u);
        EXPECT_EQ(objects.Objects()[0]->GetId(), 101u);
    }
}

TEST(InfoObjectUtilPairs, FillsAnArrayOfNameValueBagsReplacingOldContent) {
    CWireObject bag;
    // Element 9 stands for old content, and the true argument removes it. The result is SI_TOTAL
    // plus elements 1 and 2, so size 3 with total 2. Each element holds SI_NAME and SI_VALUE, and
    // an empty value is still stored.
    bag.SetPropBag(SI_PLUGIN_XSDS).SetPropLong(CWireObject::ElementId(9), 9);
    InfoObjectUtil::FillBagPropArrayStringUrlPair({{u"a.xsd", u"one"}, {u"b.xsd", u""}}, SI_PLUGIN_XSDS, true, bag);
    const CWireObject& arr = bag.GetPropBag(SI_PLUGIN_XSDS);
    EXPECT_EQ(arr.size(), 3u);
    int32_t total = 0;
    EXPECT_TRUE(arr.GetArrayTotal(total));
    EXPECT_EQ(total, 2);
    const char16_t* expected[][2] = {{u"a.xsd", u"one"}, {u"b.xsd", u""}};
    for (uint32_t n = 1; n <= 2; ++n) {
        const CWireObject& element = arr.GetPropBag(CWireObject::ElementId(n));
        SWCharString name, value;
        EXPECT_TRUE(element.GetPropString(SI_NAME, name));
        EXPECT_TRUE(element.GetPropString(SI_VALUE, value));
        EXPECT_EQ(name, expected[n - 1][0]);
        EXPECT_EQ(value, expected[n - 1][1]);
    }

    // An empty list leaves only SI_TOTAL, set to 0.
    InfoObjectUtil::FillBagPropArrayStringUrlPair({}, SI_PLUGIN_XSDS, true, bag);
    EXPECT_EQ(bag.GetPropBag(SI_PLUGIN_XSDS).size(), 1u);
    EXPECT_TRUE(bag.GetPropBag(SI_PLUGIN_XSDS).GetArrayTotal(total));
    EXPECT_EQ(total, 0);
}

TEST(InfoObjectDump, ShowsIdentityAndProperties) {
    CInfoObject obj = FullObject();
    std::ostringstream out;
    obj.Dump(out);
    const std::string text = out.str();
    // Dump prints the id as unsigned decimal (0xFFFFFFF0 is 4294967280), the flags in hex, the
    // three ids as text, and each property with its name, number and type.
    for (const char* part : {"id=4294967280", "parent=25", kCuid, kGuid, kRuid, "flags=0x80000084", "SI_DESCRIPTION (5009) String"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
