// Plugin records: building a PluginInfo from a plugin object, and writing a
// record back into a plugin object that is about to be committed.
#include "pluginhelper.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"

#include <array>
#include <set>
#include <utility>

using DeploymentSubsystem::PluginInfo;

namespace {

// Parent given to a plugin whose category is not found in kCategoryFolders, after
// ParentFromCategory reports it.
constexpr OBJECT_ID kPluginsFolder = 25;
// CommitPluginInfo sets this owner on every plugin object it writes.
constexpr OBJECT_ID kPluginOwner = 10;  // the built-in administrator user
// Category that gets kAuthenticationDefaults in CommitPluginInfo, unless the plugin is the one
// named by kBuiltInAuthenticationProgId, compared without case.
constexpr uint32_t kAuthenticationCategory = 3;
// The built-in authentication plugin keeps its own settings.
const char* const kBuiltInAuthenticationProgId = "secVeltrane";

struct CategoryFolder {
    uint32_t category;
    OBJECT_ID folder;
};
// One table serves both directions: ParentFromCategory looks up by category and CategoryFromParent
// by folder, each taking the first match. Each category and each folder must therefore appear once
// for the two lookups to undo each other.
constexpr std::array<CategoryFolder, 5> kCategoryFolders{{{1, 27}, {2, 28}, {3, 26}, {4, 29}, {5, 30}}};

// The nine plugin flags, with the record member each fills.
struct FlagField {
    PropId id;
    // Pointer to a bool member of PluginInfo, so that FillRecord, CommitPluginInfo and
    // IsRecordProperty walk one table instead of naming each flag.
    bool PluginInfo::*field;
};
// FillRecord reads these and CommitPluginInfo writes them, both in this order; a flag the object
// lacks reads as false.
const std::array<FlagField, 9> kPluginFlags{{
    {PropIds::SI_PLUGIN_FLAG_567, &PluginInfo::m_flag567},
    {PropIds::SI_PLUGIN_AUDITABLE, &PluginInfo::m_auditable},
    {PropIds::SI_PLUGIN_SCHEDULABLE, &PluginInfo::m_schedulable},
    {PropIds::SI_PLUGIN_DESTINATIONABLE, &PluginInfo::m_destinationable},
    {PropIds::SI_PLUGIN_HAS_URL, &PluginInfo::m_hasUrl},
    {PropIds::SI_PLUGIN_FLAG_1951, &PluginInfo::m_flag1951},
    {PropIds::SI_PLUGIN_IS_LEAF, &PluginInfo::m_isLeaf},
    {PropIds::SI_PLUGIN_FLAG_144, &PluginInfo::m_flag144},
    {PropIds::SI_PLUGIN_FLAG_145, &PluginInfo::m_flag145},
}};
// Kept apart from kPluginFlags because CommitPluginInfo writes these two last, after the copied
// bags; FillRecord reads them like the other flags.
const std::array<FlagField, 2> kTypeGraphFlags{{
    {PropIds::SI_PLUGIN_EXISTS_UNDER_ALL_TYPES, &PluginInfo::m_existsUnderAllTypes},
    {PropIds::SI_PLUGIN_EXISTS_ABOVE_ALL_TYPES, &PluginInfo::m_existsAboveAllTypes},
}};

// The six bags copied whole between plugin object and record.
struct BagField {
    PropId id;
    // Held as shared const bags, so one bag can be shared by several records; UpdateBag replaces
    // such a bag rather than editing it.
    std::shared_ptr<const CWireObject> PluginInfo::*field;
};
// A bag is copied only when it exists: FillRecord leaves the member untouched when the object
// lacks the bag, and CommitPluginInfo skips a null member.
const std::array<BagField, 6> kCopiedBags{{
    {PropIds::SI_PLUGIN_ROLES, &PluginInfo::m_rolesBag},
    {PropIds::SI_RIGHTS, &PluginInfo::m_rightsBag},
    {PropIds::SI_PROPERTY_RIGHTS, &PluginInfo::m_propertyRightsBag},
    {PropIds::SI_LIMITS, &PluginInfo::m_limitsBag},
    {PropIds::SI_PLUGIN_PARENT_TYPES, &PluginInfo::m_parentTypesBag},
    {PropIds::SI_PLUGIN_CHILD_TYPES, &PluginInfo::m_childTypesBag},
}};

// Defaults written on authentication plugins where the plugin sets nothing.
constexpr std::array<std::pair<PropId, bool>, 4> kAuthenticationDefaults{{
    {PropIds::SI_AUTH_FLAG_477, true},
    {PropIds::SI_AUTH_FLAG_478, true},
    {PropIds::SI_AUTH_FLAG_568, false},
    {PropIds::SI_AUTH_FLAG_577, false},
}};

// A missing property reads as false; the result of GetPropBoolean is not checked.
bool ReadFlag(const CInfoObject& object, PropId id) {
    bool value = false;
    object.GetPropBoolean(id, value);
    return value;
}

// Empty when the property is absent.
SWCharString ReadString(const CInfoObject& object, PropId id) {
    SWCharString value;
    object.GetPropString(id, value);
    return value;
}

// Elements "1".."count" of an array bag as strings; a missing element is empty
// and reported through `reportMissing(slot)`.
template <typename Report>
std::vector<SWCharString> ReadStringArray(const CWireObject& array, int32_t count, Report reportMissing) {
    // A zero or negative count gives an empty vector, so a bad SI_TOTAL never sizes it. For
    // example, count 3 reads ElementId(1) to ElementId(3) into values[0] to values[2].
    std::vector<SWCharString> values(count > 0 ? static_cast<size_t>(count) : 0);
    for (size_t slot = 1; slot <= values.size(); ++slot) {
        // Elements are numbered from 1; values[slot - 1] holds element slot and stays empty when
        // that element is missing.
        if (!array.GetPropString(CWireObject::ElementId(static_cast<uint32_t>(slot)), values[slot - 1])) reportMissing(slot);
    }
    return values;
}

// Writes `values` as an array bag under `id`, replacing what was there; an
// empty value leaves its element unset.
void WriteStringArray(CWireObject& props, PropId id, const std::vector<SWCharString>& values) {
    // Removing the array first drops elements past the new count; for example, three old elements
    // and two new values leave no element 3.
    props.RemovePropW(id);
    CWireObject& array = props.SetPropBag(id);
    // SI_TOTAL counts every value, empty ones included, so positions stay aligned with the
    // record's vector even where an element is unset.
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(values.size()));
    for (size_t slot = 1; slot <= values.size(); ++slot) {
        if (!values[slot - 1].empty())
            array.SetPropString(CWireObject::ElementId(static_cast<uint32_t>(slot)), values[slot - 1]);
    }
}

void ReadIcons(PluginInfo& info, const CInfoObject& object) {
    // When the names cannot be read the list is emptied, so ReadIconContents reads no slots and
    // the record has no icons.
    if (!PluginHelper::ReadIconFileNames(info.m_iconFileNames, object)) info.m_iconFileNames.clear();
    PluginHelper::ReadIconContents(info.m_iconContents, object, info.m_iconFileNames.size());
}

void ReadRootFolders(IObjectSubsystem& objSys, PluginInfo& info, const CInfoObject& object) {
    std::map<SGUID, OBJECT_ID> cuidToId;
    // The CUID array is preferred; only an object without it, or without its total, falls back to
    // the single SI_PLUGIN_ROOTFOLDER_ID below.
    if (PluginHelper::GetRootFolderIds(objSys, info.m_rootFolderCuids, cuidToId, object)) {
        for (const SWCharString& text : info.m_rootFolderCuids) {
            SGUID cuid;
            // Text that does not parse is treated like an unknown CUID: it is reported and
            // skipped, so m_rootFolderIds can be shorter than m_rootFolderCuids.
            auto found = SGUID::TryParse(text, cuid) ? cuidToId.find(cuid) : cuidToId.end();
            if (found == cuidToId.end()) {
                DEPLOY_ASSERT_MSG("FALSE", "No object with CUID %1 while adding plugin %2", text, info.m_progId);
                continue;
            }
            info.m_rootFolderIds.push_back(found->second);
        }
        return;
    }
    int32_t rootFolder = 0;
    // Only when the property exists; otherwise the record has no root folder.
    if (object.GetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, rootFolder)) info.m_rootFolderIds.push_back(static_cast<uint32_t>(rootFolder));
}

// Removes the versioned XSD texts from the record's copy of the plugin's bag:
// the index SI_PLUGIN_XSDS names them (an array of (name, value) pairs as
// ReadXsdFiles writes it).
void StripXsdTexts(CWireObject& wholeBag) {
    // The index is the SI_XSD_VALUE_PROP array inside the SI_PLUGIN_XSDS bag; when either is
    // missing, or the array has no total, nothing is removed.
    const CWireObject* indexBag = wholeBag.FindBag(PropIds::SI_PLUGIN_XSDS);
    const CWireObject* index = indexBag ? indexBag->FindBag(PropIds::SI_XSD_VALUE_PROP) : nullptr;
    int32_t total = 0;
    if (index == nullptr || !index->GetArrayTotal(total)) return;

    std::vector<SWCharString> textProperties;
    // Each element holds SI_NAME, the property that carries one schema text, and SI_VALUE, which
    // is used here only in the report when the name is missing.
    for (int32_t n = 1; n <= total; ++n) {
        try {
            const CWireObject& element = index->GetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n)));
            SWCharString property;
            if (!element.GetPropString(PropIds::SI_NAME, property) || property.empty()) {
                SWCharString label;
                element.GetPropString(PropIds::SI_VALUE, label);
                DEPLOY_ASSERT_MSG("FALSE", "Missing SI_XSD_VALUE_PROP for property [%1] of [%2] plug-in", label, n);
                continue;
            }
            textProperties.push_back(property);
        } catch (const CWireObject::PropError& e) {
            DEPLOY_TRACE(2, "Exception Caught Getting Property Bag, id=[%1] name=[%2]", e.id(), CWireObject::PropertyName(e.id()));
        }
    }
    // Removal waits until the walk ends because the index lives inside wholeBag and is read while
    // collecting. The index itself stays in the bag.
    for (const SWCharString& property : textProperties) wholeBag.RemovePropW(property);
}

// Fills the record fields other than category, type, name and kind, which BuildPluginInfo has
// already set. A PropError thrown here is caught by BuildPluginInfo and leaves the record partly
// filled.
bool FillRecord(IObjectSubsystem& objSys, PluginInfo& info, const CInfoObject& object, bool includeXsd) {
    info.m_CUID = object.GetCUID();
    info.m_objectId = object.GetId();
    info.m_pluginString = ReadString(object, PropIds::SI_VALUE);
    info.m_string399 = ReadString(object, PropIds::SI_PLUGIN_STRING_399);
    info.m_descriptorFile = ReadString(object, PropIds::SI_PLUGIN_DESCRIPTOR_FILE);
    info.m_xsdFileName = ReadString(object, PropIds::SI_PLUGIN_XSD_FILENAME);
    info.m_xsdFileNameBase = ReadString(object, PropIds::SI_PLUGIN_XSD_FILENAME_BASE);
    info.m_string405 = ReadString(object, PropIds::SI_PLUGIN_STRING_405);
    // Left as it was when the object lacks the property.
    object.GetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, info.m_rightCollection);
    // Property 21 is the parent id; an object whose bag does not carry it holds
    // it as its parent field.
    if (!object.GetPropLong(PropIds::SI_PARENTID, info.m_long21)) info.m_long21 = static_cast<int32_t>(object.GetParent());

    ReadIcons(info, object);
    ReadRootFolders(objSys, info, object);

    // Both flag tables are read the same way; they differ only in when CommitPluginInfo writes
    // them.
    for (const FlagField& flag : kPluginFlags) info.*flag.field = ReadFlag(object, flag.id);
    for (const FlagField& flag : kTypeGraphFlags) info.*flag.field = ReadFlag(object, flag.id);
    for (const BagField& bag : kCopiedBags) {
        // Deep copy, so the record does not share the object's bag; a bag the object lacks leaves
        // the member as it was.
        if (const CWireObject* found = object.Props().FindBag(bag.id)) info.*bag.field = std::make_shared<CWireObject>(*found);
    }

    // Full wire copy of the object; CommitPluginInfo loads it back first when it is set.
    auto wholeBag = std::make_shared<CWireObject>(object.ToWireObject());
    // With includeXsd the versioned schema texts are dropped from this copy, while the index that
    // names them stays.
    if (includeXsd) StripXsdTexts(*wholeBag);
    info.m_wholeBag = std::move(wholeBag);
    return true;
}

}  // namespace

// Linear search of kCategoryFolders. An unknown category is reported and the plugins folder is
// returned, so the object still gets a parent.
OBJECT_ID PluginHelper::ParentFromCategory(uint32_t category) {
    for (const CategoryFolder& entry : kCategoryFolders) {
        if (entry.category == category) return entry.folder;
    }
    DEPLOY_ASSERT_MSG("FALSE", "Unknown plugin category");
    return kPluginsFolder;
}

// Returning 0 marks an object whose parent is not a category folder; BuildPluginInfo refuses such
// an object.
uint32_t PluginHelper::CategoryFromParent(OBJECT_ID parent) {
    for (const CategoryFolder& entry : kCategoryFolders) {
        if (entry.folder == parent) return entry.category;
    }
    DEPLOY_ASSERT_MSG("FALSE", "Invalid plugin object: wrong parent");
    return 0;
}

bool PluginHelper::BuildPluginInfo(IObjectSubsystem& objSys, PluginInfo& info, const CInfoObject& object, bool includeXsd) {
    // The category comes from where the object sits, not from a property, so the object must
    // already be in one of the category folders.
    info.m_category = CategoryFromParent(object.GetParent());
    info.m_type = object.GetType();
    info.m_progId = object.GetName();
    // The kind must exist as a property; when it is missing, the report gives only the progId.
    if (!object.GetPropString(PropIds::SI_PLUGIN_KIND, info.m_kind)) {
        DEPLOY_ASSERT_MSG("FALSE", "%1", info.m_progId);
        return false;
    }
    // An empty name, an empty kind or a parent outside the category folders gives false with no
    // report.
    if (info.m_progId.empty() || info.m_kind.empty() || info.m_category == 0) return false;
    try {
        return FillRecord(objSys, info, object, includeXsd);
    } catch (const CWireObject::PropError& e) {
        DEPLOY_TRACE(2, "PluginHelper::BuildPluginInfo: property error %1 (id %2) in plugin %3 (id %4)", e.what(), e.id(),
                     info.m_progId, object.GetId());
        return false;
    }
}

// Writes the record into the object in three steps: the record's whole bag, then the fixed system
// settings, then each record field. Because of this order, the fields override what the bag held.
// A null object is ignored.
void PluginHelper::CommitPluginInfo(IObjectSubsystem& objSys, CInfoObject* object, const PluginInfo& info) {
    if (object == nullptr) return;
    CInfoObject& obj = *object;

    if (info.m_wholeBag) {
        // Loading the record's bag must not change which object this is: the
        // id was chosen by the caller (a rewritten plugin keeps its own, a bag
        // of another object must not redirect the write), the CUID check below
        // decides about the CUID, and the version belongs to the repository.
        const uint32_t version = obj.GetVersion();
        const OBJECT_ID id = obj.GetId();
        const SGUID cuid = obj.GetCUID();
        // Loads the bag over the object; the saved version, id and CUID are put back right after.
        CInfoObjectBag::Set(obj, *info.m_wholeBag, true);
        obj.SetVersion(version);
        // A zero id or a null CUID was not set before the load, so the value from the bag is
        // allowed to stay.
        if (id != 0) obj.SetId(id);
        if (!cuid.IsNULL()) obj.SetCUID(cuid);
    }

    // Every committed plugin is made a system object with the fixed flag below, owned by
    // kPluginOwner and placed under its category's folder.
    obj.IsSystemObject(true);
    obj.SetFlag(7, true);
    obj.SetOwnerId(kPluginOwner);
    // An unknown category is reported by ParentFromCategory and falls back to the plugins folder.
    obj.SetParent(ParentFromCategory(info.m_category));

    CWireObject& props = obj.Props();
    // The name property that came from the bag is dropped, so the name comes only from m_progId.
    props.RemovePropW(PropIds::SI_NAME);
    obj.SetName(info.m_progId);
    obj.SetPropString(PropIds::SI_PLUGIN_KIND, info.m_kind);
    obj.SetType(info.m_type);
    obj.SetPropString(PropIds::SI_VALUE, info.m_pluginString);
    obj.SetPropString(PropIds::SI_PLUGIN_STRING_399, info.m_string399);
    obj.SetPropString(PropIds::SI_PLUGIN_DESCRIPTOR_FILE, info.m_descriptorFile);
    // Empty XSD names are not written, so an empty record field keeps whatever the loaded bag
    // held.
    if (!info.m_xsdFileName.empty()) obj.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME, info.m_xsdFileName);
    if (!info.m_xsdFileNameBase.empty()) obj.SetPropString(PropIds::SI_PLUGIN_XSD_FILENAME_BASE, info.m_xsdFileNameBase);

    // A differing CUID is only reported; the object keeps its own CUID, as restored above.
    if (!info.m_CUID.IsNULL() && obj.GetCUID() != info.m_CUID) {
        DEPLOY_ASSERT_MSG("info.m_CUID.IsNULL() || (obj->GetCUID() == info.m_CUID)",
                          "Plugin %1 (id %2) cannot be committed with new CUID %3.  Old CUID is %4.", info.m_progId,
                          obj.GetId(), info.m_CUID.ToString(), obj.GetCUID().ToString());
    }

    obj.SetPropString(PropIds::SI_PLUGIN_STRING_405, info.m_string405);
    // Zero is not written, so a record without a right collection keeps any value from the bag.
    if (info.m_rightCollection != 0) obj.SetPropLong(PropIds::SI_PLUGIN_RIGHT_COLLECTION, info.m_rightCollection);

    std::vector<SWCharString> rootFolderCuids;
    for (uint32_t id : info.m_rootFolderIds) {
        // Ids are turned back into CUIDs. Id 0, or an id with no object, gives empty text, which
        // WriteStringArray counts but leaves unset. For example, ids {31, 0} give SI_TOTAL 2 with
        // only element 1 set.
        ConstInfoObjectPtr folder = id != 0 ? objSys.GetObject(id) : nullptr;
        rootFolderCuids.push_back(folder ? folder->GetCUID().ToString() : SWCharString());
    }
    WriteStringArray(props, PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, rootFolderCuids);
    // Icon names keep their record slots; an empty name leaves its element unset but does not move
    // later names.
    WriteStringArray(props, PropIds::SI_PLUGIN_ICON_FILENAMES, info.m_iconFileNames);

    for (const FlagField& flag : kPluginFlags) obj.SetPropBoolean(flag.id, info.*flag.field);
    // Compared without case, so the built-in plugin is left alone whatever the case of its
    // spelling.
    if (info.m_category == kAuthenticationCategory && !info.m_progId.EqualsNoCase(SWCharString(kBuiltInAuthenticationProgId))) {
        for (const auto& [id, value] : kAuthenticationDefaults) {
            // Only absent properties get a default, so values the plugin or its bag already set
            // are kept.
            if (!props.isExistingPropName(id)) obj.SetPropBoolean(id, value);
        }
    }

    for (const BagField& bag : kCopiedBags) {
        const std::shared_ptr<const CWireObject>& source = info.*bag.field;
        // A null member means the object had no such bag when the record was built; any bag the
        // object has is left as loaded.
        if (!source) continue;
        try {
            // Loads the record's copy into the bag under this id. A PropError is traced and the
            // remaining bags are still written.
            props.SetPropBag(bag.id).Set(*source, 0x10);
        } catch (const CWireObject::PropError& e) {
            DEPLOY_TRACE(2, "Exception Caught Setting Property, id=%1 name=%2", e.id(), CWireObject::PropertyName(e.id()));
        }
    }
    // Written after the bags.
    for (const FlagField& flag : kTypeGraphFlags) obj.SetPropBoolean(flag.id, info.*flag.field);
}

// False when the object has no icon-name array, or when the array has no total (which is
// reported). Otherwise true, with missing elements reported and kept as empty names.
bool PluginHelper::ReadIconFileNames(std::vector<SWCharString>& names, const CInfoObject& object) {
    const CWireObject* array = object.Props().FindBag(PropIds::SI_PLUGIN_ICON_FILENAMES);
    if (array == nullptr) return false;
    int32_t total = 0;
    if (!array->GetArrayTotal(total)) {
        DEPLOY_ASSERT_MSG("FALSE", "SI_PLUGIN_ICON_FILENAMES has no SI_TOTAL. Plugin is %1", object.GetName());
        return false;
    }
    // Names keep their slot positions: names[n-1] is element n, matching the icon slot properties.
    names = ReadStringArray(*array, total, [&](size_t slot) {
        DEPLOY_ASSERT_MSG("FALSE", "Missing icon filename %1 for %2", slot, object.GetName());
    });
    return true;
}

// Slot n reads property SI_PLUGIN_ICON_n_A, the name ReadIconFiles writes. For example, count 2
// reads SI_PLUGIN_ICON_1_A and SI_PLUGIN_ICON_2_A, and a missing one stays empty.
void PluginHelper::ReadIconContents(std::vector<SWCharString>& contents, const CInfoObject& object, size_t count) {
    contents.assign(count, SWCharString());
    for (size_t slot = 1; slot <= count; ++slot) {
        const SWCharString property = SWCharString("SI_PLUGIN_ICON_") + SWCharString::FromUInt(slot) + u"_A";
        object.Props().GetPropString(property, contents[slot - 1]);
    }
}

bool PluginHelper::IsRecordProperty(PropId id) {
    // Built once, on the first call, as a function-local static. The ids from the flag and bag
    // tables come from the same tables FillRecord and CommitPluginInfo use, so an entry added
    // there is covered here too.
    static const std::set<PropId> kRecordProperties = [] {
        std::set<PropId> ids{PropIds::SI_ID, PropIds::SI_NAME, PropIds::SI_PARENTID, PropIds::SI_OBTYPE, PropIds::SI_CUID,
                             PropIds::SI_GUID, PropIds::SI_RUID, PropIds::SI_OWNERID, PropIds::SI_FLAGS, PropIds::SI_VERSION,
                             PropIds::SI_UPDATE_TS, PropIds::SI_PLUGIN_KIND, PropIds::SI_VALUE, PropIds::SI_PLUGIN_STRING_399,
                             PropIds::SI_PLUGIN_DESCRIPTOR_FILE, PropIds::SI_PLUGIN_STRING_405, PropIds::SI_PLUGIN_XSD_FILENAME,
                             PropIds::SI_PLUGIN_XSD_FILENAME_BASE, PropIds::SI_PLUGIN_RIGHT_COLLECTION,
                             PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS, PropIds::SI_PLUGIN_ICON_FILENAMES};
        for (const FlagField& flag : kPluginFlags) ids.insert(flag.id);
        for (const FlagField& flag : kTypeGraphFlags) ids.insert(flag.id);
        for (const BagField& bag : kCopiedBags) ids.insert(bag.id);
        return ids;
    }();
    return kRecordProperties.count(id) != 0;
}

// Brings `stored` into line with `fresh` and answers whether it changed; a null pointer stands for
// no bag.
bool PluginHelper::UpdateBag(std::shared_ptr<const CWireObject>& stored, const std::shared_ptr<const CWireObject>& fresh) {
    if (!stored && !fresh) return false;
    // Only fresh exists: stored becomes a copy of it.
    if (!stored) {
        stored = std::make_shared<CWireObject>(*fresh);
        return true;
    }
    // Only stored exists: it is replaced by a new empty bag rather than set to null.
    if (!fresh) {
        // An already empty bag stays as it is: emptying it again is no change,
        // and reporting one would rewrite the plugin at every start.
        if (stored->empty()) return false;
        stored = std::make_shared<CWireObject>();
        return true;
    }
    // Equal bags have equal text forms; only bags that differ in what they
    // hold are compared by text, which is what decides.
    if (*stored == *fresh || stored->MakeURLA(0, 0) == fresh->MakeURLA(0, 0)) return false;
    // A new bag rather than loading into the stored one: the stored bag may be
    // shared with a record that someone else holds.
    stored = std::make_shared<CWireObject>(*fresh);
    return true;
}

// Reads the CUID array in slot order into `cuids`, then maps the valid, non-null CUIDs to object
// ids with one TranslateCUIDs call. Returns false only when the array or its total is missing.
bool PluginHelper::GetRootFolderIds(IObjectSubsystem& objSys, std::vector<SWCharString>& cuids,
                                    std::map<SGUID, OBJECT_ID>& cuidToId, const CInfoObject& object) {
    const CWireObject* array = object.Props().FindBag(PropIds::SI_PLUGIN_ROOTFOLDER_CUIDS);
    int32_t total = 0;
    if (array == nullptr || !array->GetArrayTotal(total)) return false;

    cuids = ReadStringArray(*array, total, [&](size_t) { DEPLOY_ASSERT_MSG("FALSE", "%1", object.GetName()); });
    std::set<SGUID> wanted;
    for (const SWCharString& text : cuids) {
        SGUID cuid;
        // CUIDs that do not parse, and null CUIDs, are left out of the lookup; ReadRootFolders
        // then skips them.
        if (SGUID::TryParse(text, cuid) && !cuid.IsNULL()) wanted.insert(cuid);
    }
    // No lookup is made at all when nothing valid was found.
    cuidToId = wanted.empty() ? std::map<SGUID, OBJECT_ID>() : objSys.TranslateCUIDs(wanted);
    // The map has one entry per distinct CUID found, so a repeated, unusable or unknown CUID makes
    // the counts differ. That is reported, but true is still returned.
    if (cuidToId.size() != cuids.size()) {
        DEPLOY_ASSERT_MSG("cuidToIdMap.GetCount() == lArraySize", "Plugin %1: %2 of its %3 root folder CUIDs name an object",
                          object.GetName(), cuidToId.size(), cuids.size());
    }
    return true;
}
