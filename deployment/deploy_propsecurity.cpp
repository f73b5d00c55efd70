// Property-level security: the rights that protect single properties of a plugin's
// objects, read from the plugin when it is added and answered per object.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"
#include "pluginrights.h"

#include <array>

namespace {

// The access codes that AccessCode gives for SI_RIGHT text; together with an object type, each one
// keys a list of rules in m_propertyLevelSecurity.
constexpr int32_t kAccessAdd = 1;
constexpr int32_t kAccessView = 3;
constexpr int32_t kAccessEdit = 6;

// The access code of an SI_RIGHT text; 0 when the text names no access kind.
int32_t AccessCode(const SWCharString& text) {
    // The match ignores case, so "view" gives kAccessView; any other text gives 0, and
    // readPropertyLevelSecurity skips an entry whose code is 0.
    static const std::array<std::pair<const char16_t*, int32_t>, 3> kCodes{
        {{u"Add", kAccessAdd}, {u"View", kAccessView}, {u"Edit", kAccessEdit}}};
    for (const auto& [name, code] : kCodes)
        if (text.EqualsNoCase(name)) return code;
    return 0;
}

// Element n of a wire array; callers count elements from 1 up to Total.
const CWireObject& Element(const CWireObject& array, int32_t n) {
    return array.GetPropBag(CWireObject::ElementId(static_cast<uint32_t>(n)));
}

int32_t Total(const CWireObject& array) {
    // The total starts at 0, so if GetArrayTotal does not set it, the callers' loops run zero
    // times.
    int32_t total = 0;
    array.GetArrayTotal(total);
    return total;
}

// The property a rule protects is looked up by the part of its name before the first ".".
PropId PropertyIdOf(const SWCharString& propertyName) {
    // "Owner.Name" is looked up as "Owner"; a name without a dot is looked up whole.
    const size_t dot = propertyName.find(u'.');
    return CWireObject::LookupProperty(dot == SWCharString::npos ? std::u16string_view(propertyName)
                                                                 : std::u16string_view(propertyName).substr(0, dot));
}

}  // namespace

void CDeploy::readPropertyLevelSecurity(const CInfoObject& plugin, ObjectType type, const SWCharString& pluginName) {
    // The type's rules for all three codes are dropped first, so reading a plugin again replaces
    // its rules instead of adding to them.
    for (int32_t code : {kAccessView, kAccessEdit, kAccessAdd}) m_propertyLevelSecurity.erase({type, code});

    const CWireObject* accessEntries = plugin.Props().FindBag(PropIds::SI_PROPERTY_RIGHTS);
    // A plugin with no SI_PROPERTY_RIGHTS bag leaves its type with no property rules.
    if (accessEntries == nullptr) return;

    const int32_t total = Total(*accessEntries);
    for (int32_t i = 1; i <= total; ++i) {
        // A PropError skips only the current access entry; the loop then moves on to the next one.
        try {
            const CWireObject& access = Element(*accessEntries, i);
            SWCharString rightText;
            if (!access.GetPropString(PropIds::SI_RIGHT, rightText)) {
                DEPLOY_ASSERT_MSG("", "CDeploy::readPropertyLevelSecurity: Error accessing property rights: required SI_RIGHT for "
                                      "property right %2 on default object %1=%3- skipping.",
                                  pluginName, i, type);
                continue;
            }
            const int32_t code = AccessCode(rightText);
            if (code == 0) {
                DEPLOY_ASSERT_MSG("", "CDeploy::readPropertyLevelSecurity: Error accessing property rights: unknown SI_RIGHT=%3 for "
                                      "property right %2 on default object %1 = %4 - skipping.",
                                  pluginName, i, rightText, type);
                continue;
            }

            // Rules are gathered here and stored only after every property has been read, so an
            // entry that throws partway stores none of its rules.
            std::vector<PropertyRule> rules;
            const int32_t properties = Total(access);
            for (int32_t j = 1; j <= properties; ++j) {
                const CWireObject* found = access.FindBag(CWireObject::ElementId(static_cast<uint32_t>(j)));
                if (found == nullptr) {
                    DEPLOY_ASSERT_MSG("", "CDeploy::readPropertyLevelSecurity: missing property entry %1 of property right %2 on "
                                          "default object %3 - skipping.",
                                      j, i, pluginName);
                    continue;
                }
                const CWireObject& entry = *found;
                PropertyRule rule;
                if (!entry.GetPropString(PropIds::SI_PROPERTY_NAME, rule.m_propertyName)) {
                    DEPLOY_ASSERT_MSG("", "CDeploy::readPropertyLevelSecurity: missing SI_PROPERTY_NAME in bag %1 of property right %2 "
                                          "on default object %3 - skipping.",
                                      j, i, pluginName);
                    continue;
                }
                // The full name is kept in the rule; only its part before the first dot picks the
                // property id.
                rule.m_propertyId = PropertyIdOf(rule.m_propertyName);

                int32_t rightId = 0;
                // A single SI_ID on the entry wins over a nested SI_PROPERTY_RIGHT_IDS list;
                // nested items that fail GetPropertyRightsEntry are dropped.
                if (GetPropertyRightsEntry(entry, pluginName, rightId)) {
                    rule.m_rightIds.push_back(rightId);
                } else if (const CWireObject* nested = entry.FindBag(PropIds::SI_PROPERTY_RIGHT_IDS)) {
                    const int32_t rights = Total(*nested);
                    for (int32_t k = 1; k <= rights; ++k) {
                        const CWireObject* right = nested->FindBag(CWireObject::ElementId(static_cast<uint32_t>(k)));
                        if (right && GetPropertyRightsEntry(*right, pluginName, rightId)) rule.m_rightIds.push_back(rightId);
                    }
                } else {
                    DEPLOY_ASSERT_MSG("", "CDeploy::readPropertyLevelSecurity: property %1 of property right %2 on default object %3 "
                                          "has neither SI_ID nor SI_PROPERTY_RIGHT_IDS; it is kept without rights.",
                                      rule.m_propertyName, i, pluginName);
                }
                // The rule is stored even when it ended up with no right ids.
                rules.push_back(std::move(rule));
            }
            // Several entries of the same access kind add up.
            std::vector<PropertyRule>& stored = m_propertyLevelSecurity[{type, code}];
            stored.insert(stored.end(), std::make_move_iterator(rules.begin()), std::make_move_iterator(rules.end()));
        } catch (const CWireObject::PropError&) {
            DEPLOY_ASSERT_MSG("", "CDeploy::readPropertyLevelSecurity: Error accessing property rights for default object %1 - "
                                  "skipping property right %2 for plugin %3.",
                              type, i, pluginName);
        }
    }
}

void CDeploy::DeferPropertyLevelSecurity() {
    // Starts a fresh deferral: the pending map is emptied, so ReadDeferredPropertyLevelSecurity
    // reads only what is recorded after this call.
    m_deferPropertyLevelSecurity = true;
    m_pendingPropertyLevelSecurity.clear();
}

// Reads the property rights of every plugin added since DeferPropertyLevelSecurity,
// now that the kind map holds every plugin: an SI_KIND resolves the same
// whatever order the plugins were added in.
void CDeploy::ReadDeferredPropertyLevelSecurity() {
    // The flag is cleared before reading. The swap leaves the member map empty while the loop
    // walks a local copy, one plugin per object type, in ascending type order.
    m_deferPropertyLevelSecurity = false;
    std::map<ObjectType, ConstInfoObjectPtr> pending;
    pending.swap(m_pendingPropertyLevelSecurity);
    for (const auto& [type, plugin] : pending) readPropertyLevelSecurity(*plugin, type, plugin->GetName());
}

bool CDeploy::GetPropertyRightsEntry(const CWireObject& bag, const SWCharString& pluginName, int32_t& rightId) {
    int32_t id = 0;
    // A missing SI_ID, or one below 1, makes the entry give no right.
    if (!bag.GetPropLong(PropIds::SI_ID, id) || id < 1) return false;

    SWCharString kind;
    bag.GetPropString(PropIds::SI_KIND, kind);
    // With no SI_KIND, the SI_ID is used as it stands. With one, the kind is looked up without
    // regard to case, and the id is combined with the kind's type by WithObjectType; an unknown
    // kind rejects the entry.
    if (!kind.empty()) {
        auto type = m_pluginInfoMaps.m_Kind_ObjectType.LookupA(SWCharStringCI(kind));
        if (!type) {
            DEPLOY_ASSERT_MSG("", "CDeploy::AddPlugin: kind %1 not valid - skipping property right for plugin %2.", kind, pluginName);
            return false;
        }
        id = WithObjectType(id, *type);
    }
    rightId = id;
    return true;
}

// Appends to out without clearing it: first the rules for the object's own type, then those for
// the type that the object's SystemFolderProgId maps to, if that ProgId names a known plugin.
void CDeploy::GetPropertyRules(const CInfoObject& object, int32_t accessCode, std::vector<PropertyRule>& out) {
    auto append = [&](ObjectType type) {
        auto rules = m_propertyLevelSecurity.find({type, accessCode});
        if (rules != m_propertyLevelSecurity.end()) out.insert(out.end(), rules->second.begin(), rules->second.end());
    };
    append(object.GetType());
    auto folderType = m_pluginInfoMaps.m_ProgId_ObjectType.LookupA(SWCharStringCI(SystemFolderProgId(object)));
    if (folderType) append(*folderType);
}
