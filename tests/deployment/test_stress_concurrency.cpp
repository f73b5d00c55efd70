// Every query operation from several threads at once, after a whole start-up on a
// directory of twenty plugins, while another thread keeps rewriting plugin
// objects (whose change callback refreshes the cached plugin records). Each
// answer must equal the answer the same query gave before the threads started,
// except the plugin strings, which the writer changes: a reader must see one of
// the written revisions, never an older one than it saw before. Run under
// ThreadSanitizer by the tsan preset (suites whose name holds "Concurren").
#include "deploy.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TestHost;

// Four reader threads plus the writer make five parties at the start barrier, and the count also
// spreads the readers' starting offsets over the query list.
constexpr int kReaders = 4;
// Each round walks every query once and then checks the plugin string of every type.
constexpr int kRoundsPerReader = 6;
// With the three fixed plugins this gives twenty entries in ProgIds(), types and pluginIds.
constexpr int kPluginTypes = 17;  // Stress.Type01 .. Stress.Type17, besides three others

// ---- the plugin directory ---------------------------------------------------------------

std::string Prop(const std::string& name, const std::string& type, const std::string& value) {
    // Name, type and value go into the markup as given, so callers pass only text without quotes
    // or angle brackets.
    return "<property name=\"" + name + "\" type=\"" + type + "\">" + value + "</property>\n";
}
std::string Bag(const std::string& name, const std::string& type, const std::string& body) {
    return "<propertybag name=\"" + name + "\" type=\"" + type + "\">\n" + body + "</propertybag>\n";
}
std::string Strings(const std::string& name, const std::vector<std::string>& values) {
    // An array carries its count in SI_TOTAL and its elements as properties named "1" to "N"; for
    // example {"A", "B"} gives SI_TOTAL 2, then 1 = A and 2 = B.
    std::string body = Prop("SI_TOTAL", "Long", std::to_string(values.size()));
    for (size_t n = 0; n < values.size(); ++n) body += Prop(std::to_string(n + 1), "String", values[n]);
    return Bag(name, "Array", body);
}
// A rights or limits array: (id, value) pairs; value 0 is left out.
std::string Rights(const std::string& name, const std::vector<std::pair<int, int>>& rights) {
    std::string body = Prop("SI_TOTAL", "Long", std::to_string(rights.size()));
    // Each pair becomes bag n+1 holding SI_ID; {{61, 5}} also gets SI_VALUE 5, while {{50, 0}}
    // carries SI_ID 50 alone.
    for (size_t n = 0; n < rights.size(); ++n)
        body += Bag(std::to_string(n + 1), "Bag",
                    Prop("SI_ID", "Long", std::to_string(rights[n].first)) +
                        (rights[n].second ? Prop("SI_VALUE", "Long", std::to_string(rights[n].second)) : ""));
    return Bag(name, "Array", body);
}
std::string Descriptor(const std::string& name, const std::string& body) {
    // The body becomes the single Infoobject bag of the plugin document, and the bag takes the
    // plugin's name.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"1\">\n" + Bag(name, "Infoobject", body) + "</plugin>\n";
}
std::string Cuid(int n) {
    const std::string digits = std::to_string(n);
    // The number is zero-padded to eighteen digits after the prefix, so every CUID has the same
    // length; Cuid(1005) is "AQstr", fourteen zeros and 1005.
    return "AQstr" + std::string(18 - digits.size(), '0') + digits;
}

constexpr const char* kAdminRoleCuid = "AVog52Tl72ZGvIReeqKndUA";
constexpr const char* kEveryoneRoleCuid = "Acagufm667pEuwpfj0zYpaQ";
// Types 5, 10 and 15 are bound to this root folder, and the default items are placed below it.
const std::string kRootCuid = Cuid(900);

// The zero keeps the two-digit names in numeric order: 3 gives Stress.Type03 and 17 gives
// Stress.Type17.
std::string TypeProgId(int n) { return "Stress.Type" + std::string(n < 10 ? "0" : "") + std::to_string(n); }
// Items use CUIDs 1001 to 1017, apart from the plugins (1 to 3 and 11 to 27), the root (900), the
// index (950) and the services (952, 1030 to 1032).
std::string ItemCuid(int n) { return Cuid(1000 + n); }

std::string Pin(int cuid, const std::string& progId, const std::string& kind, int parent, const std::string& more) {
    // Every plugin descriptor carries CUID, name (equal to the ProgID), kind and parent id,
    // followed by the caller's extra properties.
    return Descriptor(progId, Prop("SI_CUID", "String", Cuid(cuid)) + Prop("SI_NAME", "String", progId) +
                                  Prop("SI_PLUGIN_KIND", "String", kind) + Prop("SI_PARENTID", "Long", std::to_string(parent)) + more);
}

std::string Roles(int right) {
    // The single role entry is the admin role, with one right whose value 0 leaves SI_VALUE out.
    return Bag("SI_PLUGIN_ROLES", "Array",
               Prop("SI_TOTAL", "Long", "1") +
                   Bag("1", "Bag", Prop("SI_CUID", "String", kAdminRoleCuid) + Rights("SI_ROLE_RIGHTS", {{right, 0}})));
}

// Editing SI_DESCRIPTION needs the right.
std::string PropertyRights(int right) {
    // The nesting is property rights, then one Edit access, then one property, SI_DESCRIPTION,
    // guarded by the one right id.
    const std::string ids = Bag("SI_PROPERTY_RIGHT_IDS", "Array",
                                Prop("SI_TOTAL", "Long", "1") + Bag("1", "Bag", Prop("SI_ID", "Long", std::to_string(right))));
    const std::string property = Bag("1", "Bag", Prop("SI_PROPERTY_NAME", "String", "SI_DESCRIPTION") + ids);
    const std::string access = Bag("1", "Bag", Prop("SI_RIGHT", "String", "Edit") + Prop("SI_TOTAL", "Long", "1") + property);
    return Bag("SI_PROPERTY_RIGHTS", "Array", Prop("SI_TOTAL", "Long", "1") + access);
}

std::string Dfo(const std::string& cuid, const std::string& name, const std::string& body) {
    return Descriptor(name, Prop("SI_CUID", "String", cuid) + Prop("SI_NAME", "String", name) + body);
}

// Twenty plugins: a folder type that may hold every other one, the folder type
// the rights queries consult, custom roles, and seventeen types with differing
// flags, rights, limits, roles, child types, root folders and property rights;
// default objects of several of the types below one root folder; an index file.
void WritePluginDirectory(TestHost& host) {
    std::vector<std::string> all;
    for (int n = 1; n <= kPluginTypes; ++n) all.push_back(TypeProgId(n));
    // The folder plugin lists all seventeen stress types as child types, so GetAllowedChildTypes
    // asked with Stress.Folder has the whole set to filter.
    host.WriteFile("stress_folder_pin.xml", Pin(1, "Stress.Folder", "Folder", 27,
                                                Prop("SI_OBTYPE", "Long", "1") + Strings("SI_PLUGIN_CHILD_TYPES", all) +
                                                    Rights("SI_RIGHTS", {{50, 0}, {51, 0}}) + Roles(50)));
    host.WriteFile("stress_infofolder_pin.xml", Pin(2, "KorvaVeltrane.InfoObjectsFolder", "InfoObjectsFolder", 27,
                                                    Rights("SI_RIGHTS", {{60, 0}}) + Rights("SI_LIMITS", {{61, 5}}) + Roles(60)));
    host.WriteFile("stress_role_pin.xml", Pin(3, "Stress.CustomRole", "CustomRole", 28, Prop("SI_OBTYPE", "Long", "57")));
    // The flags follow n mod 2, 3 and 4. For n = 6 the type is destinationable only; for n = 12 it
    // is destinationable and auditable but not schedulable.
    for (int n = 1; n <= kPluginTypes; ++n) {
        std::string more = Prop("SI_PLUGIN_SCHEDULABLE", "Bool", n % 2 ? "true" : "false") +
                           Prop("SI_PLUGIN_DESTINATIONABLE", "Bool", n % 3 == 0 ? "true" : "false") +
                           Prop("SI_PLUGIN_AUDITABLE", "Bool", n % 4 == 0 ? "true" : "false") +
                           Rights("SI_RIGHTS", {{100 + n, 0}, {200 + n, 0}}) + Rights("SI_LIMITS", {{300 + n, n}}) + Roles(100 + n);
        // Each type names the next as its child, so Type01 reaches Type17 through the closure;
        // Type17 has no child list.
        if (n < kPluginTypes) more += Strings("SI_PLUGIN_CHILD_TYPES", {TypeProgId(n + 1)});
        // Types 5, 10 and 15 must be created under kRootCuid.
        if (n % 5 == 0)
            more += Prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true") + Strings("SI_PLUGIN_ROOTFOLDER_CUIDS", {kRootCuid});
        // Types 3, 6, 9, 12 and 15 get property rights 403 to 415.
        if (n % 3 == 0) more += PropertyRights(400 + n);
        // Type n gets CUID 10 + n, and its parent alternates with n's parity: 28 for odd n, 27 for
        // even n.
        host.WriteFile("stress_type" + std::to_string(n) + "_pin.xml", Pin(10 + n, TypeProgId(n), "Kind" + std::to_string(n), 27 + n % 2, more));
    }

    // Both role objects share this body and differ only in CUID and name.
    const std::string roleBody = Prop("SI_PROGID", "String", "Stress.CustomRole") + Prop("SI_PARENTID", "Long", "48");
    host.WriteFile("stress_role_admin_dfo.xml", Dfo(kAdminRoleCuid, "Stress Admin Role", roleBody));
    host.WriteFile("stress_role_everyone_dfo.xml", Dfo(kEveryoneRoleCuid, "Stress Everyone Role", roleBody));
    host.WriteFile("stress_root_dfo.xml", Dfo(kRootCuid, "Stress Root", Prop("SI_PROGID", "String", "Stress.Folder") + Prop("SI_PARENTID", "Long", "48")));
    // The default objects belong to types 1, 5, 9, 13 and 17, all below the root folder, each with
    // a description that the property rules of types 3, 6, 9, 12 and 15 guard.
    for (int n = 1; n <= kPluginTypes; n += 4)
        host.WriteFile("stress_item" + std::to_string(n) + "_dfo.xml",
                       Dfo(ItemCuid(n), "Stress Item " + std::to_string(n),
                           Prop("SI_PROGID", "String", TypeProgId(n)) + Prop("SI_PARENT_CUID", "String", kRootCuid) +
                               Prop("SI_DESCRIPTION", "String", "item")));
    // The index descriptor is what GetIndexObjects returns; both tests look for its name.
    host.WriteFile("stress_idx.xml", Descriptor("StressIndex", Prop("SI_CUID", "String", Cuid(950)) + Prop("SI_NAME", "String", "Stress index") +
                                                               Prop("SI_INDEX_VALUE_TYPE", "String", "string") +
                                                               Prop("SI_PROPERTY_NAME", "String", "SI_KEYWORD")));
}

// Service objects live under object 52; the host's repository holds them before the start.
void PutServiceObjects(TestHost& host, std::vector<CInfoObject>& services) {
    // The services folder is object 52 below object 4, and it is stored in the repository before
    // CDeploy starts.
    CInfoObject folder;
    folder.SetId(52);
    folder.SetType(1);
    folder.SetParent(4);
    folder.SetName(u"Services");
    folder.SetCUID(SGUID(Cuid(952).c_str()));
    host.Put(folder);
    // Objects 70, 71 and 72 get CUIDs 1030 to 1032; copies go into services so that the queries
    // can ask by CUID and by name.
    for (OBJECT_ID id = 70; id < 73; ++id) {
        CInfoObject service;
        service.SetId(id);
        service.SetType(5);
        service.SetParent(52);
        service.SetName(SWCharString("Stress service " + std::to_string(id)));
        service.SetCUID(SGUID(Cuid(static_cast<int>(960 + id)).c_str()));
        host.Put(service);
        services.push_back(service);
    }
}

// ---- answers as text ------------------------------------------------------------------------

std::string Text(const SWCharString& text) { return text.ToUtf8(); }

// "-" marks an absent bag, so that a missing bag prints differently from an empty one.
std::string BagText(const std::shared_ptr<const CWireObject>& bag) { return bag ? bag->MakeURLA() : "-"; }

// A plugin record without its plugin string (and the whole bag that carries it),
// which the writer thread changes.
std::string RecordText(const PluginInfoPtr& info) {
    // A null record prints as a fixed text; the first test asks that no cached GetPluginInfo
    // answer is this text.
    if (!info) return "no record";
    std::ostringstream out;
    // The five flags print with no separators, for example "10010".
    out << info->m_CUID.ToUtf8() << " " << info->m_objectId << " " << info->m_category << " " << Text(info->m_progId) << " "
        << Text(info->m_kind) << " " << info->m_type << " " << info->m_schedulable << info->m_destinationable << info->m_auditable
        << info->m_isLeaf << info->m_hasUrl << " rc " << info->m_rightCollection << " roots";
    // Root folder ids print in the order the record holds them.
    for (uint32_t id : info->m_rootFolderIds) out << " " << id;
    out << " " << BagText(info->m_rightsBag) << " " << BagText(info->m_limitsBag) << " " << BagText(info->m_rolesBag) << " "
        << BagText(info->m_childTypesBag) << " " << BagText(info->m_parentTypesBag) << " " << BagText(info->m_propertyRightsBag);
    return out.str();
}

std::string RightsText(const IDeploymentSubsystem::RightInfoSet& rights) {
    std::string text = "{";
    // Each right prints as id=value in the set's own order, so equal sets give equal text.
    for (const auto& right : rights) text += " " + std::to_string(right.m_rightId) + "=" + std::to_string(right.m_value);
    return text + " }";
}

std::string ProgIdsText(const ProgIdSet& progIds) {
    std::string text = "{";
    // ProgIDs print through their stored text, so the spelling a source gave is kept.
    for (const SWCharStringCI& progId : progIds) text += " " + Text(progId.str());
    return text + " }";
}

template <typename T>
std::string SetText(const std::set<T>& values) {
    std::string text = "{";
    // std::set keeps the values sorted, so equal sets always print alike.
    for (const T& value : values) text += " " + std::to_string(value);
    return text + " }";
}

// A query and its answer as text; an error is an answer too.
struct Query {
    std::string name;
    std::function<std::string()> ask;
    // Asked by one thread only (DumpObjectTypeGraph: the test captures standard output).
    bool oneCallerAtATime = false;

    // Only ISubsystem::Error is turned into text; it becomes "error N", so a query that failed
    // before the threads started must fail the same way afterwards.
    std::string Answer() const {
        try {
            return ask();
        } catch (const ISubsystem::Error& e) {
            return "error " + std::to_string(e.number());
        }
    }
};

// The revision a plugin string carries ("rev N"); 0 for the string of the descriptor.
int Revision(const SWCharString& value) {
    const std::string text = value.ToUtf8();
    // "rev 12" gives 12, an empty string gives 0, and any other text gives -1, which a reader
    // reports as never written.
    return text.rfind("rev ", 0) == 0 ? std::stoi(text.substr(4)) : (text.empty() ? 0 : -1);
}

class ConcurrentQueriesAfterStartUp : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_coutBuffer has already redirected standard
    // output before host exists. The body then stores the services, writes the directory, and runs
    // Init, the plugin and DFO load, the default rights update and the relationship load in that
    // order, before the types are resolved.
    ConcurrentQueriesAfterStartUp() : host(Quiet()) {
        PutServiceObjects(host, services);
        WritePluginDirectory(host);
        deploy = new CDeploy();
        // EXPECT rather than ASSERT, so that a failed Init is reported while construction carries
        // on.
        EXPECT_TRUE(deploy->Init(&host.Manager()));
        deploy->Init_LoadPluginsAndDFOs();
        deploy->UpdateDefaultObjectRights();
        deploy->LoadRelationships();
        // Types and plugin object ids are appended in ProgIds() order, so index i names the same
        // plugin in every vector.
        for (const std::string& progId : ProgIds()) {
            const ObjectType type = deploy->GetTypeByProgId(SWCharString(progId));
            types.push_back(type);
            OBJECT_ID id = 0;
            // The returned id is what gets stored; the local id only serves as the out argument.
            pluginIds.push_back(deploy->GetPluginObjectIdByType(id, type));
        }
        // The objects are the five items followed by the root folder; a CUID that was not
        // translated gives 0.
        for (int n = 1; n <= kPluginTypes; n += 4) objects.push_back(IdOf(ItemCuid(n)));
        objects.push_back(IdOf(kRootCuid));
    }
    ~ConcurrentQueriesAfterStartUp() override {
        // Terminate runs first. Standard output is then restored in the body, because m_printed is
        // destroyed only after the body has finished.
        deploy->Terminate();
        std::cout.rdbuf(m_coutBuffer);
    }

    static testsupport::HostOptions Quiet() {
        testsupport::HostOptions options;
        // Trace level 0 keeps the host's tracing quiet.
        options.traceLevel = 0;
        return options;
    }

    static std::vector<std::string> ProgIds() {
        // This order fixes the index used by types and pluginIds.
        std::vector<std::string> progIds{"Stress.Folder", "KorvaVeltrane.InfoObjectsFolder", "Stress.CustomRole"};
        for (int n = 1; n <= kPluginTypes; ++n) progIds.push_back(TypeProgId(n));
        return progIds;
    }

    OBJECT_ID IdOf(const std::string& cuid) {
        const auto ids = host.ObjSys().TranslateCUIDs({SGUID(cuid.c_str())});
        // Only the first translated pair is used; an empty answer gives 0.
        return ids.empty() ? 0 : ids.begin()->second;
    }

    // Every query operation, asked about every plugin type, object and service object.
    std::vector<Query> Queries() {
        // The lambdas hold d and this, so the queries are valid only while the fixture lives.
        CDeploy& d = *deploy;
        std::vector<Query> queries;
        auto add = [&](std::string name, std::function<std::string()> ask, bool oneCallerAtATime = false) {
            queries.push_back({std::move(name), std::move(ask), oneCallerAtATime});
        };
        add("GetAllObjectTypes", [&d] {
            std::set<ObjectType> all;
            d.GetAllObjectTypes(all);
            return SetText(all);
        });
        add("GetPluginInfos", [&d] {
            std::vector<PluginInfoPtr> infos;
            // The records are rendered and sorted, so the answer does not depend on the order the
            // cache returns them in.
            d.GetPluginInfos(-1, 0, infos);
            std::vector<std::string> texts;
            for (const PluginInfoPtr& info : infos) texts.push_back(RecordText(info));
            std::sort(texts.begin(), texts.end());
            std::string all;
            for (const std::string& text : texts) all += text + "\n";
            return all;
        });
        add("GetRightsForRoles", [&d] {
            std::map<OBJECT_ID, IDeploymentSubsystem::RightInfoSet> roles;
            d.GetRightsForRoles(roles);
            std::string text;
            // std::map keeps the roles in id order.
            for (const auto& [role, rights] : roles) text += std::to_string(role) + RightsText(rights);
            return text;
        });
        add("GetPluginDirectory", [&d] {
            SWCharString directory;
            return Text(d.GetPluginDirectory(directory, -1));
        });
        add("GetIndexObjects", [this] { return IndexObjects(); });
        add("AreRelationshipsLoaded", [&d] { return std::to_string(d.AreRelationshipsLoaded()); });
        add("DumpTypeSets", [&d] {
            // The text of DumpTypeSets is not compared; the fixed answer lets only a thrown error
            // count as a difference.
            d.DumpTypeSets();
            return std::string("traced");
        });
        // The graph goes to standard output, which the test catches in a string
        // buffer; a string buffer takes one writer at a time.
        add("DumpObjectTypeGraph", [this] { return DumpedGraph(); }, true);

        const std::vector<std::string> progIds = ProgIds();
        // Each of the twenty types gets nine queries, indexed through types[i], which shares its
        // order with ProgIds().
        for (size_t i = 0; i < progIds.size(); ++i) {
            const ObjectType type = types[i];
            const SWCharString progId(progIds[i]);
            const std::string at = "(" + progIds[i] + ")";
            // The cached path: this is the query whose name the first test matches with the prefix
            // "GetPluginInfo(".
            add("GetPluginInfo" + at, [&d, type] {
                PluginInfoPtr info;
                d.GetPluginInfo(-1, type, info, false);
                return RecordText(info);
            });
            // The last argument true bypasses the cache; at the end of the first test, its plugin
            // string is compared with the cached one.
            add("GetPluginInfo bypassing the cache" + at, [&d, type] {
                PluginInfoPtr info;
                d.GetPluginInfo(-1, type, info, true);
                return RecordText(info);
            });
            add("GetPluginInfoByProgId" + at, [&d, progId] {
                PluginInfoPtr info;
                d.GetPluginInfoByProgId(-1, progId, info);
                return RecordText(info);
            });
            // The kind is fetched first, so this query also exercises the type to kind lookup.
            add("GetPluginInfoByKind" + at, [&d, type] {
                SWCharString kind;
                d.GetKindByType(kind, type);
                PluginInfoPtr info;
                d.GetPluginInfoByKind(-1, kind, info);
                return RecordText(info);
            });
            // Lookups are made by ProgID, by kind and by type, in both directions, and all results
            // are joined into one answer.
            add("type, ProgID, kind and plugin object round trip" + at, [&d, type, progId] {
                SWCharString byType, kind;
                OBJECT_ID id = 0;
                d.GetProgIdByType(byType, type);
                d.GetKindByType(kind, type);
                return std::to_string(d.GetTypeByProgId(progId)) + " " + std::to_string(d.GetTypeByKind(kind)) + " " + Text(byType) +
                       " " + Text(kind) + " " + std::to_string(d.GetPluginObjectIdByType(id, type));
            });
            add("type sets, root folders and right collection" + at, [&d, type] {
                std::set<OBJECT_ID> roots;
                // The bool answer and the root folder set are both printed; five of the types are
                // bound to the root.
                const bool bound = d.GetTypeRootFolders(type, roots);
                return std::to_string(d.IsSchedulable(type)) + std::to_string(d.IsDestinationable(type)) +
                       std::to_string(d.IsAuditable(type)) + " " + std::to_string(bound) + SetText(roots) + " " +
                       std::to_string(d.GetRightCollection(type));
            });
            add("rights, limits and role rights" + at, [&d, type] {
                IDeploymentSubsystem::RightInfoSet rights, limits, role;
                d.GetRightsList(type, rights);
                d.GetLimitsList(type, limits);
                d.GetRoleRightsList(type, 1, role);  // the first role of the plugin
                return RightsText(rights) + RightsText(limits) + RightsText(role);
            });
            // The record is fetched bypassing the cache; a missing record prints 0 and skips
            // PluginFileExists.
            add("PluginFileExists" + at, [&d, type] {
                PluginInfoPtr info;
                d.GetPluginInfo(-1, type, info, true);
                return std::to_string(info && d.PluginFileExists(*info));
            });
        }

        // Each object gets four queries: the five items and the root.
        for (OBJECT_ID object : objects) {
            const std::string at = "(object " + std::to_string(object) + ")";
            add("GetAllowedChildTypes and ProgIdsWithCustomRights" + at, [&d, object] {
                ProgIdSet children, custom;
                // Child types are asked for as if a Stress.Folder were created under the object.
                d.GetAllowedChildTypes(object, u"Stress.Folder", children);
                d.ProgIdsWithCustomRights(object, custom);
                return ProgIdsText(children) + ProgIdsText(custom);
            });
            add("GetApplicableRightsLists, GetSystemRights and GetRoleSDKStyle" + at, [&d, object] {
                IDeploymentSubsystem::RightInfoSet rights, limits, system, role;
                d.GetApplicableRightsLists(object, rights, limits);
                d.GetSystemRights(object, system);
                d.GetRoleSDKStyle(object, 1, role);
                return RightsText(rights) + RightsText(limits) + RightsText(system) + RightsText(role);
            });
            add("GetApplicableRights" + at, [&d, object] {
                ProgIdSet progIds;
                std::map<ObjectType, IDeploymentSubsystem::RightInfoSet> rights, limits;
                d.GetApplicableRights(object, progIds, rights, limits);
                std::string text = ProgIdsText(progIds);
                for (const auto& [type, set] : rights) text += " r" + std::to_string(type) + RightsText(set);
                for (const auto& [type, set] : limits) text += " l" + std::to_string(type) + RightsText(set);
                return text;
            });
            // The stored object is read from the host each time; when it is absent the answer is
            // "no object" and no deploy call is made.
            add("GetPropertyRules and IsObjectSchedulable" + at, [&d, this, object] {
                const ConstInfoObjectPtr stored = host.Get(object);
                if (!stored) return std::string("no object");
                std::string text = std::to_string(d.IsObjectSchedulable(*stored));
                // The rules for the three access values are joined in this order.
                for (int32_t access : {1, 3, 6}) {
                    std::vector<IDeploymentSubsystem::PropertyRule> rules;
                    d.GetPropertyRules(*stored, access, rules);
                    for (const auto& rule : rules) {
                        text += " " + Text(rule.m_propertyName) + ":";
                        for (int32_t right : rule.m_rightIds) text += std::to_string(right) + ",";
                    }
                }
                return text;
            });
        }

        // Name and CUID are copied into the lambda, so it does not depend on services later.
        for (const CInfoObject& service : services) {
            const SGUID cuid = service.GetCUID();
            const SWCharString name = service.GetName();
            add("service objects (" + Text(name) + ")", [&d, cuid, name] {
                SWCharString byCuid;
                OBJECT_ID idByCuid = 0, idByName = 0;
                // && stops at the first lookup that fails, and the outputs not reached keep their
                // empty or 0 values.
                const bool found = d.GetServiceObjectNameByCuid(cuid, byCuid) && d.GetServiceObjectIdByCuid(cuid, idByCuid) &&
                                   d.GetServiceObjectIdByName(name, idByName);
                return std::to_string(found) + " " + Text(byCuid) + " " + std::to_string(idByCuid) + " " + std::to_string(idByName);
            });
        }
        return queries;
    }

    // What DumpObjectTypeGraph printed; the same graph every time.
    std::string DumpedGraph() {
        // Only the text written after this point is returned, so the earlier output in the shared
        // buffer does no harm.
        const std::streampos before = m_printed.tellp();
        deploy->DumpObjectTypeGraph();
        // Position and substring are taken without a lock; this is sound only because a single
        // thread runs this query at a time.
        return m_printed.str().substr(static_cast<size_t>(before));
    }

    std::string IndexObjects() {
        std::vector<InfoObjectPtr> index;
        deploy->GetIndexObjects(index);
        std::string text;
        // Each index object is printed as name and CUID, joined in the returned order.
        for (const InfoObjectPtr& object : index) text += Text(object->GetName()) + " " + object->GetCUID().ToUtf8() + ";";
        return text;
    }

    // Rewrites plugin objects in turn with the next revision of their plugin string.
    void Rewrite(OBJECT_ID plugin, int revision) {
        IObjectSubsystem& objects = host.ObjSys();
        InfoObjectPtr writable;
        // The plugin is changed through a writable copy of its stored object.
        objects.GetWritableCopy(writable, objects.GetObject(plugin), 0);
        ASSERT_TRUE(writable);
        // Only SI_VALUE changes, so RecordText, which leaves it out, must still match the answers
        // taken before the threads.
        writable->SetPropString(PropIds::SI_VALUE, SWCharString("rev " + std::to_string(revision)));
        ConstInfoObjectPtr stored;
        // Commit stores the new revision, from which point readers can see it.
        objects.Commit(stored, writable);
        // A failed ASSERT here leaves only Rewrite, not the test.
        ASSERT_TRUE(stored);
    }

    // DumpObjectTypeGraph prints the graph to standard output; the test keeps it.
    std::ostringstream m_printed;
    // The previous buffer is saved for the destructor; since this is initialised before host,
    // output during construction is captured too.
    std::streambuf* m_coutBuffer = std::cout.rdbuf(m_printed.rdbuf());
    TestHost host;
    std::vector<CInfoObject> services;
    CDeploy* deploy = nullptr;
    std::vector<ObjectType> types;     // of ProgIds(), in order
    std::vector<OBJECT_ID> pluginIds;  // likewise
    std::vector<OBJECT_ID> objects;    // default objects of several plugin types
};

TEST_F(ConcurrentQueriesAfterStartUp, EveryQueryAnswersAsBeforeWhileTheChangeCallbackRefreshesPluginRecords) {
    // The queries are built once and shared read-only by all threads.
    const std::vector<Query> queries = Queries();
    std::vector<std::string> expected;
    // Every expected answer is taken on one thread before any rewrite.
    for (const Query& query : queries) expected.push_back(query.Answer());
    // The answers before the threads start are answers worth comparing.
    ASSERT_EQ(expected[0].find("error"), std::string::npos);
    for (size_t i = 0; i < queries.size(); ++i) {
        // rfind at position 0 tests a prefix, and "GetPluginInfo(" matches only the cached
        // per-type query: "GetPluginInfos", "ByProgId" and "bypassing" go on differently.
        if (queries[i].name.rfind("GetPluginInfo(", 0) == 0) {
            EXPECT_NE(expected[i], "no record") << queries[i].name;
        }
    }

    constexpr int kMaxRevisions = 20000;  // a bound for the writer should a reader hang
    std::atomic<int> readersDone{0};
    // The highest revision the writer has announced; readers accept nothing above it.
    std::atomic<int> lastRevision{0};
    std::mutex wrongMutex;
    std::vector<std::string> wrong;
    // At most twenty reports are kept, and the lock orders concurrent reporters.
    auto report = [&](std::string text) {
        std::lock_guard lock(wrongMutex);
        if (wrong.size() < 20) wrong.push_back(std::move(text));
    };
    // Readers and writer pass the barrier together, so that writes overlap the reads from the
    // start.
    std::barrier start(kReaders + 1);

    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            start.arrive_and_wait();
            // operator[] yields 0 for an unseen type, and the descriptor's empty string also
            // counts as 0.
            std::map<ObjectType, int> seen;  // the newest revision this reader saw per plugin type
            for (int round = 0; round < kRoundsPerReader; ++round) {
                // Threads walk the queries from different starting points.
                for (size_t k = 0; k < queries.size(); ++k) {
                    // With 215 queries (8 global, 180 per type, 24 per object, 3 per service),
                    // readers start at 0, 53, 107 and 161.
                    const size_t i = (k + static_cast<size_t>(t) * queries.size() / kReaders) % queries.size();
                    // The stdout capture query runs on reader 0 only.
                    if (queries[i].oneCallerAtATime && t != 0) continue;
                    const std::string answer = queries[i].Answer();
                    if (answer != expected[i]) report(queries[i].name + ":\n  expected " + expected[i] + "\n  got      " + answer);
                }
                for (ObjectType type : types) {
                    SWCharString value;
                    const int revision = Revision(deploy->GetPluginStringByType(value, type));
                    // Revisions seen by one reader may only stay or grow for each type.
                    if (revision < seen[type])
                        report("plugin string of type " + std::to_string(type) + " went back from rev " + std::to_string(seen[type]) +
                               " to " + std::to_string(revision));
                    // The value is read before lastRevision; since the writer raises lastRevision
                    // before the commit, any stored revision is at most the loaded bound.
                    if (revision < 0 || revision > lastRevision.load()) report("plugin string never written: " + value.ToUtf8());
                    seen[type] = std::max(seen[type], revision);
                }
            }
            // The writer's loop condition reads this counter.
            ++readersDone;
        });
    }

    // The writer rewrites the plugins in turn until every reader is done.
    start.arrive_and_wait();
    int revision = 0;
    // Twenty plugins need at least twenty revisions before each one has been rewritten once.
    const int minRevisions = static_cast<int>(pluginIds.size());  // every plugin rewritten at least once
    // The writer goes on while any reader runs or some plugin is still unwritten, and
    // kMaxRevisions bounds it either way.
    while ((readersDone.load() < kReaders || revision < minRevisions) && revision < kMaxRevisions) {
        ++revision;
        lastRevision = revision;  // before the commit: a reader may see the revision as soon as it is stored
        // Revision 1 writes pluginIds[1] and revision 20 writes pluginIds[0]; the cycle then
        // repeats.
        Rewrite(pluginIds[static_cast<size_t>(revision) % pluginIds.size()], revision);
    }
    for (std::thread& reader : readers) reader.join();

    // The lambda joins the reports only for the failure message.
    EXPECT_TRUE(wrong.empty()) << [&] {
        std::string all;
        for (const std::string& text : wrong) all += text + "\n";
        return all;
    }();
    // The last revision of each plugin is what the cache answers once the writer stopped.
    for (size_t p = 0; p < pluginIds.size(); ++p) {
        PluginInfoPtr info;
        deploy->GetPluginInfo(-1, types[p], info, false);
        PluginInfoPtr fresh;
        deploy->GetPluginInfo(-1, types[p], fresh, true);
        ASSERT_TRUE(info && fresh);
        EXPECT_EQ(info->m_pluginString, fresh->m_pluginString) << ProgIds()[p];
    }
}

// GetIndexObjects reads the index files with the subsystem's one XML parser while
// any server thread may ask: callers must take turns on the parser.
TEST_F(ConcurrentQueriesAfterStartUp, GetIndexObjectsFromSeveralThreadsAtOnceAnswersAsFromOne) {
    // The expected text is taken on one thread, before any concurrent call.
    const std::string expected = IndexObjects();
    ASSERT_NE(expected.find("Stress index"), std::string::npos);
    std::atomic<int> wrong{0};
    // Only the readers meet at this barrier, since no writer runs in this test.
    std::barrier start(kReaders);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < 20; ++round) {
                // Any exception counts as a wrong answer, so it never leaves a thread.
                try {
                    if (IndexObjects() != expected) ++wrong;
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
