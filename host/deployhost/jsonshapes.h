// The JSON shapes that deployhost prints (documented in docs/cli.md; scripts
// depend on them, so they change only by adding fields).
#pragma once

#include "DeploymentSubsystem.h"
#include "objectstore.h"

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <vector>

namespace deployhost {

using json = nlohmann::ordered_json;

std::string Utf8(const SWCharString& text);
json CuidJson(const SGUID& id);  // null for the null id

// One property: {"id", "name", "type", "flags", "value"}; a bag's value is the
// array of its properties.
json PropertyJson(PropId id, const WireProp& prop);
json PropertiesJson(const CWireObject& bag);

// An object's identity fields and properties.
json ObjectJson(const CInfoObject& object);
// ObjectJson plus the access list, long rights and roles that the store keeps.
json StoredObjectJson(const CInfoObject& object, const host::ObjectStore& store);
// {"objects": [...]} for the ids given, or for every object when `ids` is empty
// and not `selected` (a selection that matched nothing shows nothing).
json RepositoryJson(const host::ObjectStore& store, const std::vector<OBJECT_ID>& ids, bool selected = false);
// The same content as readable text.
void WriteRepositoryText(std::ostream& out, const host::ObjectStore& store, const std::vector<OBJECT_ID>& ids,
                         bool selected = false);

json ErrorJson(const ISubsystem::Error& error);
json PluginInfoJson(const PluginInfoPtr& info);
json RightInfoSetJson(const IDeploymentSubsystem::RightInfoSet& rights);
json RightsByTypeJson(const std::map<ObjectType, IDeploymentSubsystem::RightInfoSet>& rights);
json ProgIdSetJson(const ProgIdSet& progIds);

}  // namespace deployhost
