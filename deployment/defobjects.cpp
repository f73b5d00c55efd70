// The built-in default objects: the server object, the top-level system folders,
// three users and two user groups. The table is walked once per start-up; rows
// whose object is missing are created with their fixed id and CUID, existing
// objects are only checked for their CUID and otherwise left alone.
#include "defobjects.h"

#include "foundation/assertion.h"
#include "foundation/datetime.h"
#include "foundation/guid.h"
#include "foundation/resources.h"
#include "foundation/trace.h"

#include <cmath>
#include <limits>
#include <new>
#include <stack>
#include <string>

namespace {

// Row kinds of a property record.
enum RecordKind : int { String = 1, Long = 2, Short = 3, Double = 4, DateTime = 5, Boolean = 6, Int64 = 7, Bag = 8 };

// A Bag record whose number equals this value closes the innermost open bag, and any other number
// opens a new bag. Close() sets it and Open() leaves 0.
constexpr double kCloseBag = 1.0;
constexpr OBJECT_ID kSystemOwner = 10;
constexpr ObjectType kUserType = 19;
constexpr ObjectType kUserGroupType = 20;
constexpr OBJECT_ID kServerObjectId = 4;
constexpr OBJECT_ID kUnlistedUserId = 10;  // user 10 never enters the new-object set
constexpr uint32_t kDefaultObjectMarkFlags = 0x80000;

// ---- property records -------------------------------------------------------------
constexpr DefaultObjectProp Str(const char* name, const char* text) { return {String, name, text, 0, 0, 0}; }
constexpr DefaultObjectProp StrRes(const char* name, uint32_t resource) { return {String, name, nullptr, 0, 0, resource}; }
constexpr DefaultObjectProp Lng(const char* name, double number) { return {Long, name, nullptr, number, 0, 0}; }
constexpr DefaultObjectProp Bool(const char* name, const char* text) { return {Boolean, name, text, 0, 0, 0}; }
constexpr DefaultObjectProp Open(const char* name) { return {Bag, name, nullptr, 0, 0, 0}; }
// A close record's name only appears in the assertion message, because closing pops whatever bag
// is on top; opens and closes pair up by order, not by name.
constexpr DefaultObjectProp Close(const char* name) { return {Bag, name, nullptr, kCloseBag, 0, 0}; }

// A system folder: every folder carries an empty description and the calculated owner.
constexpr DefaultObjectRow Folder(OBJECT_ID id, OBJECT_ID parent, uint32_t flags, uint32_t nameResource, const char* cuid) {
    // Type 1 with owner kSystemOwner; the remaining 48 records stay zeroed, so their null names
    // end the list after the two records set here.
    DefaultObjectRow row{1, id, parent, kSystemOwner, flags, nullptr, nameResource, cuid, {}};
    row.props[0] = Str("SI_DESCRIPTION", "");
    row.props[1] = Str("SI_OWNER", "CALCULATE");
    return row;
}

}  // namespace

// Rows are created in this order. Each row after the first has its parent in an earlier row: the
// folders hang under 4, 26 to 30 under 25, users under 19 and groups under 20.
const DefaultObjectRow g_obs[g_obsCount] = {
    // row 0: the server object, root of everything below
    {13, 4, 0, 10, 0x30010, "This VIV", 0, "AXNWWTizCNNBrOt2AVUPfyE",
     {Str("SI_CLUSTER_NAME", "@Cluster"), Str("SI_COMMUNICATION_PROTOCOL", "DEFAULT"),
      Str("SI_OptionsNewObjectInputDirectory", "frs://Input/"), Str("SI_OptionsReportLocationOnVIV", "frs://Output/")}},
    // rows 1 to 23: the system folders
    Folder(48, 4, 0x0, 61266, "AVmJiqdOvoRBoU1vQCZydFE"),
    Folder(45, 4, 0x0, 61264, "AaIf8uqN5AZAn7jke7q8ffw"),
    Folder(47, 4, 0x0, 61265, "ATI2BcB9RGBFuBi5s1TwL7k"),
    Folder(43, 4, 0x2000, 50084, "AdoctK9h1sBHp3I6uG0Sh7M"),
    Folder(44, 4, 0x10, 61234, "AdOUe77Fi0pGl_B_jDkxh_c"),
    Folder(46, 4, 0x10, 61248, "AYYjM86wh3BFpIxkt4m0XBc"),
    Folder(56, 4, 0x10, 64043, "AX7dVpEMMhxCgyFoCMDXUJY"),
    Folder(18, 4, 0x0, 48078, "AWigQI18AAZJoXfRHLzWJ2c"),
    Folder(23, 4, 0x0, 49841, "ASHnC0S_Pw5LhKFbZ.iA_j4"),
    Folder(19, 4, 0x10, 47322, "AXhmigik4CBKra9ZYzR2ezE"),
    Folder(20, 4, 0x10, 49842, "AW7cVzZFpgFGjOVUdCiOpfE"),
    Folder(49, 4, 0x0, 61406, "AcUD83fMJzRDqb5l9u92aAA"),
    Folder(21, 4, 0x10, 49818, "AccQcXgPa09ItUYKNpuwo6A"),
    Folder(22, 4, 0x10, 49843, "Admn54NW6iJOjdI67VDKeZk"),
    Folder(24, 4, 0x10, 46707, "Aa.csD5VlndMiTmMDZpIy4Q"),
    Folder(25, 4, 0x10, 49844, "AfJefXvM1T9Mh1GYkmoOlP8"),
    Folder(26, 25, 0x10, 49845, "Afa_9tCOgo9Bv3vauA.Dl_g"),
    Folder(27, 25, 0x10, 49846, "AZTuljjHVn1LnsUsZK6gSos"),
    Folder(28, 25, 0x10, 49847, "AYZrzZ4fpX5JufNDGCq_rBg"),
    Folder(29, 25, 0x10, 49848, "AS_0674gIzdIiN4JlfAJPPg"),
    Folder(30, 25, 0x10, 60408, "AVhN2krRsY1HvJfH.Js9dFk"),
    Folder(41, 4, 0x10, 49873, "AYehkSvrLe1CsFqhXypUQ1I"),
    Folder(42, 4, 0x10, 49872, "AQa5hxfvK2FOgg0u6BqZ310"),
    // row 24: user 10
    {19, 10, 19, 10, 0x30, nullptr, 49831, "AeLq4SaDG0dEqgPyY4C1Tp8",
     {Open("SI_ALIASES"), Lng("SI_TOTAL", 1), Open("1"), Str("SI_ID", "10"), StrRes("SI_NAME", 49831),
      Bool("SI_DISABLED", "false"), Close("1"), Close("SI_ALIASES"), Str("ADM_NewPassword", ""),
      StrRes("SI_DESCRIPTION", 49832)}},
    // row 25: user 11
    {19, 11, 19, 10, 0x10, "Guest", 0, "AcgOFGfhCzJEg.VjnPaidmI",
     {Str("ADM_NewPassword", ""), Open("SI_ALIASES"), Lng("SI_TOTAL", 1), Open("1"), Str("SI_ID", "11"),
      Str("SI_NAME", "secVeltrane:Guest"), Bool("SI_DISABLED", "true"), Close("1"), Close("SI_ALIASES"),
      StrRes("SI_DESCRIPTION", 49834)}},
    // row 26: user 12
    {19, 12, 19, 10, 0x10, "Administrator", 0, "AfRWaT5_131NlLLf5bRMLKY",
     {StrRes("SI_DESCRIPTION", 49836), Open("SI_ALIASES"), Lng("SI_TOTAL", 1), Open("1"), Str("SI_ID", "12"),
      Str("SI_NAME", "secVeltrane:Administrator"), Bool("SI_DISABLED", "false"), Close("1"), Close("SI_ALIASES"),
      Str("ADM_NewPassword", "")}},
    // row 27: user group 1
    {20, 1, 20, 10, 0x10, nullptr, 49837, "AWiHvq39Xe9FtwJZUWJ31h0",
     {StrRes("SI_DESCRIPTION", 49838), Open("SI_ALIASES"), Lng("SI_TOTAL", 1), Open("1"), Str("SI_ID", "1"),
      StrRes("SI_NAME", 49837), Bool("SI_DISABLED", "false"), Close("1"), Close("SI_ALIASES")}},
    // row 28: user group 2, with the Administrator (12) as its one member
    {20, 2, 20, 10, 0x10, nullptr, 49839, "AS3BN0tYDc5DtiS5dx5ehNg",
     {StrRes("SI_DESCRIPTION", 49840), Open("SI_ALIASES"), Lng("SI_TOTAL", 1), Open("1"), Str("SI_ID", "2"),
      StrRes("SI_NAME", 49839), Bool("SI_DISABLED", "false"), Close("1"), Close("SI_ALIASES"),
      Open("SI_VLT_GROUP_MEMBERS"), Lng("SI_TOTAL", 1), Lng("1", 12), Close("SI_VLT_GROUP_MEMBERS")}},
};

namespace {

const char16_t kAliasPrefix[] = u"secVeltrane:";
// The id form adds one character to the name prefix; StringValue uses it for SI_ID values and
// calculated owners.
const char16_t kAliasIdPrefix[] = u"secVeltrane:#";

// Applies the property records of one row to a new object. Nested bags form a
// stack that starts with the object's own bag; every record writes into the top.
class RecordWriter {
public:
    // The stack's bottom entry is the object's own bag, which OpenOrCloseBag never pops.
    RecordWriter(CInfoObject& object, const DefaultObjectRow& row) : m_object(object), m_row(row) {
        m_bags.push(&object.Props());
    }

    // Looks up the property id from the record's name and writes a value converted according to
    // the record's kind. An unknown kind raises the assertion and writes nothing.
    void Apply(const DefaultObjectProp& record) {
        const PropId id = CWireObject::LookupProperty(record.name);
        // The top is read before a Bag record is handled, so an open record creates the new bag
        // inside the current top.
        CWireObject& bag = *m_bags.top();
        switch (record.kind) {
            case String: bag.SetPropString(id, StringValue(record), record.flags); break;
            case Long: bag.SetPropLong(id, LongValue(record), record.flags); break;
            // Short values go through the 32-bit path first, with its clamping and text parsing,
            // and are then narrowed to 16 bits.
            case Short: bag.SetPropShort(id, static_cast<int16_t>(LongValue(record)), record.flags); break;
            case Double: bag.SetPropDouble(id, DoubleValue(record), record.flags); break;
            case DateTime: bag.SetPropDateTime(id, DateTimeValue(record), record.flags); break;
            case Boolean: bag.SetPropBoolean(id, BooleanValue(record), record.flags); break;
            case Int64: bag.SetPropInt64(id, Int64Value(record), record.flags); break;
            case Bag: OpenOrCloseBag(record, id, bag); break;
            default:
                DEPLOY_ASSERT_MSG("0", "NewOb: unknown row kind %1 for property %2 of default object %3", record.kind,
                                  record.name, m_row.id);
                break;
        }
    }

    // The stack must end where it started: only the object's own bag.
    void Finish() {
        // For example, a row with Open("SI_ALIASES"), Open("1") and Close("1") but no
        // Close("SI_ALIASES") leaves two entries, and the message reports 1 open bag.
        if (m_bags.size() != 1 || m_bags.top() != &m_object.Props())
            DEPLOY_ASSERT_MSG("PropBags.size() == 1 && PropBags.top() == pObj",
                              "NewOb: %1 nested bag(s) left open in the properties of default object %2",
                              static_cast<unsigned long>(m_bags.size() - 1), m_row.id);
    }

private:
    void OpenOrCloseBag(const DefaultObjectProp& record, PropId id, CWireObject& bag) {
        // Opening pushes the bag that SetPropBag creates under this id in the current top.
        if (record.number != kCloseBag) {
            m_bags.push(&bag.SetPropBag(id, record.flags));
            return;
        }
        // Only a nested bag is popped; a close with nothing open raises the assertion and leaves
        // the stack as it is.
        if (m_bags.size() > 1) {
            m_bags.pop();
            return;
        }
        DEPLOY_ASSERT_MSG("PropBags.size() > 1", "NewOb: close record %1 of default object %2 has no open bag to close",
                          record.name, m_row.id);
    }

    SWCharString StringValue(const DefaultObjectProp& record) const {
        const PropId id = CWireObject::LookupProperty(record.name);
        // With no text, the value comes from the string resource, and resource 0 yields an empty
        // string.
        if (record.text == nullptr) {
            SWCharString text = record.resource == 0 ? SWCharString() : SResManager::LoadString(record.resource);
            const bool principal = m_row.type == kUserType || m_row.type == kUserGroupType;
            // User and group names loaded from resources get kAliasPrefix in front. Rows 25 and 26
            // give their SI_NAME as text, which the text branch stores unchanged.
            if (principal && id == PropIds::SI_NAME) text = kAliasPrefix + text;
            return text;
        }
        const SWCharString text(record.text);
        // An SI_ID without a colon, such as "10", becomes kAliasIdPrefix followed by "10"; a text
        // that already holds a colon is kept as written.
        if (id == PropIds::SI_ID && text.find(u':') == SWCharString::npos) return kAliasIdPrefix + text;
        // For example, a folder's "CALCULATE" owner becomes kAliasIdPrefix followed by "10", taken
        // from the row's owner kSystemOwner.
        if (id == PropIds::SI_OWNER && text == u"CALCULATE") return kAliasIdPrefix + SWCharString::FromUInt(m_row.owner);
        return text;
    }

    int32_t LongValue(const DefaultObjectProp& record) const {
        int32_t value = 0;
        const double d = record.number;
        // The range is checked before casting because converting an out-of-range double to an
        // integer is undefined behavior. For example, 3e9 fails and clamps to the int32 maximum,
        // while NaN fails both comparisons, is neither above nor below zero, and stays 0.
        const bool fits = d >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
                          d <= static_cast<double>(std::numeric_limits<int32_t>::max());
        if (fits) {
            value = static_cast<int32_t>(d);
        } else {
            DEPLOY_ASSERT_MSG("((Int32s) d) <= MaxInt32s", "NewOb: number %1 of property %2 of default object %3 does not fit in 32 bits",
                              d, record.name, m_row.id);
            if (d > 0) value = std::numeric_limits<int32_t>::max();
            else if (d < 0) value = std::numeric_limits<int32_t>::min();
        }
        // When text is present and parses, it overrides the number; when it fails to parse, the
        // value taken from the number is kept.
        if (record.text != nullptr) {
            int32_t parsed = 0;
            if (SWCharString(record.text).ToInt32(parsed)) value = parsed;
            else
                DEPLOY_ASSERT_MSG(record.kind == Short ? "SStringConv::FromString(s, x)" : "SStringConv::FromString( s, l )",
                                  "NewOb: text '%1' of property %2 of default object %3 is not a decimal number",
                                  record.text, record.name, m_row.id);
        }
        return value;
    }

    int64_t Int64Value(const DefaultObjectProp& record) const {
        int64_t value = 0;
        const double d = record.number;
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        constexpr double kLimit = 9223372036854775808.0;
        // The range is half-open because -2^63 fits in int64 and 2^63 does not. NaN fails the test
        // and leaves 0.
        if (d >= -kLimit && d < kLimit) value = static_cast<int64_t>(d);
        else
            DEPLOY_ASSERT_MSG("((Int64s) d) <= MaxInt64s", "NewOb: number %1 of property %2 of default object %3 does not fit in 64 bits",
                              d, record.name, m_row.id);
        if (record.text != nullptr) {
            int64_t parsed = 0;
            if (SWCharString(record.text).ToInt64(parsed)) value = parsed;
            else
                DEPLOY_ASSERT_MSG("SStringConv::FromString( s, x )",
                                  "NewOb: text '%1' of property %2 of default object %3 is not a decimal number",
                                  record.text, record.name, m_row.id);
        }
        return value;
    }

    double DoubleValue(const DefaultObjectProp& record) const {
        double value = record.number;
        if (record.text != nullptr) {
            double parsed = 0;
            // Text that parses replaces the number; otherwise the number stands.
            if (SWCharString(record.text).ToDouble(parsed)) value = parsed;
            else
                DEPLOY_ASSERT_MSG("SStringConv::FromString( s, x )",
                                  "NewOb: text '%1' of property %2 of default object %3 is not a decimal fraction",
                                  record.text, record.name, m_row.id);
        }
        return value;
    }

    // Only the first character counts, so "true", "Yes" and "1" give true, while "false", an empty
    // text or a null text give false.
    static bool BooleanValue(const DefaultObjectProp& record) {
        if (record.text == nullptr) return false;
        switch (record.text[0]) {
            case 't': case 'T': case 'y': case 'Y': case '1': return true;
            default: return false;
        }
    }

    // "YYYY/MM/DD hh:mm:ss.sss", local time. Fields that do not parse keep their
    // defaults, so the value obtained so far is stored all the same.
    SDateTime DateTimeValue(const DefaultObjectProp& record) const {
        // The defaults are the values passed to FromLocal for any field the text never reaches.
        int fields[7] = {1970, 1, 1, 0, 0, 0, 0};
        static constexpr char kSeparators[7] = {'/', '/', ' ', ':', ':', '.', '\0'};
        const std::string text = record.text ? record.text : "";
        size_t pos = 0;
        bool ok = true;
        for (int i = 0; i < 7 && ok; ++i) {
            const size_t begin = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - begin < 9) ++pos;
            ok = pos > begin;
            if (!ok) break;
            fields[i] = std::stoi(text.substr(begin, pos - begin));
            const bool last = i == 6;
            // Every field but the last must be followed by its separator, and the last must end
            // the text. "2001/02/03 04:05:06.007" fills all seven fields, while "2001/02/03" stops
            // at the missing space and keeps the default time of day.
            if (last) ok = pos == text.size();
            else ok = pos < text.size() && text[pos++] == kSeparators[i];
        }
        SDateTime value;
        // FromLocal runs even after a parse failure, so the fields read so far still make up the
        // returned value.
        const bool converted = SDateTime::FromLocal(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], value);
        if (!ok || !converted)
            DEPLOY_ASSERT_MSG("SStringConv::FromString( pNext, YY ) && SStringConv::FromString( pNext, MM ) && "
                              "SStringConv::FromString( pNext, DD ) && SStringConv::FromString( pNext, hh ) && "
                              "SStringConv::FromString( pNext, mm ) && SStringConv::FromString( pNext, ss ) && "
                              "SStringConv::FromString( pNext, sss )",
                              "NewOb: text '%1' of property %2 of default object %3 is not a date of the form YYYY/MM/DD hh:mm:ss.sss",
                              text, record.name, m_row.id);
        return value;
    }

    CInfoObject& m_object;
    const DefaultObjectRow& m_row;
    std::stack<CWireObject*> m_bags;
};

// A non-empty text name takes precedence over the resource, and an empty text counts as absent.
SWCharString RowName(const DefaultObjectRow& row) {
    if (row.name != nullptr && row.name[0] != '\0') return SWCharString(row.name);
    if (row.nameResource != 0) return SResManager::LoadString(row.nameResource);
    return {};
}

// Raises the assertion with the same message it then throws as a BadDefaultObject error.
[[noreturn]] void ThrowNoName(const DefaultObjectRow& row) {
    const std::string text = "Error: no name for infoobject id " + std::to_string(row.id) + " (string resource " +
                             std::to_string(row.nameResource) + " missing) in NewOb().";
    DEPLOY_ASSERT_MSG("!name.empty()", "%1", text);
    throw ISubsystem::Error(ErrorNumbers::BadDefaultObject, 3, text);
}

}  // namespace

// Builds the object in memory only; committing it is left to the caller. The manager argument is
// not used.
void NewOb(InfoObjectPtr& out, const DefaultObjectRow& row, ISubsystemManager& /*manager*/) {
    InfoObjectPtr object;
    try {
        // An allocation failure is rethrown as the host's own out-of-memory error.
        object = std::make_shared<CInfoObject>();
    } catch (const std::bad_alloc&) {
        throw HostErrors::OutOfMemory();
    }

    object->SetType(static_cast<ObjectType>(row.type));
    object->SetFlags(row.flags);
    object->SetOwnerId(row.owner);
    object->SetPropBoolean(PropIds::SI_DEFAULT_OBJECT_MARK, true, kDefaultObjectMarkFlags);

    object->SetId(row.id);
    // The table's fixed CUID is used when the row has one, otherwise a fresh one. GUID and RUID
    // both receive the same newly created GUID.
    object->SetCUID(row.cuid != nullptr ? SGUID(row.cuid) : SGUID::Create());
    const SGUID guid = SGUID::Create();
    object->SetGUID(guid);
    object->SetRUID(guid);
    object->SetParent(row.parent);

    const SWCharString name = RowName(row);
    // The name is checked before any property is written, so a nameless row throws before any
    // records are applied.
    if (name.empty()) ThrowNoName(row);
    object->SetName(name);

    RecordWriter writer(*object, row);
    // Records are applied in order until the first null or empty name; a row that fills all 50
    // slots is applied in full.
    for (const DefaultObjectProp& record : row.props) {
        if (record.name == nullptr || record.name[0] == '\0') break;
        writer.Apply(record);
    }
    // Finish runs once, after every record, so bags may stay open across any number of records.
    writer.Finish();

    object->SetLastModifyTime(SDateTime::GetCurrentDateTime());
    out = std::move(object);
}

namespace {

// Builds one row, adjusts it for the server, and commits it to the object subsystem.
void CreateBuiltInObject(const DefaultObjectRow& row, ISubsystemManager& manager, IObjectSubsystem& objSys,
                         std::set<OBJECT_ID>& newObjects) {
    InfoObjectPtr object;
    NewOb(object, row, manager);
    DEPLOY_TRACE(0, "<System Subsystem> BuildDefaultObjs: Creating hardcoded default object %1", object->GetName());
    // The server row's table name is replaced by the manager's server name, which is also stored
    // in SI_SERVER_NAME.
    if (object->GetId() == kServerObjectId) {
        const SWCharString serverName = manager.GetServerName();
        object->SetName(serverName);
        object->SetPropString(PropIds::SI_SERVER_NAME, serverName, 0);
    }
    // Only user rows go into newObjects; groups, folders and the server object never do.
    if (object->GetType() == kUserType && object->GetId() != kUnlistedUserId) newObjects.insert(object->GetId());
    ConstInfoObjectPtr stored;
    // A failed commit raises the assertion; the stored copy is not used otherwise.
    if (!objSys.Commit(stored, object))
        DEPLOY_ASSERT_MSG("stored", "<System Subsystem> BuildDefaultObjs: The repository did not store hardcoded default object %1 (%2)",
                          row.id, object->GetName());
}

// Rows without a CUID skip the check. An existing object whose CUID differs from the table's
// raises the assertion and is left unchanged.
void CheckExistingCuid(const DefaultObjectRow& row, const CInfoObject& existing) {
    if (row.cuid == nullptr || existing.GetCUID() == SGUID(row.cuid)) return;
    DEPLOY_ASSERT_MSG("g_obs[i].CUID == NULL || pExisting->GetCUID() == SGUID( g_obs[i].CUID )",
                      "Existing object %1 has incorrect CUID. Reinitialize the database.", existing.GetName());
}

}  // namespace

// A linear scan over the 29 rows that returns the first row with a matching id.
const char* BuiltInCuid(OBJECT_ID id) {
    for (const DefaultObjectRow& row : g_obs)
        if (row.id == id) return row.cuid;
    return nullptr;
}

int BuildDefaultObjs(ISubsystemManager& manager, std::set<OBJECT_ID>& newObjects, std::set<OBJECT_ID>* created) {
    DEPLOY_SCOPE_TRACE(6, "BuildDefaultObjs");
    DEPLOY_TRACE(6, "Creating %1 standard objects", g_obsCount);
    IObjectSubsystem& objSys = manager.GetObjSys();
    // Each row is looked up by id. An existing object only has its CUID checked, and a missing one
    // is built, committed and, when requested, recorded in `created`.
    for (const DefaultObjectRow& row : g_obs) {
        const ConstInfoObjectPtr existing = objSys.GetObject(row.id);
        if (existing) {
            CheckExistingCuid(row, *existing);
            continue;
        }
        CreateBuiltInObject(row, manager, objSys, newObjects);
        if (created) created->insert(row.id);
    }
    // The return value is the number of rows, not the number created, so it is 29 even when every
    // object already exists.
    return g_obsCount;
}
