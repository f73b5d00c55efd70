/*
 * Builds random but reproducible histories of a directory of plugin and default-object XML files
 * from a seed, replays them, describes them and shrinks them. Generate first fixes a Cast of CUIDs
 * so files can refer to each other. It builds each FileModel from XML fragments whose top-level
 * elements hold a "%V" placeholder for their version, then draws the steps. DirectoryModel replays
 * the steps and keeps a rendered snapshot after each one that changes the directory, so an earlier
 * directory can be looked up. Simplifications and Shrink drop parts of a history while a predicate
 * still holds. Every draw comes from one engine in call order, so a seed reproduces a history only
 * while that order stays the same.
 */
#include "historygen.h"

#include "builtincuids.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <set>
#include <sstream>

namespace history {
namespace {

using builtin::kAdministratorCuid;
using builtin::kAdministratorsGroupCuid;
using builtin::kAdminRoleCuid;
using builtin::kEveryoneRoleCuid;

// The generator's own CUIDs: 23 characters.
std::string Cuid(int n) {
    // The digits are padded to 17, giving 23 characters: Cuid(100) is "AQhist", fourteen zeros and
    // "100". n may have at most 17 digits.
    const std::string digits = std::to_string(n);
    return "AQhist" + std::string(17 - digits.size(), '0') + digits;
}

// Only '&' and '<' are escaped. That is enough for element text, and it keeps ValueOf's search for
// the next '<' ending at the value's end.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// Nested elements carry no version; top-level ones get "%V" for theirs.
std::string Prop(const std::string& name, const std::string& type, const std::string& value, bool top = false) {
    // The placeholder sits right after the type attribute, where Versioned later puts a version
    // attribute or nothing.
    return "<property name=\"" + name + "\" type=\"" + type + "\"" + (top ? "%V" : "") + ">" + Escape(value) + "</property>\n";
}
std::string Bag(const std::string& name, const std::string& type, const std::string& body, bool top = false) {
    return "<propertybag name=\"" + name + "\" type=\"" + type + "\"" + (top ? "%V" : "") + ">\n" + body + "</propertybag>\n";
}
// An array of String or Long elements, as (type, value) pairs.
std::string ArrayBody(const std::vector<std::pair<std::string, std::string>>& elements) {
    // Arrays start with SI_TOTAL and number their elements from 1: two elements give SI_TOTAL 2
    // followed by properties "1" and "2".
    std::string body = Prop("SI_TOTAL", "Long", std::to_string(elements.size()));
    for (size_t n = 0; n < elements.size(); ++n) body += Prop(std::to_string(n + 1), elements[n].first, elements[n].second);
    return body;
}
std::string ArrayOfBags(const std::vector<std::string>& bags) {
    std::string body = Prop("SI_TOTAL", "Long", std::to_string(bags.size()));
    for (size_t n = 0; n < bags.size(); ++n) body += Bag(std::to_string(n + 1), "Bag", bags[n]);
    return body;
}

Element TopProp(const std::string& name, const std::string& type, const std::string& value) {
    // Version 0 makes Versioned drop the placeholder, so a fresh top-level element has no version
    // attribute.
    return Element{name, Prop(name, type, value, true), 0};
}
Element TopBag(const std::string& name, const std::string& type, const std::string& body) {
    return Element{name, Bag(name, type, body, true), 0};
}
Element TopArray(const std::string& name, const std::vector<std::pair<std::string, std::string>>& elements) {
    return TopBag(name, "Array", ArrayBody(elements));
}

class Random {
public:
    explicit Random(uint64_t seed) : m_engine(seed) {}
    // Both bounds are inclusive. Pick uses this with high set to size minus one, so it needs a
    // non-empty vector.
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(m_engine); }
    template <typename T>
    const T& Pick(const std::vector<T>& from) { return from[static_cast<size_t>(Between(0, static_cast<int>(from.size()) - 1))]; }
    template <typename T>
    std::vector<T> Some(const std::vector<T>& from, int low, int high) {
        std::vector<T> copy = from;
        std::shuffle(copy.begin(), copy.end(), m_engine);
        // The shuffled copy is cut to a random count clamped to its size: Some(v, 1, 3) on a
        // two-element v gives one or two elements.
        copy.resize(std::min(copy.size(), static_cast<size_t>(std::max(0, Between(low, high)))));
        return copy;
    }
    std::string Word() {
        static const std::vector<std::string> words = {"amber", "birch", "cedar", "delta", "ember", "fjord", "grove", "heath"};
        // For example "cedar42".
        return Pick(words) + std::to_string(Between(1, 99));
    }

private:
    std::mt19937_64 m_engine;
};

// What the generator knows of the directory while it builds it.
struct Cast {
    std::vector<std::string> folderCuids;     // default-object folders
    std::vector<int> fixedFolderIds;          // folders with a fixed id
    std::vector<std::string> userCuids;
    std::vector<std::string> groupCuids;
    std::vector<std::string> objectCuids;     // the report objects first, then folders, users and groups
    // Parallel to reportKinds: index i pairs "Hist.Report{i+1}" with "Report{i+1}".
    std::vector<std::string> reportProgIds;
    std::vector<std::string> reportKinds;
};

// One right of an SI_ADM_PRINCIPAL_RIGHTS entry.
std::string PrincipalRight(Random& r, const Cast& cast) {
    // The right id comes from a fixed set, and the value is true about seven times in ten.
    std::string right = Prop("SI_ID", "Long", std::to_string(r.Pick(std::vector<int>{3, 6, 50, 60}))) +
                        Prop("SI_RIGHT_TYPE", "Long", "0") + Prop("SI_VALUE", "Bool", r.Chance(0.7) ? "true" : "false");
    // Half the rights also get a scope and a kind they apply to; the kinds include every report
    // kind, so a right can name a plugin of this history.
    if (r.Chance(0.5)) {
        std::vector<std::string> kinds = {"Any", "Folder"};
        kinds.insert(kinds.end(), cast.reportKinds.begin(), cast.reportKinds.end());
        right += Prop("SI_RIGHT_SCOPE", "String", r.Chance(0.5) ? "this" : "descendants") +
                 Prop("SI_RIGHT_APPLIES_TO_KIND", "String", r.Pick(kinds));
    }
    return right;
}

// Rights and roles of principals named by id or by CUID, with roles by legacy number or CUID.
Element PrincipalRights(Random& r, const Cast& cast) {
    std::vector<std::string> entries;
    // One or two entries per array.
    const int count = r.Between(1, 2);
    for (int i = 0; i < count; ++i) {
        std::string entry;
        std::vector<std::string> byCuid = {kAdministratorsGroupCuid, kAdministratorCuid};
        byCuid.insert(byCuid.end(), cast.groupCuids.begin(), cast.groupCuids.end());
        byCuid.insert(byCuid.end(), cast.userCuids.begin(), cast.userCuids.end());
        // Half the entries name the principal by a fixed numeric id, the rest by a CUID of a
        // built-in or generated user or group.
        if (r.Chance(0.5)) entry += Prop("SI_PRINCIPAL_ID", "Long", std::to_string(r.Pick(std::vector<int>{1, 2, 11, 12})));
        else entry += Prop("SI_PRINCIPAL_CUID", "String", r.Pick(byCuid));
        // 0 gives no role, 1 a role by legacy number 2 to 5, 2 a role by CUID.
        const int role = r.Between(0, 2);
        if (role == 1) entry += Bag("SI_ROLE", "Bag", Prop("SI_VALUE", "Long", std::to_string(r.Between(2, 5))));
        if (role == 2) entry += Bag("SI_ROLE", "Bag", Prop("SI_CUID", "String", r.Chance(0.5) ? kAdminRoleCuid : kEveryoneRoleCuid));
        // An entry without a role always gets rights, so no entry is left with neither.
        if (role == 0 || r.Chance(0.5)) {
            std::vector<std::string> rights;
            for (int n = r.Between(1, 2); n > 0; --n) rights.push_back(PrincipalRight(r, cast));
            entry += Bag("SI_RIGHTS", "Array", ArrayOfBags(rights));
        }
        entries.push_back(entry);
    }
    return TopBag("SI_ADM_PRINCIPAL_RIGHTS", "Array", ArrayOfBags(entries));
}

Element GroupMembers(Random& r, const Cast& cast, const std::string& self) {
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> cuids = {kAdministratorCuid};
    cuids.insert(cuids.end(), cast.userCuids.begin(), cast.userCuids.end());
    for (const std::string& group : cast.groupCuids)
        if (group != self) cuids.push_back(group);
    for (const std::string& cuid : r.Some(cuids, 1, 3)) members.emplace_back("String", cuid);
    // Sometimes a numeric member is appended after the CUID members, mixing Long and String
    // elements in one array.
    if (r.Chance(0.4)) members.emplace_back("Long", "11");
    return TopBag("SI_DEFAULT_RELATIONSHIPS", "Bag", Bag("SI_VLT_GROUP_MEMBERS", "Array", ArrayBody(members)));
}

std::vector<std::pair<std::string, std::string>> Strings(const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& value : values) out.emplace_back("String", value);
    return out;
}

Element PluginRights(Random& r, const char* name, int base) {
    std::vector<std::string> rights;
    for (int n = r.Between(1, 2); n > 0; --n) {
        std::string right = Prop("SI_ID", "Long", std::to_string(base + r.Between(0, 9)));
        if (r.Chance(0.3)) right += Prop("SI_RIGHT_FLAG_29", "Bool", "true");
        // Only limits carry a value (1 to 500). Ids are base plus 0 to 9, so rights fall in 50s,
        // 60s or 70s by caller.
        if (std::string(name) == "SI_LIMITS") right += Prop("SI_VALUE", "Long", std::to_string(r.Between(1, 500)));
        rights.push_back(right);
    }
    return TopBag(name, "Array", ArrayOfBags(rights));
}

Element PluginRoles(Random& r) {
    std::vector<std::string> roles;
    for (const char* role : {kAdminRoleCuid, kEveryoneRoleCuid}) {
        // Each of the two roles is included about six times in ten, with zero to two rights that
        // may leave its array empty.
        if (!r.Chance(0.6)) continue;
        std::vector<std::string> rights;
        for (int n = r.Between(0, 2); n > 0; --n) rights.push_back(Prop("SI_ID", "Long", std::to_string(r.Between(60, 69))));
        roles.push_back(Prop("SI_CUID", "String", role) + Bag("SI_ROLE_RIGHTS", "Array", ArrayOfBags(rights)));
    }
    // When neither role was picked, one role by legacy number 5 with right 60 is used, so the
    // roles array is never empty.
    if (roles.empty()) roles.push_back(Prop("SI_VALUE", "Long", "5") + Bag("SI_ROLE_RIGHTS", "Array", ArrayOfBags({Prop("SI_ID", "Long", "60")})));
    return TopBag("SI_PLUGIN_ROLES", "Array", ArrayOfBags(roles));
}

Element ChildTypes(Random& r, const Cast& cast, bool folder) {
    std::vector<std::string> children = r.Some(cast.reportProgIds, 1, 2);
    // The folder plugin lists Hist.Folder first, ahead of one or two report types.
    if (folder) children.insert(children.begin(), "Hist.Folder");
    return TopArray("SI_PLUGIN_CHILD_TYPES", Strings(children));
}

Element Relationships(Random& r, const Cast& cast) {
    std::vector<std::string> targets = {kAdministratorCuid};
    // Targets are the built-in administrator or any generated object, report objects, folders,
    // users or groups alike.
    targets.insert(targets.end(), cast.objectCuids.begin(), cast.objectCuids.end());
    return TopBag("SI_DEFAULT_RELATIONSHIPS", "Bag", Bag("Related", "Array", ArrayBody(Strings(r.Some(targets, 1, 2)))));
}

Element Flag(Random& r, const char* name) { return TopProp(name, "Bool", r.Chance(0.5) ? "true" : "false"); }

// ---- the files ------------------------------------------------------------------------------

FileModel PluginFile(const std::string& progId, const std::string& kind, int cuid, std::optional<int> type, int category) {
    // The category becomes SI_PARENTID. Leaving the type out leaves the plugin's number to the
    // repository.
    FileModel file;
    file.key = progId;
    file.kind = FileKind::Plugin;
    file.title = progId;
    file.elements = {TopProp("SI_CUID", "String", Cuid(cuid)), TopProp("SI_NAME", "String", progId),
                     TopProp("SI_PLUGIN_KIND", "String", kind), TopProp("SI_PARENTID", "Long", std::to_string(category))};
    if (type) file.elements.push_back(TopProp("SI_OBTYPE", "Long", std::to_string(*type)));
    return file;
}

FileModel DefaultObjectFile(const std::string& key, const std::string& cuid, const std::string& name) {
    FileModel file;
    file.key = key;
    file.kind = FileKind::DefaultObject;
    file.title = name;
    file.elements = {TopProp("SI_CUID", "String", cuid), TopProp("SI_NAME", "String", name)};
    return file;
}

// A file name with a random first part, so that renames change the listing order.
std::string FileName(Random& r, const std::string& key, FileKind kind) {
    std::string base;
    // Non-alphanumeric characters become '_' and letters are lowercased: "Hist.Report1" gives base
    // "hist_report1", and a name like "k_hist_report1_pin.xml".
    for (char c : key) base += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    const char prefix = static_cast<char>('a' + r.Between(0, 25));
    return std::string(1, prefix) + "_" + base + (kind == FileKind::Plugin ? "_pin.xml" : "_dfo.xml");
}

// The text of a top-level property ("" for none).
std::string ValueOf(const Element* element) {
    if (!element) return "";
    // The text between the first '>' and the next '<', which is the value only for a property made
    // by Prop.
    const size_t start = element->xml.find('>') + 1;
    return element->xml.substr(start, element->xml.find('<', start) - start);
}

// The edits a step may make to a file.
std::vector<Element> DefaultObjectChanges(Random& r, const FileModel& file, const Cast& cast) {
    // Every option is built, consuming draws, even though only one or two are kept.
    std::vector<Element> options = {TopProp("SI_DESCRIPTION", "String", "about " + r.Word()),
                                    TopProp("SI_KEYWORD", "String", r.Word())};
    // Only folders and report objects can be renamed or get new rights; groups can get new
    // members, with their own CUID passed so they skip themselves.
    if (file.key.starts_with("folder") || file.key.starts_with("object")) {
        options.push_back(TopProp("SI_NAME", "String", file.title + " " + r.Word()));
        options.push_back(PrincipalRights(r, cast));
    }
    if (file.key.starts_with("group")) options.push_back(GroupMembers(r, cast, ValueOf(file.Find("SI_CUID"))));
    return r.Some(options, 1, 2);
}

std::vector<Element> PluginChanges(Random& r, const FileModel& file, const Cast& cast) {
    std::vector<Element> options = {TopProp("SI_DESCRIPTION", "String", "plugin " + r.Word()), Flag(r, "SI_PLUGIN_AUDITABLE"),
                                    Flag(r, "SI_PLUGIN_SCHEDULABLE"), Flag(r, "SI_PLUGIN_DESTINATIONABLE"),
                                    PluginRights(r, "SI_RIGHTS", 60), PluginRoles(r)};
    // Report plugins can also change limits, relationships, root folders and, when there are
    // several reports, child types.
    if (file.key.starts_with("Hist.Report")) {
        options.push_back(PluginRights(r, "SI_LIMITS", 70));
        options.push_back(Relationships(r, cast));
        if (!cast.folderCuids.empty()) options.push_back(TopArray("SI_PLUGIN_ROOTFOLDER_CUIDS", Strings(r.Some(cast.folderCuids, 1, 2))));
        if (cast.reportProgIds.size() > 1) options.push_back(ChildTypes(r, cast, false));
    }
    // Only the folder plugin can change child types that include folders.
    if (file.key == "Hist.Folder") options.push_back(ChildTypes(r, cast, true));
    return r.Some(options, 1, 2);
}

const char* KindName(StepKind kind) {
    switch (kind) {
        case StepKind::Restart: return "start";
        case StepKind::StartEarlier: return "start on an earlier directory";
        case StepKind::FailedStart: return "failed start";
        case StepKind::EditDefaultObject: return "edit default object";
        case StepKind::EditPlugin: return "edit plugin";
        case StepKind::AddFile: return "add file";
        case StepKind::RenameFile: return "rename file";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

std::string Versioned(const Element& element) {
    std::string xml = element.xml;
    // Only the first placeholder is replaced; each top-level element has exactly one, and nested
    // ones have none.
    const size_t at = xml.find("%V");
    if (at != std::string::npos)
        xml.replace(at, 2, element.version > 0 ? " version=\"" + std::to_string(element.version) + "\"" : "");
    return xml;
}

void Replace(std::vector<Element>& elements, const Element& element) {
    // A change to an element already present replaces it in place, keeping file order; a new
    // element is appended.
    for (Element& existing : elements)
        if (existing.name == element.name) {
            existing = element;
            return;
        }
    elements.push_back(element);
}

}  // namespace

// ---- files ------------------------------------------------------------------------------------

std::string FileModel::Render() const {
    // Nested elements indented by their depth, as a person writes them.
    std::string body;
    // Depth starts at 2, inside the plugin and Infoobject tags, with two spaces per level. A
    // closing bag steps back before it is written, so it lines up with its opening: a top bag at
    // four spaces, its contents at six.
    for (const Element& element : elements) {
        std::istringstream lines(Versioned(element));
        int depth = 2;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("</propertybag")) --depth;
            body += std::string(static_cast<size_t>(depth) * 2, ' ') + line + "\n";
            if (line.starts_with("<propertybag")) ++depth;
        }
    }
    // The file's version becomes the plugin tag's version attribute.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"" + std::to_string(version) + "\">\n  <propertybag name=\"" +
           Escape(title) + "\" type=\"Infoobject\">\n" + body + "  </propertybag>\n</plugin>\n";
}

const Element* FileModel::Find(const std::string& elementName) const {
    // The first element with that name, or null.
    for (const Element& element : elements)
        if (element.name == elementName) return &element;
    return nullptr;
}

// ---- generation ---------------------------------------------------------------------------------

History Generate(uint64_t seed, const GeneratorOptions& options) {
    // The order of draws below fixes the history for a seed; adding or reordering a draw changes
    // every history after it.
    Random r(seed);
    History h;
    h.seed = seed;
    Cast cast;

    // Who is in the directory, decided first so that files can refer to each other.
    const int reports = r.Between(1, 3);
    for (int i = 1; i <= reports; ++i) {
        cast.reportProgIds.push_back("Hist.Report" + std::to_string(i));
        cast.reportKinds.push_back("Report" + std::to_string(i));
    }
    // These declarators are initialized left to right, so the counts take their draws in a fixed
    // order.
    const int folders = r.Between(1, 3), users = r.Between(0, 2), groups = r.Between(0, 2), objects = r.Between(0, 2);
    const bool relation = r.Chance(0.5);
    for (int i = 0; i < folders; ++i) cast.folderCuids.push_back(Cuid(100 + i));
    for (int i = 0; i < users; ++i) cast.userCuids.push_back(Cuid(200 + i));
    for (int i = 0; i < groups; ++i) cast.groupCuids.push_back(Cuid(300 + i));
    for (int i = 0; i < objects; ++i) cast.objectCuids.push_back(Cuid(400 + i));
    // Report objects come first in objectCuids, so index i below objects is the report object with
    // CUID 400+i.
    cast.objectCuids.insert(cast.objectCuids.end(), cast.folderCuids.begin(), cast.folderCuids.end());
    cast.objectCuids.insert(cast.objectCuids.end(), cast.userCuids.begin(), cast.userCuids.end());
    cast.objectCuids.insert(cast.objectCuids.end(), cast.groupCuids.begin(), cast.groupCuids.end());

    // Plugins: the core types at their fixed numbers, reports at fixed or repository-assigned ones.
    FileModel folder = PluginFile("Hist.Folder", "Folder", 1, 1, 27);
    // The folder plugin has CUID 1, type 1 and category 27; the other core plugins below sit in
    // category 28.
    folder.elements.push_back(ChildTypes(r, cast, true));
    folder.elements.push_back(PluginRights(r, "SI_RIGHTS", 50));
    if (r.Chance(0.5)) folder.elements.push_back(PluginRoles(r));
    h.files.push_back(folder);
    h.files.push_back(PluginFile("Hist.UserGroup", "UserGroup", 2, 20, 28));
    h.files.push_back(PluginFile("Hist.User", "User", 3, 19, 28));
    h.files.push_back(PluginFile("Hist.CustomRole", "CustomRole", 4, 57, 28));
    // Reports get CUIDs 10, 11, 12, and four times in ten a fixed type from 300 up.
    for (int i = 0; i < reports; ++i) {
        std::optional<int> type;
        if (r.Chance(0.4)) type = 300 + i;
        FileModel report = PluginFile(cast.reportProgIds[i], cast.reportKinds[i], 10 + i, type, 27);
        if (r.Chance(0.5)) report.elements.push_back(PluginRights(r, "SI_RIGHTS", 60));
        if (r.Chance(0.3)) report.elements.push_back(PluginRights(r, "SI_LIMITS", 70));
        if (r.Chance(0.4)) report.elements.push_back(PluginRoles(r));
        if (r.Chance(0.5)) {
            report.elements.push_back(TopProp("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true"));
            // There is always at least one folder, so the root-folder array is never empty.
            report.elements.push_back(TopArray("SI_PLUGIN_ROOTFOLDER_CUIDS", Strings(r.Some(cast.folderCuids, 1, 2))));
        }
        // Child types naming reports only make sense when there is another report to name.
        if (reports > 1 && r.Chance(0.4)) report.elements.push_back(ChildTypes(r, cast, false));
        if (r.Chance(0.3)) report.elements.push_back(Relationships(r, cast));
        if (r.Chance(0.4)) report.elements.push_back(Flag(r, "SI_PLUGIN_SCHEDULABLE"));
        // A property-rights entry holding one nested property with its own SI_TOTAL, rather than
        // an array built by ArrayOfBags.
        if (r.Chance(0.3))
            report.elements.push_back(TopBag(
                "SI_PROPERTY_RIGHTS", "Array",
                ArrayOfBags({Prop("SI_RIGHT", "String", r.Chance(0.5) ? "Edit" : "View") + Prop("SI_TOTAL", "Long", "1") +
                             Bag("1", "Bag", Prop("SI_PROPERTY_NAME", "String", "SI_KEYWORD") + Prop("SI_ID", "Long", "7"))})));
        h.files.push_back(report);
    }

    // Default objects.
    auto dfo = [&](const std::string& key, const std::string& cuid, const std::string& name) {
        // The pointer is valid only until the next push_back, so each caller uses it before adding
        // another file; it names the same file as h.files.back().
        h.files.push_back(DefaultObjectFile(key, cuid, name));
        return &h.files.back();
    };
    if (r.Chance(0.7)) {
        // Role files are present about seven and five times in ten, both with parent 48.
        dfo("role_admin", kAdminRoleCuid, "Hist Admin Role")->elements.insert(
            h.files.back().elements.end(), {TopProp("SI_PROGID", "String", "Hist.CustomRole"), TopProp("SI_PARENTID", "Long", "48")});
    }
    if (r.Chance(0.5)) {
        dfo("role_everyone", kEveryoneRoleCuid, "Hist Everyone Role")->elements.insert(
            h.files.back().elements.end(), {TopProp("SI_PROGID", "String", "Hist.CustomRole"), TopProp("SI_PARENTID", "Long", "48")});
    }
    for (int i = 0; i < folders; ++i) {
        FileModel* file = dfo("folder" + std::to_string(i), cast.folderCuids[i], "Hist Folder " + std::to_string(i));
        file->elements.push_back(TopProp("SI_PROGID", "String", "Hist.Folder"));
        // The first folder can only sit under 48 (0) or get a fixed id (1). Later ones can also
        // have an earlier folder as parent by CUID (2), or a folder with a fixed id as parent (3).
        const int parent = r.Between(0, i == 0 ? 1 : 3);
        // With no fixed-id folder yet, choice 3 falls back to parent 48, so the Pick below never
        // sees an empty list.
        if (parent == 0 || (parent == 3 && cast.fixedFolderIds.empty())) file->elements.push_back(TopProp("SI_PARENTID", "Long", "48"));
        else if (parent == 1) {
            // For example, folder 0 with choice 1 gets id 900 and becomes a parent that later
            // folders can name by number.
            const int id = 900 + i;
            file->elements.push_back(TopProp("SI_ID", "Long", std::to_string(id)));
            file->elements.push_back(TopProp("SI_PARENTID", "Long", "48"));
            cast.fixedFolderIds.push_back(id);
        } else if (parent == 2) file->elements.push_back(TopProp("SI_PARENT_CUID", "String", cast.folderCuids[r.Between(0, i - 1)]));
        else file->elements.push_back(TopProp("SI_PARENTID", "Long", std::to_string(r.Pick(cast.fixedFolderIds))));
        if (r.Chance(0.5)) file->elements.push_back(TopProp("SI_DESCRIPTION", "String", "folder " + r.Word()));
        if (r.Chance(0.6)) file->elements.push_back(PrincipalRights(r, cast));
    }
    for (int i = 0; i < users; ++i) {
        // Users sit under parent 19 and groups under 20, which are the user and group plugins'
        // types.
        FileModel* file = dfo("user" + std::to_string(i), cast.userCuids[i], "histuser" + std::to_string(i));
        file->elements.push_back(TopProp("SI_PROGID", "String", "Hist.User"));
        file->elements.push_back(TopProp("SI_PARENTID", "Long", "19"));
    }
    for (int i = 0; i < groups; ++i) {
        FileModel* file = dfo("group" + std::to_string(i), cast.groupCuids[i], "Hist Group " + std::to_string(i));
        file->elements.push_back(TopProp("SI_PROGID", "String", "Hist.UserGroup"));
        file->elements.push_back(TopProp("SI_PARENTID", "Long", "20"));
        if (r.Chance(0.7)) file->elements.push_back(GroupMembers(r, cast, cast.groupCuids[i]));
    }
    for (int i = 0; i < objects; ++i) {
        // Because report objects lead objectCuids, this index picks the object's own 400-range
        // CUID.
        FileModel* file = dfo("object" + std::to_string(i), cast.objectCuids[i], "Hist Object " + std::to_string(i));
        file->elements.push_back(TopProp("SI_PROGID", "String", r.Pick(cast.reportProgIds)));
        // Seven times in ten the object sits under a generated folder by CUID, otherwise under 48.
        if (r.Chance(0.7)) file->elements.push_back(TopProp("SI_PARENT_CUID", "String", r.Pick(cast.folderCuids)));
        else file->elements.push_back(TopProp("SI_PARENTID", "Long", "48"));
        if (r.Chance(0.4)) file->elements.push_back(PrincipalRights(r, cast));
    }
    if (relation) {
        std::vector<std::string> targets = {kAdministratorCuid};
        targets.insert(targets.end(), cast.userCuids.begin(), cast.userCuids.end());
        targets.insert(targets.end(), cast.groupCuids.begin(), cast.groupCuids.end());
        // One relation object with CUID 500 and type 46, pointing at the administrator, a user or
        // a group.
        FileModel* file = dfo("relation", Cuid(500), "Hist Relation");
        file->elements.push_back(TopProp("SI_OBTYPE", "Long", "46"));
        file->elements.push_back(TopProp("SI_PARENTID", "Long", "48"));
        file->elements.push_back(TopProp("SI_RELATION_TARGET_CUID", "String", r.Pick(targets)));
    }

    for (FileModel& file : h.files) {
        // Names and presence are drawn only after every file exists, so adding a file changes the
        // draws for all names.
        file.name = FileName(r, file.key, file.kind);
        // About a quarter of files start absent, for AddFile steps to bring in.
        file.presentAtStart = r.Chance(0.75);
    }

    // The steps.
    const int count = r.Between(options.minSteps, options.maxSteps);
    // Every name ever used, so renames never reuse a name, not even one a file later gave up.
    std::set<std::string> names;
    for (const FileModel& file : h.files) names.insert(file.name);
    for (int i = 0; i < count; ++i) {
        Step step;
        // Rolls 0 to 9 cover the ordinary steps; 10 to 12 give a failed start only when faults are
        // enabled, three chances in thirteen.
        const int roll = r.Between(0, options.faults ? 12 : 9);
        if (roll <= 1) step.kind = StepKind::Restart;
        else if (roll == 2) step.kind = StepKind::StartEarlier;
        else if (roll <= 4) step.kind = StepKind::EditDefaultObject;
        else if (roll <= 6) step.kind = StepKind::EditPlugin;
        else if (roll == 7) step.kind = StepKind::AddFile;
        else if (roll <= 9) step.kind = StepKind::RenameFile;
        else step.kind = StepKind::FailedStart;
        switch (step.kind) {
            case StepKind::Restart: break;
            // One to three directory changes back.
            case StepKind::StartEarlier: step.back = r.Between(1, 3); break;
            case StepKind::FailedStart: {
                // With kills, a step either names a kill point "after-commit:N" or
                // "before-commit:N", or waits 0 to 60000 microseconds. DescribeStep and
                // Simplifications tell the delayed kill by an empty kill point and a zero call
                // number.
                if (options.kills) {
                    if (r.Chance(0.5))
                        step.killPoint = std::string(r.Chance(0.5) ? "after-commit:" : "before-commit:") + std::to_string(r.Between(1, 80));
                    else
                        step.killDelayMicros = r.Between(0, 60000);
                    break;
                }
                using faultinjection::Operation;
                // Each operation with about as many calls as a start on these
                // directories makes of it, so that most faults strike.
                static const std::vector<std::pair<Operation, int>> operations = {
                    {Operation::Commit, 48}, {Operation::Commit, 48}, {Operation::Commit, 48},
                    {Operation::GetWritableCopy, 6}, {Operation::TranslateCUIDs, 36}, {Operation::TranslateCUIDs, 36},
                    {Operation::CommitBatch, 1}, {Operation::InfoStoreCommitBatch, 1}};
                // Repeated entries weight the pick: Commit comes up three times in eight and
                // TranslateCUIDs twice.
                const auto& [operation, calls] = r.Pick(operations);
                step.fault.operation = operation;
                step.fault.effect = r.Chance(0.5) ? faultinjection::Effect::Fail : faultinjection::Effect::Throw;
                // The call is 1 to the count listed, so a one-call operation always fails on its
                // only call.
                step.fault.callNumber = r.Between(1, calls);
                break;
            }
            case StepKind::EditDefaultObject:
            case StepKind::EditPlugin: {
                const FileKind kind = step.kind == StepKind::EditPlugin ? FileKind::Plugin : FileKind::DefaultObject;
                std::vector<const FileModel*> candidates;
                for (const FileModel& file : h.files)
                    if (file.kind == kind) candidates.push_back(&file);
                // Never empty: there are always four core plugins and at least one folder default
                // object.
                const FileModel& file = *r.Pick(candidates);
                step.file = file.key;
                // A default object's version always rises by 1 or 2; a plugin's may stay the same.
                step.raise = kind == FileKind::Plugin ? r.Between(0, 1) : r.Between(1, 2);
                step.changes = kind == FileKind::Plugin ? PluginChanges(r, file, cast) : DefaultObjectChanges(r, file, cast);
                break;
            }
            case StepKind::AddFile: {
                std::vector<std::string> absent;
                for (const FileModel& file : h.files)
                    if (!file.presentAtStart) absent.push_back(file.key);
                // With no absent file, the step becomes a plain restart. A later AddFile may pick
                // a file already added, which Apply turns down.
                if (absent.empty()) {
                    step.kind = StepKind::Restart;
                    break;
                }
                step.file = r.Pick(absent);
                break;
            }
            case StepKind::RenameFile: {
                const FileModel& file = r.Pick(h.files);
                step.file = file.key;
                // The new name comes from the key plus a digit, with a fresh random prefix, and is
                // redrawn until it is unused.
                do step.newName = FileName(r, file.key + std::to_string(r.Between(1, 9)), file.kind);
                while (names.count(step.newName));
                names.insert(step.newName);
                break;
            }
        }
        h.steps.push_back(step);
    }
    return h;
}

// ---- the directory through the steps ------------------------------------------------------------

DirectoryModel::DirectoryModel(const std::vector<FileModel>& files) : m_files(files) {
    // m_present runs parallel to m_files, and snapshot 0 is the starting directory.
    for (const FileModel& file : m_files) m_present.push_back(file.presentAtStart);
    m_snapshots.push_back(Current());
}

FileModel* DirectoryModel::Find(const std::string& key) {
    // Looked up by key, which stays the same through renames.
    for (FileModel& file : m_files)
        if (file.key == key) return &file;
    return nullptr;
}

bool DirectoryModel::Apply(const Step& step) {
    // Starts and failed starts carry no file and return false here, as do steps whose file has
    // been dropped.
    FileModel* file = step.file.empty() ? nullptr : Find(step.file);
    if (!file) return false;
    // The file's index, for the matching m_present entry.
    const size_t index = static_cast<size_t>(file - m_files.data());
    switch (step.kind) {
        case StepKind::EditDefaultObject:
        case StepKind::EditPlugin:
            // The version is raised before the changes so they carry the new value: version 1
            // raised by 2 marks each change version="3".
            file->version += step.raise;
            for (Element change : step.changes) {
                // A default object's changed properties carry the version that brings them.
                change.version = file->kind == FileKind::DefaultObject ? file->version : 0;
                Replace(file->elements, change);
            }
            break;
        case StepKind::AddFile:
            // Adding a file that is already present changes nothing.
            if (m_present[index]) return false;
            m_present[index] = true;
            break;
        case StepKind::RenameFile:
            // Every file's name is checked, absent ones included, so two files never share a name.
            for (const FileModel& other : m_files)
                if (other.name == step.newName) return false;
            file->name = step.newName;
            break;
        default: return false;
    }
    // A snapshot only follows a step that returned true, so Earlier counts directory changes, not
    // steps.
    m_snapshots.push_back(Current());
    return true;
}

Directory DirectoryModel::Current() const {
    Directory directory;
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_present[i]) directory[m_files[i].name] = m_files[i].Render();
    return directory;
}

Directory DirectoryModel::Earlier(int back) const {
    // back is clamped to 0 through the snapshot count minus one: with two snapshots, back 3 gives
    // the first directory.
    const size_t steps = std::min(m_snapshots.size() - 1, static_cast<size_t>(std::max(back, 0)));
    return m_snapshots[m_snapshots.size() - 1 - steps];
}

Vocabulary VocabularyOf(const std::vector<FileModel>& files) {
    Vocabulary vocabulary;
    for (const FileModel& file : files) {
        if (file.kind == FileKind::Plugin) {
            // Plugins give their program ids and kinds; default objects give their CUIDs.
            vocabulary.progIds.push_back(ValueOf(file.Find("SI_NAME")));
            vocabulary.kinds.push_back(ValueOf(file.Find("SI_PLUGIN_KIND")));
        } else {
            vocabulary.defaultObjectCuids.push_back(ValueOf(file.Find("SI_CUID")));
        }
    }
    return vocabulary;
}

// ---- description ----------------------------------------------------------------------------------

std::string History::DescribeStep(const Step& step) const {
    std::ostringstream out;
    out << KindName(step.kind);
    const FileModel* file = nullptr;
    // The last file with the key, or null once Simplifications has dropped it.
    for (const FileModel& candidate : files)
        if (candidate.key == step.file) file = &candidate;
    if (!step.file.empty()) out << " " << step.file << (file ? "" : " (file dropped: does nothing)");
    switch (step.kind) {
        case StepKind::StartEarlier: out << " (" << step.back << " directory changes back, or the first directory)"; break;
        case StepKind::FailedStart:
            if (!step.killPoint.empty()) {
                out << ": deployhost killed at DEPLOYHOST_TEST_KILL=" << step.killPoint;
                break;
            }
            // A failed start with no kill point and call number 0 is a delayed kill.
            if (step.fault.callNumber == 0) {
                out << ": deployhost killed " << step.killDelayMicros << " microseconds after it started";
                break;
            }
            out << ": " << faultinjection::EffectName(step.fault.effect) << " " << faultinjection::OperationName(step.fault.operation)
                << " call #" << step.fault.callNumber;
            break;
        case StepKind::EditDefaultObject:
        case StepKind::EditPlugin:
            out << ": file version +" << step.raise << (step.kind == StepKind::EditDefaultObject ? ", changed properties marked with it" : "");
            for (const Element& change : step.changes) {
                std::string xml = change.xml;
                // Newlines and the version placeholder are removed so each change prints on one
                // line.
                xml.erase(std::remove(xml.begin(), xml.end(), '\n'), xml.end());
                if (const size_t at = xml.find("%V"); at != std::string::npos) xml.erase(at, 2);
                out << "\n        " << xml;
            }
            break;
        case StepKind::RenameFile: out << " to " << step.newName; break;
        default: break;
    }
    return out.str();
}

std::string History::Describe() const {
    std::ostringstream out;
    out << "seed " << seed << "\n  directory at the start (+ present, - added by a step):\n";
    for (const FileModel& file : files) {
        // "+" marks files present at the start and "-" those that a step adds.
        out << "    " << (file.presentAtStart ? "+ " : "- ") << file.name << " [" << file.key << "]\n";
        std::istringstream lines(file.Render());
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("<?xml")) out << "        " << line << "\n";
    }
    out << "  steps:\n";
    for (size_t i = 0; i < steps.size(); ++i) out << "    " << i + 1 << ". " << DescribeStep(steps[i]) << "\n";
    // A final fault-free start that no Step represents, the one whose result is compared.
    out << "    " << steps.size() + 1 << ". start (fault-free) on the final directory; compared with a clean start on it\n";
    return out.str();
}

// ---- simpler variants ---------------------------------------------------------------------------

std::vector<History> Simplifications(const History& history) {
    // Candidates come in this order: drop a step, drop a file with its steps, drop one change,
    // halve a kill delay or call number, start an added file present, drop an element.
    std::vector<History> out;
    for (size_t i = 0; i < history.steps.size(); ++i) {
        History h = history;
        h.steps.erase(h.steps.begin() + static_cast<std::ptrdiff_t>(i));
        out.push_back(std::move(h));
    }
    for (size_t i = 0; i < history.files.size(); ++i) {
        History h = history;
        const std::string key = h.files[i].key;
        h.files.erase(h.files.begin() + static_cast<std::ptrdiff_t>(i));
        // Steps naming the dropped file go too, though other files may still refer to its CUID.
        std::erase_if(h.steps, [&](const Step& step) { return step.file == key; });
        out.push_back(std::move(h));
    }
    for (size_t i = 0; i < history.steps.size(); ++i) {
        const Step& step = history.steps[i];
        if (step.changes.size() > 1)
            for (size_t c = 0; c < step.changes.size(); ++c) {
                History h = history;
                h.steps[i].changes.erase(h.steps[i].changes.begin() + static_cast<std::ptrdiff_t>(c));
                out.push_back(std::move(h));
            }
        // For example, a 40000-microsecond delay becomes 20000, down to 0.
        if (step.kind == StepKind::FailedStart && step.killPoint.empty() && step.fault.callNumber == 0 && step.killDelayMicros > 0) {
            History h = history;
            h.steps[i].killDelayMicros = step.killDelayMicros / 2;
            out.push_back(std::move(h));
        }
        // A call number of 5 becomes 2. Call 1 is left alone, since halving it would give 0, which
        // reads as a delayed kill.
        if (step.kind == StepKind::FailedStart && step.fault.callNumber > 1) {
            History h = history;
            h.steps[i].fault.callNumber = step.fault.callNumber / 2;
            out.push_back(std::move(h));
        }
    }
    for (size_t i = 0; i < history.files.size(); ++i) {
        if (!history.files[i].presentAtStart) {
            // A file there from the start instead of added by a step.
            History h = history;
            h.files[i].presentAtStart = true;
            // With the file present from the start, its AddFile steps would do nothing, so they
            // are removed.
            std::erase_if(h.steps, [&](const Step& step) { return step.kind == StepKind::AddFile && step.file == h.files[i].key; });
            out.push_back(std::move(h));
        }
        for (size_t e = 0; e < history.files[i].elements.size(); ++e) {
            // A file keeps its CUID and name: without a name an object is named after its id.
            if (history.files[i].elements[e].name == "SI_CUID" || history.files[i].elements[e].name == "SI_NAME") continue;
            History h = history;
            h.files[i].elements.erase(h.files[i].elements.begin() + static_cast<std::ptrdiff_t>(e));
            out.push_back(std::move(h));
        }
    }
    return out;
}

History Shrink(History h, int budget, const std::function<bool(const History&)>& shows) {
    size_t from = 0;
    for (bool progress = true; progress && budget > 0;) {
        progress = false;
        const std::vector<History> candidates = Simplifications(h);
        for (size_t i = 0; i < candidates.size() && budget > 0; ++i) {
            // Scanning resumes at the index of the last success in the new list, wrapping around.
            // After a success at 7 of 20, the next pass tries 7 to 19, then 0 to 6.
            const size_t at = (from + i) % candidates.size();
            // The budget counts calls to the predicate, across all passes.
            --budget;
            if (shows(candidates[at])) {
                h = candidates[at];
                from = at;
                // A success restarts with the smaller history's candidates; a full pass with none
                // ends the loop.
                progress = true;
                break;
            }
        }
    }
    return h;
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    // Unset or empty gives the fallback; text that is not a number gives 0.
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

}  // namespace history
