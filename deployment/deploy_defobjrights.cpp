// Rights and roles of default objects: the walk over SI_ADM_PRINCIPAL_RIGHTS that
// collects, per principal, a role and lists of rights into the object's
// post-processing record, and the legacy role table.
//
// Applies-to kinds are not resolved here. Default objects are created before any
// plugin is registered, so no kind except "Any" could be resolved yet. A right
// that names another kind keeps the kind text in m_appliesToKind and carries
// kUnresolvedAppliesTo (0) as its applies-to type until post-processing resolves
// the kind (and reports an unknown one); a right for every type carries
// AnyObjectType (0xFFFE) and an empty m_appliesToKind.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"

#include <map>

namespace {

// Applies-to type given to a right that names a kind other than "Any". Post-processing resolves it
// later from the kind text.
constexpr ObjectType kUnresolvedAppliesTo = 0;
// SI_RIGHT_TYPE value for a right whose SI_VALUE is read as a boolean. GetRight stores such a
// right in m_rights.
constexpr int32_t kBooleanRight = 0;
// SI_RIGHT_TYPE value for a right whose SI_VALUE is read as a 32-bit integer. GetRight stores such
// a right in m_longRights.
constexpr int32_t kLongRight = 1;

// Name of the principals bag and the root of every versioned path built below, e.g.
// SI_ADM_PRINCIPAL_RIGHTS.2.SI_RIGHTS.1.
const char16_t kPrincipalRights[] = u"SI_ADM_PRINCIPAL_RIGHTS";

// Legacy role numbers (SI_VALUE of a role bag) to role CUIDs. Role 1 is accepted
// with an empty CUID.
bool LegacyRoleCuid(int32_t legacy, SWCharString& out) {
    // Only 1 to 5 are known. For 1, out is cleared and true is returned. For any other number,
    // e.g. 6, false is returned and out is left as it was.
    switch (legacy) {
        case 1: out.clear(); return true;
        case 2: out = u"Acagufm667pEuwpfj0zYpaQ"; return true;
        case 3: out = u"ARyVDaEmPM5BiH1em9k6utc"; return true;
        case 4: out = u"AeiidL1fVJRMnQDqyKYJjC8"; return true;
        case 5: out = u"AVog52Tl72ZGvIReeqKndUA"; return true;
        default: return false;
    }
}

// The principal's entry: by CUID when the principal was given by CUID, else by id.
RolePlusRights& EntryFor(CDeploy::DefObjPostProcessingInfo& record, const SWCharString& principalCuid,
                         OBJECT_ID principalId) {
    // CollectPrincipalRights reads the CUID only when SI_PRINCIPAL_ID is absent, so a principal is
    // filed under exactly one of the two tables, never both.
    if (!principalCuid.empty()) return record.m_rightsByCuid[principalCuid];
    return record.m_rightsById[principalId];
}

SWCharString PrincipalText(const SWCharString& principalCuid, OBJECT_ID principalId) {
    // Text used only in trace and assertion messages, e.g. id 12 with an empty CUID gives "12".
    return principalCuid.empty() ? SWCharString::FromUInt(principalId) : principalCuid;
}

// Builds the dotted paths matched against the versions map: Child(u"SI_ADM_PRINCIPAL_RIGHTS", 2)
// gives "SI_ADM_PRINCIPAL_RIGHTS.2", and Child of that with u"SI_ROLE" gives
// "SI_ADM_PRINCIPAL_RIGHTS.2.SI_ROLE".
SWCharString Child(const SWCharString& path, const SWCharString& name) { return path + u"." + name; }
SWCharString Child(const SWCharString& path, int32_t element) { return Child(path, SWCharString::FromInt(element)); }

// The versioned-in test: existing version < v <= file version. Paths are matched
// without regard to case, as the property names in them are.
class VersionedIn {
public:
    // Copies the map under case-insensitive keys. If two keys differ only by case, the one visited
    // later overwrites the earlier version.
    VersionedIn(const std::map<SMapString, int32_t>& versions, int32_t existingVersion, int32_t fileVersion)
        : m_existing(existingVersion), m_file(fileVersion) {
        for (const auto& [path, version] : versions) m_versions[SWCharStringCI(path)] = version;
    }
    bool operator()(const SWCharString& path) const {
        if (m_versions.empty()) return false;  // the usual file: nothing versioned
        const auto found = m_versions.find(SWCharStringCI(path));
        // Worked case with existing version 3 and file version 5: a path marked 4 is versioned in.
        // A path marked 3 was applied before, and one marked 6 is beyond this file, so both give
        // false. An unlisted path also gives false.
        return found != m_versions.end() && m_existing < found->second && found->second <= m_file;
    }
    // True when any of the listed sub-properties of path is versioned in. Callers use it to notice
    // a change to only part of a bag, which then makes them take the whole bag.
    bool AnyOf(const SWCharString& path, std::initializer_list<const char16_t*> children) const {
        if (m_versions.empty()) return false;
        for (const char16_t* child : children)
            if ((*this)(Child(path, child))) return true;
        return false;
    }

private:
    // Path to the version in which that path was added or changed.
    std::map<SWCharStringCI, int32_t> m_versions;
    int32_t m_existing;
    int32_t m_file;
};

// One way a right is recorded: scope, applies-to type and (unresolved) kind.
struct RightTarget {
    // RightScopes::This or RightScopes::Descendants.
    uint32_t scope;
    // AnyObjectType, or kUnresolvedAppliesTo when appliesToKind holds a kind name.
    ObjectType appliesTo;
    // Kind text exactly as the file gave it; empty when the right applies to every type.
    SWCharString appliesToKind;
};

}  // namespace

// Walks SI_ADM_PRINCIPAL_RIGHTS.1 to .N of a default object and decides for each principal, role
// and right whether this file must apply it. A new object takes everything. An existing one takes
// only the parts whose paths are versioned in between existingVersion and fileVersion. Chosen
// roles and rights are added to record through GetRole and GetRight. A missing or bad bag is
// reported and skipped without stopping the walk over the others.
void CDeploy::CollectPrincipalRights(const CInfoObject& object, bool isNew, int32_t existingVersion, int32_t fileVersion,
                                     const std::map<SMapString, int32_t>& versions, DefObjPostProcessingInfo& record) {
    const SWCharString& name = object.GetName();
    // Without the bag nothing is collected, and m_replacesRights is left as record had it.
    const CWireObject* principals = object.Props().FindBag(PropIds::SI_ADM_PRINCIPAL_RIGHTS);
    const char* const noRights = "CDeploy::CreateDefaultObjects: No roles or rights specified for default object %1";
    if (principals == nullptr) {
        DEPLOY_TRACE(0, noRights, name);
        return;
    }
    try {
        const VersionedIn V(versions, existingVersion, fileVersion);
        const SWCharString root(kPrincipalRights);
        // Every principal is taken when the object is new, or when the whole array or its SI_TOTAL
        // was versioned in, since the array then changed as a whole.
        const bool all = isNew || V(root) || V(Child(root, u"SI_TOTAL"));
        // Only an object deployed from a file before (it carries a version) has
        // an access list that a file gave; one placed by an earlier release
        // keeps its entries and gets the file's added, as it always did.
        record.m_replacesRights = all && !isNew && existingVersion > 0;
        // m_replacesRights is already set when a missing SI_TOTAL ends the walk here, so the flag
        // can be true with nothing collected.
        int32_t total = 0;
        if (!principals->GetArrayTotal(total)) {
            DEPLOY_TRACE(0, noRights, name);
            return;
        }
        DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: roles or rights specified for %1 principals for default object %2",
                     total, name);
        // Elements are numbered from 1 to SI_TOTAL. A gap in the numbering is reported per element
        // and does not end the walk.
        for (int32_t i = 1; i <= total; ++i) {
            const SWCharString P = Child(root, i);
            const CWireObject* principalBag = principals->FindBag(CWireObject::ElementId(static_cast<uint32_t>(i)));
            if (principalBag == nullptr) {
                DEPLOY_ASSERT_MSG("principalBag", "CDeploy::CreateDefaultObjects: principal rights bag %1 is missing for default object %2",
                                  i, name);
                continue;
            }
            // A principal is taken whole when everything is taken or its own bag is versioned in.
            // Versioning only its ID or CUID also takes it whole, with a report.
            bool principal = all || V(P);
            if (V.AnyOf(P, {u"SI_PRINCIPAL_ID", u"SI_PRINCIPAL_CUID"})) {
                principal = true;
                DEPLOY_ASSERT_MSG("0",
                                  "CDeploy::CreateDefaultObjects: Updating all of %1, even though only the principal ID/CUID was marked as versioned, on default object %2",
                                  P, name);
            }

            int32_t principalId = 0;
            SWCharString principalCuid;
            // SI_PRINCIPAL_ID wins over SI_PRINCIPAL_CUID. When the ID is present the CUID is not
            // read and stays empty. A zero or negative ID drops this principal.
            if (principalBag->GetPropLong(PropIds::SI_PRINCIPAL_ID, principalId)) {
                if (principalId <= 0) {
                    DEPLOY_ASSERT_MSG("principalId > 0", "CDeploy::CreateDefaultObjects: invalid principal id %1 for principal number %2 on default object %3",
                                      principalId, i, name);
                    continue;
                }
            } else if (!principalBag->GetPropString(PropIds::SI_PRINCIPAL_CUID, principalCuid) || principalCuid.empty()) {
                DEPLOY_ASSERT_MSG("0",
                                  "CDeploy::CreateDefaultObjects: both SI_PRINCIPAL_ID and SI_PRINCIPAL_CUID are missing for principal number %1 on default object %2",
                                  i, name);
                continue;
            }
            // principalId is still 0 when the principal was given by CUID. EntryFor then files it
            // by CUID.
            const OBJECT_ID id = static_cast<OBJECT_ID>(principalId);
            const SWCharString principalText = PrincipalText(principalCuid, id);

            // Role. A change of any part of the role replaces the whole role.
            const SWCharString roleP = Child(P, u"SI_ROLE");
            // Both branches call GetRole. The first only adds a report that a sub-property alone
            // was versioned.
            if (V.AnyOf(roleP, {u"SI_CUID", u"SI_VALUE", u"SI_RIGHT_SCOPE"})) {
                DEPLOY_ASSERT_MSG("0",
                                  "CDeploy::CreateDefaultObjects: Updating all of %1, even though only a sub-property was marked as versioned, on default object %2",
                                  roleP, name);
                GetRole(*principalBag, principalCuid, id, name, record);
            } else if (principal || V(roleP)) {
                GetRole(*principalBag, principalCuid, id, name, record);
            }

            // Rights.
            const CWireObject* rightsBag = principalBag->FindBag(PropIds::SI_RIGHTS);
            if (rightsBag == nullptr) {
                DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: no rights specified for principal %1 for default object %2. Continuing...",
                             principalText, name);
                continue;
            }
            const SWCharString rightsP = Child(P, u"SI_RIGHTS");
            // Rights are all taken when the principal is, or when SI_RIGHTS or its SI_TOTAL is
            // versioned in. Otherwise each right is tested on its own below.
            const bool rights = principal || V(rightsP) || V(Child(rightsP, u"SI_TOTAL"));
            int32_t rightTotal = 0;
            if (!rightsBag->GetArrayTotal(rightTotal)) {
                DEPLOY_ASSERT_MSG("rightsBag.isExistingPropName(WP_SI_TOTAL_N)",
                                  "CDeploy::CreateDefaultObjects: SI_RIGHTS of principal %1 on default object %2 has no SI_TOTAL",
                                  principalText, name);
                continue;
            }
            DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: %1 rights specified for principal %2 for default object %3",
                         rightTotal, principalText, name);
            for (int32_t j = 1; j <= rightTotal; ++j) {
                const SWCharString R = Child(rightsP, j);
                const bool part = V.AnyOf(R, {u"SI_ID", u"SI_VALUE", u"SI_RIGHT_TYPE", u"SI_KIND", u"SI_RIGHT_SCOPE",
                                              u"SI_RIGHT_APPLIES_TO_KIND"});
                // An untaken right is skipped before its bag is looked up, so a missing bag is
                // reported only for rights this file applies.
                if (!part && !rights && !V(R)) continue;
                const CWireObject* rightBag = rightsBag->FindBag(CWireObject::ElementId(static_cast<uint32_t>(j)));
                if (rightBag == nullptr) {
                    DEPLOY_ASSERT_MSG("rightBag", "CDeploy::CreateDefaultObjects: right bag %1 missing for principal %2 on default object %3",
                                      j, principalText, name);
                    continue;
                }
                if (part)
                    DEPLOY_ASSERT_MSG("0",
                                      "CDeploy::CreateDefaultObjects: Updating all of %1, even though only a sub-property was marked as versioned, on default object %2",
                                      R, name);
                // j is passed only so that messages can name the right bag.
                GetRight(*rightBag, principalCuid, id, name, j, record);
            }
        }
    } catch (...) {
        // Whatever was collected so far stays in the record.
        DEPLOY_TRACE(0, noRights, name);
    }
}

// Adds the role of one principal to its entry in record. SI_CUID is used when present. Otherwise a
// legacy SI_VALUE known to LegacyRoleCuid is mapped to a CUID. With neither, nothing is added and
// an assertion is reported.
void CDeploy::GetRole(const CWireObject& principalBag, const SWCharString& principalCuid, OBJECT_ID principalId,
                      const SWCharString& objectName, DefObjPostProcessingInfo& record) {
    const SWCharString principal = PrincipalText(principalCuid, principalId);
    const CWireObject* roleBag = principalBag.FindBag(PropIds::SI_ROLE);
    if (roleBag == nullptr) {
        DEPLOY_TRACE(0, "CDeploy::CreateDefaultObjects: no role specified for principalBag %1 for default object %2. Continuing...",
                     principal, objectName);
        return;
    }
    SWCharString roleCuid;
    bool found = roleBag->GetPropString(PropIds::SI_CUID, roleCuid);
    int32_t legacy = 0;
    // Legacy 1 yields an empty roleCuid that is still inserted as the role.
    if (!found && roleBag->GetPropLong(PropIds::SI_VALUE, legacy) && LegacyRoleCuid(legacy, roleCuid)) {
        found = true;
        DEPLOY_TRACE(0, "CDeploy::GetRole: Can't find SI_CUID that refers to custom role, using legacy SI_VALUE property for principalBag %1 on object %2",
                     principal, objectName);
    }
    if (!found) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::CreateDefaultObjects: invalid SI_VALUE or no SI_CUID specified for principalBag %1 on object %2",
                          principal, objectName);
        return;
    }
    EntryFor(record, principalCuid, principalId).m_roles.insert(roleCuid);
}

namespace {

// Reads SI_RIGHT_SCOPE and SI_RIGHT_APPLIES_TO_KIND: one target for an explicit
// right, the two default targets (this and descendants, every type) otherwise.
// Returns false when the right is to be dropped.
bool ReadRightTargets(const CWireObject& rightBag, const SWCharString& objectName, std::vector<RightTarget>& out) {
    // Both properties must be readable as strings for an explicit target.
    SWCharString scopeText;
    SWCharString kindText;
    const bool hasScope = rightBag.GetPropString(PropIds::SI_RIGHT_SCOPE, scopeText);
    const bool hasKind = rightBag.GetPropString(PropIds::SI_RIGHT_APPLIES_TO_KIND, kindText);
    if (!hasScope || !hasKind) {
        // Only one of the two (or either of another type) would silently widen the
        // right to every scope and type: say so, then take the default.
        const bool scopeExists = rightBag.isExistingPropName(PropIds::SI_RIGHT_SCOPE);
        const bool kindExists = rightBag.isExistingPropName(PropIds::SI_RIGHT_APPLIES_TO_KIND);
        if (scopeExists || kindExists)
            DEPLOY_ASSERT_MSG("(!rightBag.isExistingPropName(WP_SI_RIGHT_SCOPE_N) || !rightBag.isExistingPropName(WP_SI_RIGHT_APPLIES_TO_KIND_N))",
                              "CDeploy::GetRight: Must include both SI_RIGHT_SCOPE and SI_RIGHT_APPLIES_TO_KIND if not using default scope/kind");
        // Default for a right without scope and kind: two targets, this object and its
        // descendants, both for every type. A boolean right therefore yields two RightSpec
        // entries.
        out = {{RightScopes::This, AnyObjectType, {}}, {RightScopes::Descendants, AnyObjectType, {}}};
        return true;
    }

    RightTarget target{RightScopes::This, AnyObjectType, {}};
    // A blank or whitespace-only kind drops the right. The kind is tested before the scope, so a
    // right with both wrong reports only the kind.
    if (kindText.Trimmed().empty()) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::GetRight: Unknown type %1 specified in default right on default object %2", kindText,
                          objectName);
        return false;
    }
    // "Any" is matched without case and keeps AnyObjectType. Any other text is stored untrimmed
    // for post-processing to resolve.
    if (!kindText.EqualsNoCase(u"Any")) {
        target.appliesTo = kUnresolvedAppliesTo;
        target.appliesToKind = kindText;
    }
    // Only "this" and "descendants" are accepted, without case. Any other scope drops the right
    // even when its kind is valid.
    if (scopeText.EqualsNoCase(u"this")) {
        target.scope = RightScopes::This;
    } else if (scopeText.EqualsNoCase(u"descendants")) {
        target.scope = RightScopes::Descendants;
    } else {
        DEPLOY_ASSERT_MSG("0",
                          "CDeploy::GetRight: unknown right scope %1 specified for right in object %2 - acceptable values are 'this' and 'descendants'",
                          scopeText, objectName);
        return false;
    }
    out = {target};
    return true;
}

}  // namespace

// Turns one right bag into RightSpec or LongRightSpec entries, one per target from
// ReadRightTargets. Each is appended to the principal's entry. Failures are reported and leave
// record untouched for this right.
void CDeploy::GetRight(const CWireObject& rightBag, const SWCharString& principalCuid, OBJECT_ID principalId,
                       const SWCharString& objectName, int32_t rightNumber, DefObjPostProcessingInfo& record) {
    const SWCharString principal = PrincipalText(principalCuid, principalId);
    int32_t rightId = 0;
    // Zero is accepted as a right id; only a missing or negative one is rejected.
    if (!rightBag.GetPropLong(PropIds::SI_ID, rightId) || rightId < 0) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::GetRight: right id (SI_ID) is missing or invalid in right bag %1 for principal %2 on default object %3",
                          rightNumber, principal, objectName);
        return;
    }
    int32_t rightType = 0;
    if (!rightBag.GetPropLong(PropIds::SI_RIGHT_TYPE, rightType)) {
        DEPLOY_ASSERT_MSG("0", "CDeploy::GetRight: right type (SI_RIGHT_TYPE) is missing in right bag %1 for principal %2 on default object %3",
                          rightNumber, principal, objectName);
        return;
    }
    SWCharString kind;
    // SI_KIND is optional. It is stored only on boolean rights, and for long rights it appears in
    // this trace alone.
    if (rightBag.GetPropString(PropIds::SI_KIND, kind))
        DEPLOY_TRACE(0, "CDeploy::GetRight: right %1 specified for principal %2 for default object %3 is specific for kind %4",
                     rightId, principal, objectName, kind);

    std::vector<RightTarget> targets;
    // Targets are read before SI_VALUE, so a dropped scope or kind is reported instead of a
    // missing value.
    if (!ReadRightTargets(rightBag, objectName, targets)) return;
    const bool byCuid = !principalCuid.empty();
    // rightId is known to be non-negative here, so the unsigned id holds the same number.
    const uint32_t id = static_cast<uint32_t>(rightId);

    // SI_VALUE must be readable as a boolean. A value of another type is reported and nothing is
    // appended.
    if (rightType == kBooleanRight) {
        bool value = false;
        if (!rightBag.GetPropBoolean(PropIds::SI_VALUE, value)) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::GetRight: bool right value (SI_VALUE) is missing in right bag %1 for principal %2 on default object %3",
                              rightNumber, principal, objectName);
            return;
        }
        RolePlusRights& entry = EntryFor(record, principalCuid, principalId);
        // "none" is used only for the trace. The stored RightSpec keeps the empty kind.
        const SWCharString kindShown = kind.empty() ? SWCharString(u"none") : kind;
        for (size_t n = 0; n < targets.size(); ++n) {
            const RightTarget& target = targets[n];
            entry.m_rights.push_back(RightSpec{id, target.appliesTo, target.scope, value, kind, target.appliesToKind});
            // The second entry of a default right is told apart by a second blank.
            const std::string gap = n == 0 ? " " : "  ";
            const std::string format = "CDeploy::GetRight: set right %1 with value %2 and scope %3" + gap +
                                       (byCuid ? "specific to kind %4 for principal CUID %5 on default object %6"
                                               : "specific to kind %4 for principal ID %5 on default object %6");
            DEPLOY_TRACE(0, format, rightId, value, target.scope, kindShown, principal, objectName);
        }
        return;
    }
    // Long rights carry no SI_KIND. Each target appends one LongRightSpec with the integer value.
    if (rightType == kLongRight) {
        int32_t value = 0;
        if (!rightBag.GetPropLong(PropIds::SI_VALUE, value)) {
            DEPLOY_ASSERT_MSG("0", "CDeploy::GetRight: long right value (SI_VALUE) is missing in right bag %1 for principal %2 on default object %3",
                              rightNumber, principal, objectName);
            return;
        }
        RolePlusRights& entry = EntryFor(record, principalCuid, principalId);
        for (const RightTarget& target : targets) {
            entry.m_longRights.push_back(LongRightSpec{id, target.appliesTo, target.scope, value, target.appliesToKind});
            DEPLOY_TRACE(0,
                         byCuid ? "CDeploy::GetRight: set right %1 with value %2 and scope %3 for principal CUID %4 on default object %5"
                                : "CDeploy::GetRight: set right %1 with value %2 and scope %3 for principal ID %4 on default object %5",
                         rightId, value, target.scope, principal, objectName);
        }
        return;
    }
    // Any SI_RIGHT_TYPE other than 0 or 1 drops the right.
    DEPLOY_ASSERT_MSG("0", "CDeploy::GetRight: unknown right type %1 in right bag %2 for principal %3 on default object %4",
                      rightType, rightNumber, principal, objectName);
}

// Reads a role given either by CUID in cuidProp or by legacy number in legacyProp. When both are
// present the CUID is used after a report. An unknown legacy number or no role at all returns
// false with an assertion. Legacy 1 returns true with an empty out.
bool CDeploy::GetRoleCuidFromBag(const CWireObject& bag, PropId cuidProp, PropId legacyProp, SWCharString& out) {
    if (bag.GetPropString(cuidProp, out)) {
        if (bag.isExistingPropName(legacyProp))
            DEPLOY_ASSERT_MSG("!bag.isExistingPropName(legacyRolePropId)",
                              "CDeploy::GetRoleCuidFromBag: Role specifies both CUID and legacy ID");
        return true;
    }
    int32_t legacy = 0;
    if (bag.GetPropLong(legacyProp, legacy)) {
        if (LegacyRoleCuid(legacy, out)) return true;
        DEPLOY_ASSERT_MSG("0", "CDeploy::GetRoleCuidFromBag: Unknown legacy role id %1", legacy);
        return false;
    }
    DEPLOY_ASSERT_MSG("0", "CRoleMgr::updateRoleRightsFromPlugins: No role specified");
    return false;
}
