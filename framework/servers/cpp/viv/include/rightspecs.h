// Right records passed between the deployment module and the security subsystem.
#pragma once

#include "foundation/wstring.h"
#include "objmodel/infoobject.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace RightScopes {
constexpr uint32_t This = 1;
constexpr uint32_t Descendants = 2;
}  // namespace RightScopes

constexpr ObjectType AnyObjectType = 0xFFFE;

// One Boolean right to set on an object for a principal.
struct RightSpec {
    uint32_t m_rightId = 0;
    ObjectType m_appliesTo = AnyObjectType;
    uint32_t m_scope = RightScopes::This;
    bool m_value = false;
    SWCharString m_kind;           // the kind whose right collection defines the right
    SWCharString m_appliesToKind;  // applies-to kind kept as text until plugins are known
    bool operator==(const RightSpec&) const = default;
};

// One numeric right (limit) to set on an object for a principal.
struct LongRightSpec {
    uint32_t m_rightId = 0;
    ObjectType m_appliesTo = AnyObjectType;
    uint32_t m_scope = RightScopes::This;
    int32_t m_value = 0;
    SWCharString m_appliesToKind;
    bool operator==(const LongRightSpec&) const = default;
};

// Everything one principal is to receive on one object.
struct RolePlusRights {
    std::vector<RightSpec> m_rights;
    std::vector<LongRightSpec> m_longRights;
    std::set<SWCharString> m_roles;  // role CUIDs
};

using PrincipalToRightsMap = std::map<OBJECT_ID, RolePlusRights>;
using PrincipalToRightsMapByCUID = std::map<SWCharString, RolePlusRights>;
