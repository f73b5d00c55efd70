/*
 * Compares two object stores by matching each object across them on a key (its CUID, else its id)
 * and reports objects found on only one side and objects whose comparable fields differ. Every
 * reference to another object (parent, owner, principals, roles) becomes that object's key. The
 * same object under different ids in the two stores therefore compares equal. Rights and role
 * lists are sorted, so the order a store returns them in does not count.
 */
#include "diff.h"

#include <algorithm>
#include <map>
#include <string>

namespace deployhost {
namespace {

// How an object is known in both repositories: its CUID, else its id (the
// few objects without a CUID have fixed ids).
std::string KeyOf(const CInfoObject& object) {
    // An object without a CUID and with id 12 gets the key "id 12".
    return object.GetCUID().IsNULL() ? "id " + std::to_string(object.GetId()) : object.GetCUID().ToUtf8();
}

// An id that names another object, as that object's key; 0 stays 0.
json Reference(const host::ObjectStore& store, OBJECT_ID id) {
    if (id == 0)
        return 0;
    const ConstInfoObjectPtr object = store.Get(id);
    // A dangling id becomes text that names it, so it cannot equal any existing object's key.
    return object ? json(KeyOf(*object)) : json("missing object " + std::to_string(id));
}

std::map<std::string, ConstInfoObjectPtr> ByKey(const host::ObjectStore& store) {
    std::map<std::string, ConstInfoObjectPtr> objects;
    for (OBJECT_ID id : store.AllIds())
        if (ConstInfoObjectPtr object = store.Get(id))
            objects.emplace(KeyOf(*object), std::move(object));
    return objects;
}

// The fields and entries of an object that two repositories should agree on.
json Comparable(const CInfoObject& object, const host::ObjectStore& store) {
    json fields = {{"name", object.GetName().ToUtf8()},
                   {"type", object.GetType()},
                   {"parent", Reference(store, object.GetParent())},
                   {"owner", Reference(store, object.GetOwnerId())},
                   {"flags", object.GetFlags()},
                   {"version", object.GetVersion()},
                   {"systemObject", object.IsSystemObject()},
                   {"applicationObject", object.IsApplicationObject()}};
    // Each property becomes its own field, "property " plus its name, so one changed property is
    // reported alone.
    for (const json& property : PropertiesJson(object.Props()))
        fields["property " + property["name"].get<std::string>()] = {{"type", property["type"]}, {"flags", property["flags"]},
                                                                     {"value", property["value"]}};
    json acl = json::array(), longRights = json::array(), roles = json::array();
    for (const auto& e : store.Acl(object.GetId()))
        acl.push_back({Reference(store, e.principal), e.right, e.scope, e.appliesTo, e.value});
    for (const auto& e : store.LongRights(object.GetId()))
        longRights.push_back({Reference(store, e.principal), e.right, e.scope, e.appliesTo, e.value});
    for (const auto& e : store.Roles(object.GetId()))
        roles.push_back({Reference(store, e.principal), Reference(store, e.role)});
    // Sorting makes the comparison ignore the order in which the store returns entries.
    for (json* list : {&acl, &longRights, &roles})
        std::sort(list->begin(), list->end());
    fields["acl"] = std::move(acl);
    fields["longRights"] = std::move(longRights);
    fields["roles"] = std::move(roles);
    return fields;
}

json Differences(const json& a, const json& b) {
    json differences = json::array();
    for (const auto& [what, value] : a.items()) {
        // A field missing on one side is compared and reported as null.
        const json other = b.contains(what) ? b[what] : json(nullptr);
        if (value != other)
            differences.push_back({{"what", what}, {"a", value}, {"b", other}});
    }
    // This second pass adds only fields that b has and a lacks, so no field is reported twice.
    for (const auto& [what, value] : b.items())
        if (!a.contains(what))
            differences.push_back({{"what", what}, {"a", nullptr}, {"b", value}});
    return differences;
}

json Identity(const std::string& key, const CInfoObject& object) {
    // cuid holds the key, which for an object without a CUID reads "id N".
    return {{"cuid", key}, {"id", object.GetId()}, {"name", object.GetName().ToUtf8()}};
}

}  // namespace

RepositoryDiff DiffRepositories(const host::ObjectStore& a, const host::ObjectStore& b) {
    RepositoryDiff diff;
    const auto inA = ByKey(a);
    const auto inB = ByKey(b);
    for (const auto& [key, object] : inA) {
        const auto other = inB.find(key);
        if (other == inB.end()) {
            diff.onlyInA.push_back(Identity(key, *object));
            continue;
        }
        // Each side is made comparable against its own store, so references resolve to keys within
        // that store.
        json differences = Differences(Comparable(*object, a), Comparable(*other->second, b));
        if (!differences.empty())
            diff.changed.push_back({{"cuid", key},
                                    {"name", object->GetName().ToUtf8()},
                                    {"idA", object->GetId()},
                                    {"idB", other->second->GetId()},
                                    {"differences", std::move(differences)}});
    }
    for (const auto& [key, object] : inB)
        if (!inA.count(key))
            diff.onlyInB.push_back(Identity(key, *object));
    return diff;
}

}  // namespace deployhost
