// Property-level security: reading a plugin's property rights when it is added, and
// the rules an object receives from its own type and from its folder type.
#include "query_test_support.h"

#include <gtest/gtest.h>

namespace {

using querytest::DeployTest;
using querytest::Object;
using querytest::PluginObject;

// The InfoObjectsFolder plugin of type kInfoFolder supplies the folder-type rules that other
// objects receive. kAdd, kView and kEdit are the access codes that stored rules are keyed by, and
// they match SI_RIGHT text without regard to case ("edit", "VIEW").
constexpr ObjectType kInfoFolder = 60, kType42 = 42, kReport = 201, kPlain = 202;
constexpr int32_t kAdd = 1, kView = 3, kEdit = 6;

// A property entry: a name and either one {SI_ID, SI_KIND} or a nested list of them.
struct PropertyEntry {
    std::string name;  // empty: no SI_PROPERTY_NAME
    // Each pair is {SI_ID, SI_KIND}, and an empty kind writes no SI_KIND. When nested is false,
    // only the first pair is written.
    std::vector<std::pair<int32_t, std::string>> rights;
    bool nested = false;
};
struct AccessEntry {
    std::string right;  // empty: no SI_RIGHT
    std::vector<PropertyEntry> properties;
};

void FillRightEntry(CWireObject& bag, const std::pair<int32_t, std::string>& right) {
    bag.SetPropLong(PropIds::SI_ID, right.first);
    if (!right.second.empty()) bag.SetPropString(PropIds::SI_KIND, SWCharString(right.second));
}

// Lays the entries out as one-based arrays with SI_TOTAL counts. Each access bag holds an optional
// SI_RIGHT and its property bags. A nested property keeps its rights under SI_PROPERTY_RIGHT_IDS,
// while a plain one holds SI_ID and SI_KIND directly.
void SetPropertyRights(CInfoObject& plugin, const std::vector<AccessEntry>& entries) {
    CWireObject& array = plugin.Props().SetPropBag(PropIds::SI_PROPERTY_RIGHTS);
    array.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(entries.size()));
    for (size_t i = 1; i <= entries.size(); ++i) {
        const AccessEntry& access = entries[i - 1];
        CWireObject& accessBag = array.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(i)));
        if (!access.right.empty()) accessBag.SetPropString(PropIds::SI_RIGHT, SWCharString(access.right));
        accessBag.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(access.properties.size()));
        for (size_t j = 1; j <= access.properties.size(); ++j) {
            const PropertyEntry& property = access.properties[j - 1];
            CWireObject& entry = accessBag.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(j)));
            if (!property.name.empty()) entry.SetPropString(PropIds::SI_PROPERTY_NAME, SWCharString(property.name));
            // A plain entry with no rights gets neither SI_ID nor SI_KIND, which is the case
            // reported for SI_OWNER.
            if (!property.nested) {
                if (!property.rights.empty()) FillRightEntry(entry, property.rights.front());
                continue;
            }
            CWireObject& list = entry.SetPropBag(PropIds::SI_PROPERTY_RIGHT_IDS);
            list.SetPropLong(PropIds::SI_TOTAL, static_cast<int32_t>(property.rights.size()));
            for (size_t k = 1; k <= property.rights.size(); ++k)
                FillRightEntry(list.SetPropBag(CWireObject::ElementId(static_cast<uint32_t>(k))), property.rights[k - 1]);
        }
    }
}

// A plain copy of a stored rule, so lists of rules compare with == and print on failure.
struct Rule {
    std::string name;
    PropId id;
    std::vector<int32_t> rights;
    bool operator==(const Rule&) const = default;
};

std::vector<Rule> Rules(const std::vector<IDeploymentSubsystem::PropertyRule>& rules) {
    std::vector<Rule> out;
    for (const auto& r : rules) out.push_back({r.m_propertyName.ToUtf8(), r.m_propertyId, r.m_rightIds});
    return out;
}

// On a mismatch, gtest prints through this function, which shows only how many rights a rule has,
// not their values.
void PrintTo(const Rule& rule, std::ostream* os) { *os << rule.name << "#" << rule.id << "/" << rule.rights.size(); }

class PropertySecurity : public DeployTest {
protected:
    // The folder plugin carries one Edit rule, on SI_DESCRIPTION with right 9. This is the folder
    // rule that every type receives in the last test. The kType42 plugin provides the kind that
    // rights with a kind refer to.
    PropertySecurity() {
        AddPlugin(PluginObject(300, kType42, "Test.FortyTwo", "FortyTwoKind"));
        CInfoObject info = PluginObject(301, kInfoFolder, "KorvaVeltrane.InfoObjectsFolder", "InfoObjectsFolder");
        SetPropertyRights(info, {{"Edit", {{"SI_DESCRIPTION", {{9, ""}}}}}});
        AddPlugin(info);
        AddPlugin(PluginObject(302, kPlain, "Test.Plain", "PlainKind"));
    }
    // A key that is absent and a key with no rules both give an empty list.
    std::vector<Rule> Stored(ObjectType type, int32_t code) {
        auto it = deploy->PropertyLevelSecurity().find({type, code});
        return it == deploy->PropertyLevelSecurity().end() ? std::vector<Rule>{} : Rules(it->second);
    }
    std::vector<Rule> RulesFor(ObjectType type, int32_t code) {
        std::vector<IDeploymentSubsystem::PropertyRule> out;
        deploy->GetPropertyRules(Object(900, type, 4, "object"), code, out);
        return Rules(out);
    }
};

TEST_F(PropertySecurity, ReadsRulesPerAccessKindAndReportsMalformedEntries) {
    CInfoObject report = PluginObject(303, kReport, "Test.Report", "ReportKind");
    SetPropertyRights(report, {
        {"edit", {{"SI_NAME", {{3, ""}}},
                  {"SI_PLUGIN_KIND.caption", {{4, "fortytwokind"}}},
                  {"SI_DESCRIPTION", {{5, ""}, {6, "NoSuchKind"}, {7, "FortyTwoKind"}}, true},
                  {"SI_OWNER", {}},
                  {"", {{8, ""}}}}},
        {"Bogus", {{"SI_NAME", {{1, ""}}}}},
        {"", {{"SI_NAME", {{1, ""}}}}},
        {"VIEW", {{"SI_NAME", {{2, ""}}}}},
    });
    AddPlugin(report);

    // A right with a kind keeps the kind's type in its upper 16 bits. FortyTwoKind is type 42, so
    // right 4 is stored as 4 + 42 * 65536 = 2752516. Right 6, with an unknown kind, is dropped
    // while 5 and 7 of the same property stay. SI_OWNER is stored with no rights, and the unnamed
    // entry is dropped.
    EXPECT_EQ(Stored(kReport, kEdit), (std::vector<Rule>{{"SI_NAME", PropIds::SI_NAME, {3}},
                                                          {"SI_PLUGIN_KIND.caption", PropIds::SI_PLUGIN_KIND, {4 + (42 << 16)}},
                                                          {"SI_DESCRIPTION", PropIds::SI_DESCRIPTION, {5, 7 + (42 << 16)}},
                                                          {"SI_OWNER", PropIds::SI_OWNER, {}}}));
    EXPECT_EQ(Stored(kReport, kView), (std::vector<Rule>{{"SI_NAME", PropIds::SI_NAME, {2}}}));
    EXPECT_EQ(Stored(kReport, kAdd), std::vector<Rule>{});

    // The messages number access bags and property bags from 1, matching the array elements that
    // SetPropertyRights writes.
    EXPECT_TRUE(host.HasAssert("CDeploy::AddPlugin: kind NoSuchKind not valid - skipping property right for plugin Test.Report."));
    EXPECT_TRUE(host.HasAssert("unknown SI_RIGHT=Bogus for property right 2 on default object Test.Report = 201 - skipping."));
    EXPECT_TRUE(host.HasAssert("required SI_RIGHT for property right 3 on default object Test.Report=201- skipping."));
    EXPECT_TRUE(host.HasAssert("property SI_OWNER of property right 1 on default object Test.Report has neither SI_ID nor"));
    EXPECT_TRUE(host.HasAssert("missing SI_PROPERTY_NAME in bag 5 of property right 1 on default object Test.Report"));
}

TEST_F(PropertySecurity, AReAddedPluginStartsClean) {
    CInfoObject report = PluginObject(303, kReport, "Test.Report", "ReportKind");
    SetPropertyRights(report, {{"Edit", {{"SI_NAME", {{3, ""}}}}}, {"View", {{"SI_NAME", {{2, ""}}}}}});
    AddPlugin(report);
    // Adding the plugin again replaces its rules instead of merging them, so Edit and View end up
    // empty.
    SetPropertyRights(report, {{"Add", {{"SI_DESCRIPTION", {{1, ""}}}}}});
    AddPlugin(report);

    EXPECT_EQ(Stored(kReport, kEdit), std::vector<Rule>{});
    EXPECT_EQ(Stored(kReport, kView), std::vector<Rule>{});
    EXPECT_EQ(Stored(kReport, kAdd), (std::vector<Rule>{{"SI_DESCRIPTION", PropIds::SI_DESCRIPTION, {1}}}));

    // Re-adding without SI_PROPERTY_RIGHTS at all clears the earlier Add rule too.
    report.Props().RemovePropW(PropIds::SI_PROPERTY_RIGHTS);
    AddPlugin(report);
    EXPECT_EQ(Stored(kReport, kAdd), std::vector<Rule>{});
}

TEST_F(PropertySecurity, ObjectsReceiveTheirOwnRulesThenTheirFolderTypesRules) {
    CInfoObject report = PluginObject(303, kReport, "Test.Report", "ReportKind");
    SetPropertyRights(report, {{"Edit", {{"SI_NAME", {{3, ""}}}}}});
    AddPlugin(report);

    const Rule folderRule{"SI_DESCRIPTION", PropIds::SI_DESCRIPTION, {9}};
    // The type's own rules come first and the folder type's rules follow, even for a type with no
    // own rules. The folder has no View rule, so kPlain gets nothing for kView.
    EXPECT_EQ(RulesFor(kReport, kEdit), (std::vector<Rule>{{"SI_NAME", PropIds::SI_NAME, {3}}, folderRule}));
    EXPECT_EQ(RulesFor(kPlain, kEdit), std::vector<Rule>{folderRule});
    EXPECT_EQ(RulesFor(kPlain, kView), std::vector<Rule>{});
}

}  // namespace
