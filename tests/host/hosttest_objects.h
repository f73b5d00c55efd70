// Small helpers for the host tests: info objects built in one line.
#pragma once

#include "objmodel/infoobject.h"

#include <memory>

namespace hosttest {

inline InfoObjectPtr MakeObject(OBJECT_ID id, OBJECT_ID parent, const char* name, ObjectType type = 1, const char* cuid = nullptr) {
    auto object = std::make_shared<CInfoObject>();
    object->SetId(id);
    object->SetParent(parent);
    object->SetName(SWCharString(name));
    object->SetType(type);
    if (cuid)
        object->SetCUID(SGUID(cuid));
    return object;
}

inline InfoObjectPtr MakePlugin(OBJECT_ID id, ObjectType type, const char* progId) {
    auto object = MakeObject(id, 27, progId, type);
    object->SetFlags(ObjectFlags::PluginObject);
    return object;
}

}  // namespace hosttest
