// Small builders of info objects for arranging a repository in tests.
#pragma once

#include "objmodel/infoobject.h"

namespace testsupport {

// An object with the identity fields a stored object needs; a fresh CUID unless one is given.
inline CInfoObject MakeObject(OBJECT_ID id, const char* name, ObjectType type, OBJECT_ID parent, const char* cuid = nullptr) {
    CInfoObject ob;
    ob.SetId(id);
    ob.SetName(name);
    ob.SetType(type);
    ob.SetParent(parent);
    ob.SetCUID(cuid ? SGUID(cuid) : SGUID::Create());
    return ob;
}

}  // namespace testsupport
