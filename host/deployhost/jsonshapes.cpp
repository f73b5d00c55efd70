/*
 * Turns repository objects, their property bags and access entries, and the module's plugin and
 * rights records into the JSON shapes deployhost prints, and writes the same repository content as
 * text. Property bags recurse: PropertyJsonAt calls PropertyValueJson, which re-enters
 * PropertiesJsonAt one level deeper for each nested bag. Both the JSON and the text writers
 * replace anything nested beyond CWireObject::MaxTextNesting with the kTooDeep marker. Object
 * output builds on ObjectJson, and StoredObjectJson adds the access list, long rights and roles
 * the store keeps. RepositoryJson and WriteRepositoryText pick their ids through IdsToShow.
 */
#include "jsonshapes.h"

#include <iomanip>
#include <ostream>

namespace deployhost {
namespace {

// What stands for a bag nested deeper than a repository stores: the writers
// below stop there rather than recurse without bound.
constexpr const char* kTooDeep = "(bags nested deeper than the repository stores; not shown)";

// Declared ahead because PropertyValueJson, defined next, recurses into it for nested bags.
json PropertiesJsonAt(const CWireObject& bag, int depth);

// Visits the alternative held in prop.value. Strings become UTF-8 and times ISO 8601. A bag
// becomes the array of its properties at depth + 1, or an empty array for a null bag pointer.
// Every other alternative goes to json unchanged.
json PropertyValueJson(const WireProp& prop, int depth) {
    return std::visit(
        [depth](const auto& value) -> json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SWCharString>)
                return value.ToUtf8();
            else if constexpr (std::is_same_v<T, SDateTime>)
                return value.ToIso8601();
            else if constexpr (std::is_same_v<T, WireProp::BagPtr>)
                return value ? PropertiesJsonAt(*value, depth + 1) : json::array();
            else
                return value;
        },
        prop.value);
}

// One object per entry with its five fields, in list order; an empty list gives [].
json AclJson(const std::vector<host::AclEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries)
        out.push_back({{"principal", e.principal}, {"right", e.right}, {"scope", e.scope}, {"appliesTo", e.appliesTo}, {"value", e.value}});
    return out;
}

// Same five-field shape as AclJson; the text form prints these values as limits rather than as
// granted or denied.
json LongRightsJson(const std::vector<host::LongRightEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries)
        out.push_back({{"principal", e.principal}, {"right", e.right}, {"scope", e.scope}, {"appliesTo", e.appliesTo}, {"value", e.value}});
    return out;
}

json RolesJson(const std::vector<host::RoleEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries)
        out.push_back({{"principal", e.principal}, {"role", e.role}});
    return out;
}

// A null bag pointer gives JSON null rather than an empty array, so a missing bag can be told
// apart from an empty one.
json BagOrNull(const std::shared_ptr<const CWireObject>& bag) {
    return bag ? PropertiesJson(*bag) : json(nullptr);
}

json StringsJson(const std::vector<SWCharString>& texts) {
    json out = json::array();
    for (const auto& text : texts)
        out.push_back(text.ToUtf8());
    return out;
}

// An empty list means every id in the store only when nothing was selected. With selected set, an
// empty list stays empty, so a selection that matched nothing prints nothing.
std::vector<OBJECT_ID> IdsToShow(const host::ObjectStore& store, const std::vector<OBJECT_ID>& ids, bool selected) {
    return ids.empty() && !selected ? store.AllIds() : ids;
}

// ---- text form ---------------------------------------------------------------------

std::string PropertyValueText(const WireProp& prop) {
    // Text form: strings are quoted and escaped through json's dump, bools print as true or false,
    // and other scalars go through dump. A bag prints as nothing, since its properties follow on
    // their own lines.
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SWCharString>)
                return json(value.ToUtf8()).dump();
            else if constexpr (std::is_same_v<T, SDateTime>)
                return value.ToIso8601();
            else if constexpr (std::is_same_v<T, WireProp::BagPtr>)
                return "";
            else if constexpr (std::is_same_v<T, bool>)
                return value ? "true" : "false";
            else
                return json(value).dump();
        },
        prop.value);
}

void WritePropertiesText(std::ostream& out, const CWireObject& bag, int indent) {
    // Indent 2 is depth 0 and each nesting adds 2, so indent / 2 - 1 is the depth; indent 4 gives
    // 1. Past MaxTextNesting, one marker line replaces the whole bag.
    if (indent / 2 - 1 > CWireObject::MaxTextNesting) {  // objects start at indent 2
        out << std::string(indent, ' ') << kTooDeep << '\n';
        return;
    }
    for (const auto& [id, prop] : bag) {
        out << std::string(indent, ' ') << CWireObject::PropertyName(id).ToUtf8() << " (" << id << ") "
            << PropTypeName(prop.type());
        // Flags appear only when nonzero, in hex; std::dec restores decimal for the numbers that
        // follow on the same stream.
        if (prop.flags)
            out << " flags 0x" << std::hex << prop.flags << std::dec;
        if (prop.type() == PropType::Bag) {
            out << '\n';
            // A bag's line ends with no value, and a null bag pointer prints no children.
            if (const auto& nested = std::get<WireProp::BagPtr>(prop.value))
                WritePropertiesText(out, *nested, indent + 2);
        } else {
            out << " = " << PropertyValueText(prop) << '\n';
        }
    }
}

}  // namespace

std::string Utf8(const SWCharString& text) {
    return text.ToUtf8();
}

json CuidJson(const SGUID& id) {
    // The null id maps to JSON null instead of its text form.
    return id.IsNULL() ? json(nullptr) : json(id.ToUtf8());
}

namespace {

json PropertyJsonAt(PropId id, const WireProp& prop, int depth) {
    return {{"id", id},
            {"name", CWireObject::PropertyName(id).ToUtf8()},
            {"type", PropTypeName(prop.type())},
            {"flags", prop.flags},
            {"value", PropertyValueJson(prop, depth)}};
}

json PropertiesJsonAt(const CWireObject& bag, int depth) {
    // Past the limit the result is the marker string, so a reader finds a string where a bag's
    // array would be.
    if (depth > CWireObject::MaxTextNesting) return kTooDeep;
    json out = json::array();
    for (const auto& [id, prop] : bag)
        out.push_back(PropertyJsonAt(id, prop, depth));
    return out;
}

}  // namespace

json PropertyJson(PropId id, const WireProp& prop) { return PropertyJsonAt(id, prop, 0); }

json PropertiesJson(const CWireObject& bag) { return PropertiesJsonAt(bag, 0); }

json ObjectJson(const CInfoObject& object) {
    // Keys come out in this order because json is ordered_json; lastModified is null for a null
    // time rather than a text.
    return {{"id", object.GetId()},
            {"cuid", CuidJson(object.GetCUID())},
            {"guid", CuidJson(object.GetGUID())},
            {"ruid", CuidJson(object.GetRUID())},
            {"name", object.GetName().ToUtf8()},
            {"type", object.GetType()},
            {"parent", object.GetParent()},
            {"owner", object.GetOwnerId()},
            {"flags", object.GetFlags()},
            {"version", object.GetVersion()},
            {"lastModified", object.GetLastModifyTime().IsNull() ? json(nullptr) : json(object.GetLastModifyTime().ToIso8601())},
            {"systemObject", object.IsSystemObject()},
            {"applicationObject", object.IsApplicationObject()},
            {"properties", PropertiesJson(object.Props())}};
}

json StoredObjectJson(const CInfoObject& object, const host::ObjectStore& store) {
    // ObjectJson's fields first, then the three lists the store keeps under the object's id.
    json out = ObjectJson(object);
    out["acl"] = AclJson(store.Acl(object.GetId()));
    out["longRights"] = LongRightsJson(store.LongRights(object.GetId()));
    out["roles"] = RolesJson(store.Roles(object.GetId()));
    return out;
}

json RepositoryJson(const host::ObjectStore& store, const std::vector<OBJECT_ID>& ids, bool selected) {
    json objects = json::array();
    // Ids with no object in the store are skipped here without a trace, while the text form prints
    // a line for them.
    for (OBJECT_ID id : IdsToShow(store, ids, selected))
        if (auto object = store.Get(id))
            objects.push_back(StoredObjectJson(*object, store));
    return {{"objects", std::move(objects)}};
}

void WriteRepositoryText(std::ostream& out, const host::ObjectStore& store, const std::vector<OBJECT_ID>& ids,
                         bool selected) {
    for (OBJECT_ID id : IdsToShow(store, ids, selected)) {
        auto object = store.Get(id);
        // A missing object still gets a line of its own, so an explicit id that matches nothing
        // shows up.
        if (!object) {
            out << "[" << id << "] no such object\n";
            continue;
        }
        out << "[" << id << "] " << object->GetName().ToUtf8() << "\n  type " << object->GetType() << "  parent "
            << object->GetParent() << "  owner " << object->GetOwnerId() << "  flags 0x" << std::hex << object->GetFlags()
            << std::dec << "  version " << object->GetVersion() << "\n  cuid " << object->GetCUID().ToUtf8()
            << "  last modified " << object->GetLastModifyTime().ToIso8601() << '\n';
        // Properties start at indent 2, the depth-0 indent that WritePropertiesText's nesting
        // check assumes.
        WritePropertiesText(out, object->Props(), 2);
        // Access entries print granted or denied from their value, while long-right entries print
        // their value as a limit.
        for (const auto& e : store.Acl(id))
            out << "  right " << e.right << " " << (e.value ? "granted" : "denied") << " to " << e.principal << " scope "
                << e.scope << " applies to " << e.appliesTo << '\n';
        for (const auto& e : store.LongRights(id))
            out << "  limit " << e.right << " = " << e.value << " for " << e.principal << " scope " << e.scope
                << " applies to " << e.appliesTo << '\n';
        for (const auto& e : store.Roles(id))
            out << "  role " << e.role << " for " << e.principal << '\n';
    }
}

json ErrorJson(const ISubsystem::Error& error) {
    return {{"number", error.number()}, {"category", error.category()}, {"message", error.message()}, {"arguments", error.args()}};
}

json PluginInfoJson(const PluginInfoPtr& info) {
    // A null pointer gives JSON null instead of an object.
    if (!info)
        return nullptr;
    const auto& p = *info;
    json iconLengths = json::array();
    // Only the size of each icon's content is printed, not its bytes.
    for (const auto& content : p.m_iconContents)
        iconLengths.push_back(content.size());
    return {{"cuid", CuidJson(p.m_CUID)},
            {"objectId", p.m_objectId},
            {"category", p.m_category},
            {"progId", Utf8(p.m_progId)},
            {"kind", Utf8(p.m_kind)},
            {"string399", Utf8(p.m_string399)},
            {"type", p.m_type},
            {"descriptorFile", Utf8(p.m_descriptorFile)},
            {"xsdFileName", Utf8(p.m_xsdFileName)},
            {"xsdFileNameBase", Utf8(p.m_xsdFileNameBase)},
            {"pluginString", Utf8(p.m_pluginString)},
            {"string405", Utf8(p.m_string405)},
            {"iconFileNames", StringsJson(p.m_iconFileNames)},
            {"iconContentLengths", std::move(iconLengths)},
            {"rootFolderCuids", StringsJson(p.m_rootFolderCuids)},
            {"unusedStrings", StringsJson(p.m_unusedStrings)},
            {"rootFolderIds", p.m_rootFolderIds},
            {"flag567", p.m_flag567},
            {"auditable", p.m_auditable},
            {"schedulable", p.m_schedulable},
            {"long21", p.m_long21},
            {"flag1951", p.m_flag1951},
            {"destinationable", p.m_destinationable},
            {"hasUrl", p.m_hasUrl},
            {"isLeaf", p.m_isLeaf},
            {"flag144", p.m_flag144},
            {"flag145", p.m_flag145},
            {"rolesBag", BagOrNull(p.m_rolesBag)},
            {"rightsBag", BagOrNull(p.m_rightsBag)},
            {"propertyRightsBag", BagOrNull(p.m_propertyRightsBag)},
            {"limitsBag", BagOrNull(p.m_limitsBag)},
            {"wholeBagPropertyCount", p.m_wholeBag ? json(p.m_wholeBag->size()) : json(nullptr)},
            {"parentTypesBag", BagOrNull(p.m_parentTypesBag)},
            {"childTypesBag", BagOrNull(p.m_childTypesBag)},
            {"existsUnderAllTypes", p.m_existsUnderAllTypes},
            {"existsAboveAllTypes", p.m_existsAboveAllTypes},
            {"rightCollection", p.m_rightCollection}};
}

json RightInfoSetJson(const IDeploymentSubsystem::RightInfoSet& rights) {
    json out = json::array();
    for (const auto& r : rights)
        out.push_back({{"rightId", r.m_rightId}, {"value", r.m_value}});
    return out;
}

json RightsByTypeJson(const std::map<ObjectType, IDeploymentSubsystem::RightInfoSet>& rights) {
    json out = json::array();
    // One entry per type, in the map's key order, each with its rights.
    for (const auto& [type, set] : rights)
        out.push_back({{"type", type}, {"rights", RightInfoSetJson(set)}});
    return out;
}

json ProgIdSetJson(const ProgIdSet& progIds) {
    json out = json::array();
    for (const auto& progId : progIds)
        out.push_back(progId.str().ToUtf8());
    return out;
}

}  // namespace deployhost
