/*
 * Maps each query operation name to its parameter list and a call that runs the module method and
 * turns its answer into JSON. RunQuery finds the entry and has Arguments parse and range-check
 * every text argument. It then runs the call and returns the echoed arguments with the result. Two
 * operations have their output redirected into the answer: DumpTypeSets through a trace capture on
 * ReportSinks, and DumpObjectTypeGraph through std::cout. The table is also the source of the
 * operation names and the usage text.
 */
#include "queries.h"

#include "jsonshapes.h"

#include <functional>
#include <iostream>
#include <sstream>
#include <limits>

namespace deployhost {
namespace {

// The kind decides how Parse checks the text and what it stores: a bool for Flag, the raw text for
// Cuid, Text and BagText, and an int64 for every other kind.
enum class Param { Platform, Category, Type, ObjectId, Number, Flag, Text, Cuid, BagText };

// The name appears in the usage text and in argument error messages.
struct ParamSpec {
    const char* name;
    Param kind;
};

// The arguments of one call, parsed and checked.
class Arguments {
public:
    // Throws QueryUsageError when the argument count differs from params or when any argument
    // fails its kind's check.
    Arguments(const std::string& operation, const std::vector<ParamSpec>& params, const std::vector<std::string>& texts);

    const json& Echo() const { return m_echo; }
    // Index i is the argument's position in params. The accessor must match the stored
    // alternative, or std::get throws std::bad_variant_access. Because Parse already checked each
    // range, these narrowing casts keep the value.
    int32_t Int(size_t i) const { return static_cast<int32_t>(std::get<int64_t>(m_values[i])); }
    uint32_t UInt(size_t i) const { return static_cast<uint32_t>(std::get<int64_t>(m_values[i])); }
    ObjectType Type(size_t i) const { return static_cast<ObjectType>(std::get<int64_t>(m_values[i])); }
    bool Flag(size_t i) const { return std::get<bool>(m_values[i]); }
    // The text is converted from UTF-8 on each call.
    SWCharString Text(size_t i) const { return SWCharString::FromUtf8(std::get<std::string>(m_values[i])); }
    // Parse has already checked the text with SGUID::IsValidText.
    SGUID Cuid(size_t i) const { return SGUID(Text(i)); }

private:
    using Value = std::variant<int64_t, bool, std::string>;
    Value Parse(const std::string& operation, const ParamSpec& spec, const std::string& text) const;

    // Holds one value per parameter, in the same order as params.
    std::vector<Value> m_values;
    // Mirrors m_values with numbers as numbers, flags as booleans and texts as strings:
    // GetPluginInfo "-1" "42" "1" echoes [-1, 42, true].
    json m_echo = json::array();
};

struct Operation {
    const char* name;
    std::vector<ParamSpec> params;
    // The call reads its arguments by position. It gets the host for repository lookups by object
    // id and the report sinks for trace captures.
    std::function<json(const Arguments&, IDeploymentSubsystem&, host::Host&, ReportSinks&)> call;
};

// Builds, for example, GetPluginInfo: the argument TYPE must be an object type number from 0 to
// 65535, not "x". Being noreturn lets Parse's Flag and Cuid cases end without falling through.
[[noreturn]] void BadArgument(const std::string& operation, const ParamSpec& spec, const std::string& text,
                              const std::string& expected) {
    throw QueryUsageError(operation + ": the argument " + spec.name + " must be " + expected + ", not \"" + text + "\"");
}

Arguments::Arguments(const std::string& operation, const std::vector<ParamSpec>& params, const std::vector<std::string>& texts) {
    // A wrong count is reported with the usage line built from the parameter names: two arguments
    // to GetPluginInfo give "GetPluginInfo takes 3 argument(s), 2 given. Usage: GetPluginInfo
    // PLATFORM TYPE BYPASS_CACHE".
    if (texts.size() != params.size()) {
        std::string usage = operation;
        for (const auto& p : params)
            usage += std::string(" ") + p.name;
        throw QueryUsageError(operation + " takes " + std::to_string(params.size()) + " argument(s), " +
                              std::to_string(texts.size()) + " given. Usage: " + usage);
    }
    // Parsing stops at the first bad argument, because Parse throws.
    for (size_t i = 0; i < params.size(); ++i) {
        m_values.push_back(Parse(operation, params[i], texts[i]));
        // std::visit pushes the stored alternative, so the echo keeps its JSON type.
        std::visit([this](const auto& v) { m_echo.push_back(v); }, m_values.back());
    }
}

Arguments::Value Arguments::Parse(const std::string& operation, const ParamSpec& spec, const std::string& text) const {
    // The bounds are inclusive. A text that does not convert, or that converts outside [low,
    // high], is a usage error: "70000" for a Type is rejected.
    auto number = [&](int64_t low, int64_t high, const std::string& expected) -> Value {
        int64_t value = 0;
        if (!SWCharString(text).ToInt64(value) || value < low || value > high)
            BadArgument(operation, spec, text, expected);
        return value;
    };
    switch (spec.kind) {
    // Platform and Number accept the same signed 32-bit range and differ only in the message. Both
    // are read back with Int.
    case Param::Platform:
        return number(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      "a platform number (-1 for no particular platform)");
    case Param::Number:
        return number(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "a 32-bit number");
    // Category and ObjectId accept the whole unsigned 32-bit range, which int64 can hold, and are
    // read back with UInt.
    case Param::Category:
        return number(0, std::numeric_limits<uint32_t>::max(), "a plugin category (0 for any)");
    case Param::Type:
        return number(0, std::numeric_limits<uint16_t>::max(), "an object type number from 0 to 65535");
    case Param::ObjectId:
        return number(0, std::numeric_limits<uint32_t>::max(), "an object id");
    // The comparison is exact, so only "true", "1", "false" and "0" are accepted. "TRUE" or "yes"
    // throws.
    case Param::Flag:
        if (text == "true" || text == "1")
            return true;
        if (text == "false" || text == "0")
            return false;
        BadArgument(operation, spec, text, "true or false");
    // Only the check happens here; the text is kept and turned into an SGUID when Cuid(i) reads
    // it.
    case Param::Cuid:
        if (!SGUID::IsValidText(SWCharString::FromUtf8(text)))
            BadArgument(operation, spec, text, "a CUID of 23 characters (A-Z, a-z, 0-9, '_', '.')");
        return text;
    // Bag text is kept as it is; AddDeferredBag parses it, so a malformed bag fails only when that
    // operation runs.
    case Param::Text:
    case Param::BagText:
        return text;
    }
    // This is reached only for a kind outside the listed enumerators, and the text is kept.
    return text;
}

// A null from the repository becomes HostErrors::ObjectNotFound, so callers can dereference the
// result.
ConstInfoObjectPtr RepositoryObject(host::Host& host, OBJECT_ID id) {
    ConstInfoObjectPtr object = host.Objects().GetObject(id);
    if (!object)
        throw HostErrors::ObjectNotFound(id, "Object not found in the repository");
    return object;
}

// Returns the trace lines written during the call, as a JSON array of strings.
json Captured(ReportSinks& reports, const std::function<void()>& call) {
    reports.BeginCapture();
    try {
        call();
    } catch (...) {
        // On an exception the capture is still ended, which restores the trace level and clears
        // the capturing flag, and the lines are dropped before rethrowing.
        reports.EndCapture();
        throw;
    }
    return reports.EndCapture();
}

// What the call writes to standard output (the module writes the type graph
// there), as an array of its lines, instead of on the terminal before the
// JSON document.
json StdoutLines(const std::function<void()>& call) {
    // The flush sends output written before the call to the real stream rather than into the
    // capture.
    std::ostringstream captured;
    std::cout.flush();
    // Only std::cout's buffer is swapped. It is restored on both paths, so later output reaches
    // the terminal again.
    std::streambuf* const original = std::cout.rdbuf(captured.rdbuf());
    try {
        call();
    } catch (...) {
        std::cout.rdbuf(original);
        throw;
    }
    std::cout.rdbuf(original);
    json lines = json::array();
    std::istringstream text(captured.str());
    // getline splits on '\n' without keeping the newline, so "a\nb\n" gives ["a", "b"] with no
    // empty last line.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// When found is false the value is replaced by null, so output values from a failed lookup are
// never shown: {"found": false, "folders": null}.
json FoundAnd(bool found, const char* key, json value) {
    return {{"found", found}, {key, found ? std::move(value) : json(nullptr)}};
}

using P = Param;

// Every query operation of IDeploymentSubsystem, in the interface's order, plus
// AreRelationshipsLoaded of the lifecycle.
const std::vector<Operation>& Operations() {
    // A function-local static is built once, on the first call, with initialization that is
    // thread-safe under the language rules. Its order is the order of QueryOperationNames and
    // QueryUsageText.
    static const std::vector<Operation> operations = {
        {"AreRelationshipsLoaded", {}, [](const Arguments&, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.AreRelationshipsLoaded();
         }},
        {"GetPluginInfos", {{"PLATFORM", P::Platform}, {"CATEGORY", P::Category}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             std::vector<PluginInfoPtr> infos;
             m.GetPluginInfos(a.Int(0), a.UInt(1), infos);
             json out = json::array();
             for (const auto& info : infos)
                 out.push_back(PluginInfoJson(info));
             return out;
         }},
        {"GetPluginInfo", {{"PLATFORM", P::Platform}, {"TYPE", P::Type}, {"BYPASS_CACHE", P::Flag}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             PluginInfoPtr info;
             m.GetPluginInfo(a.Int(0), a.Type(1), info, a.Flag(2));
             return PluginInfoJson(info);
         }},
        {"GetPluginInfoByProgId", {{"PLATFORM", P::Platform}, {"PROGID", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             PluginInfoPtr info;
             m.GetPluginInfoByProgId(a.Int(0), a.Text(1), info);
             return PluginInfoJson(info);
         }},
        {"GetPluginInfoByKind", {{"PLATFORM", P::Platform}, {"KIND", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             PluginInfoPtr info;
             m.GetPluginInfoByKind(a.Int(0), a.Text(1), info);
             return PluginInfoJson(info);
         }},
        {"GetAllObjectTypes", {}, [](const Arguments&, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             std::set<ObjectType> types;
             m.GetAllObjectTypes(types);
             // The set becomes a JSON array in the set's ascending order.
             return types;
         }},
        {"GetTypeRootFolders", {{"TYPE", P::Type}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             std::set<OBJECT_ID> folders;
             bool found = m.GetTypeRootFolders(a.Type(0), folders);
             return FoundAnd(found, "folders", folders);
         }},
        {"IsSchedulable", {{"TYPE", P::Type}}, [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.IsSchedulable(a.Type(0));
         }},
        {"IsDestinationable", {{"TYPE", P::Type}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.IsDestinationable(a.Type(0));
         }},
        {"IsAuditable", {{"TYPE", P::Type}}, [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.IsAuditable(a.Type(0));
         }},
        {"GetServiceObjectNameByCuid", {{"CUID", P::Cuid}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString name;
             bool found = m.GetServiceObjectNameByCuid(a.Cuid(0), name);
             return FoundAnd(found, "name", name.ToUtf8());
         }},
        {"GetServiceObjectIdByCuid", {{"CUID", P::Cuid}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             OBJECT_ID id = 0;
             bool found = m.GetServiceObjectIdByCuid(a.Cuid(0), id);
             return FoundAnd(found, "id", id);
         }},
        {"GetServiceObjectIdByName", {{"NAME", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             OBJECT_ID id = 0;
             bool found = m.GetServiceObjectIdByName(a.Text(0), id);
             return FoundAnd(found, "id", id);
         }},
        {"GetRightCollection", {{"TYPE", P::Type}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.GetRightCollection(a.Type(0));
         }},
        {"ProgIdsWithCustomRights", {{"OBJECT", P::ObjectId}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             ProgIdSet progIds;
             m.ProgIdsWithCustomRights(a.UInt(0), progIds);
             return ProgIdSetJson(progIds);
         }},
        {"GetAllowedChildTypes", {{"OBJECT", P::ObjectId}, {"PROGID", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             ProgIdSet progIds;
             // The object id is copied into a local OBJECT_ID before the call.
             OBJECT_ID object = a.UInt(0);
             m.GetAllowedChildTypes(object, a.Text(1), progIds);
             return ProgIdSetJson(progIds);
         }},
        {"GetProgIdByType", {{"TYPE", P::Type}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString out;
             // The answer is the string the call returns; out is passed only as its buffer
             // argument.
             return m.GetProgIdByType(out, a.Type(0)).ToUtf8();
         }},
        {"GetKindByType", {{"TYPE", P::Type}}, [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString out;
             return m.GetKindByType(out, a.Type(0)).ToUtf8();
         }},
        {"GetPluginObjectIdByType", {{"TYPE", P::Type}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             OBJECT_ID out = 0;
             // The JSON answer is the call's return value; out is not read back.
             return m.GetPluginObjectIdByType(out, a.Type(0));
         }},
        {"GetTypeByProgId", {{"PROGID", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.GetTypeByProgId(a.Text(0));
         }},
        {"GetTypeByKind", {{"KIND", P::Text}}, [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             return m.GetTypeByKind(a.Text(0));
         }},
        {"GetPluginStringByType", {{"TYPE", P::Type}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString out;
             return m.GetPluginStringByType(out, a.Type(0)).ToUtf8();
         }},
        {"GetPluginStringByProgId", {{"PROGID", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString out;
             return m.GetPluginStringByProgId(out, a.Text(0)).ToUtf8();
         }},
        {"GetPluginStringByKind", {{"KIND", P::Text}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString out;
             return m.GetPluginStringByKind(out, a.Text(0)).ToUtf8();
         }},
        {"GetPluginDirectory", {{"PLATFORM", P::Platform}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             SWCharString out;
             return m.GetPluginDirectory(out, a.Int(0)).ToUtf8();
         }},
        {"GetRightsList", {{"TYPE", P::Number}}, [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             IDeploymentSubsystem::RightInfoSet rights;
             m.GetRightsList(a.Int(0), rights);
             return RightInfoSetJson(rights);
         }},
        {"GetLimitsList", {{"TYPE", P::Number}}, [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             IDeploymentSubsystem::RightInfoSet limits;
             m.GetLimitsList(a.Int(0), limits);
             return RightInfoSetJson(limits);
         }},
        {"GetApplicableRightsLists", {{"OBJECT", P::ObjectId}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             IDeploymentSubsystem::RightInfoSet rights, limits;
             m.GetApplicableRightsLists(a.UInt(0), rights, limits);
             return {{"rights", RightInfoSetJson(rights)}, {"limits", RightInfoSetJson(limits)}};
         }},
        {"GetRightsForRoles", {}, [](const Arguments&, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             std::map<OBJECT_ID, IDeploymentSubsystem::RightInfoSet> roles;
             m.GetRightsForRoles(roles);
             json out = json::array();
             // The map is walked in ascending role id order, giving one {"role", "rights"} object
             // per role.
             for (const auto& [role, rights] : roles)
                 out.push_back({{"role", role}, {"rights", RightInfoSetJson(rights)}});
             return out;
         }},
        {"GetApplicableRights", {{"OBJECT", P::ObjectId}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             ProgIdSet progIds;
             std::map<ObjectType, IDeploymentSubsystem::RightInfoSet> rights, limits;
             m.GetApplicableRights(a.UInt(0), progIds, rights, limits);
             return {{"progIds", ProgIdSetJson(progIds)}, {"rights", RightsByTypeJson(rights)}, {"limits", RightsByTypeJson(limits)}};
         }},
        {"GetSystemRights", {{"OBJECT", P::ObjectId}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             IDeploymentSubsystem::RightInfoSet rights;
             m.GetSystemRights(a.UInt(0), rights);
             return RightInfoSetJson(rights);
         }},
        {"GetRoleSDKStyle", {{"OBJECT", P::ObjectId}, {"ROLE", P::Number}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             IDeploymentSubsystem::RightInfoSet rights;
             m.GetRoleSDKStyle(a.UInt(0), a.Int(1), rights);
             return RightInfoSetJson(rights);
         }},
        {"GetPropertyRules", {{"OBJECT", P::ObjectId}, {"ACCESS_CODE", P::Number}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host& h, ReportSinks&) -> json {
             // The object is fetched from the host's repository first, so a missing id throws
             // before the module is called.
             ConstInfoObjectPtr object = RepositoryObject(h, a.UInt(0));
             std::vector<IDeploymentSubsystem::PropertyRule> rules;
             m.GetPropertyRules(*object, a.Int(1), rules);
             json out = json::array();
             for (const auto& rule : rules)
                 out.push_back({{"propertyName", rule.m_propertyName.ToUtf8()},
                                {"propertyId", rule.m_propertyId},
                                {"rightIds", rule.m_rightIds}});
             return out;
         }},
        {"GetRoleRightsList", {{"TYPE", P::Type}, {"ROLE", P::Number}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             IDeploymentSubsystem::RightInfoSet rights;
             m.GetRoleRightsList(a.Type(0), a.Int(1), rights);
             return RightInfoSetJson(rights);
         }},
        {"GetIndexObjects", {}, [](const Arguments&, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             std::vector<InfoObjectPtr> objects;
             m.GetIndexObjects(objects);
             json out = json::array();
             for (const auto& object : objects)
                 out.push_back(object ? ObjectJson(*object) : json(nullptr));
             return out;
         }},
        {"AddDeferredBag", {{"OBJECT", P::ObjectId}, {"BAG_TEXT", P::BagText}, {"FLAG", P::Flag}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             CWireObject bag;
             try {
                 // The argument goes from UTF-8 to SWCharString and back before it is parsed. A
                 // parse failure is turned into a usage error that names BAG_TEXT.
                 bag.LoadURLA(a.Text(1).ToUtf8());
             } catch (const CWireObject::PropError& e) {
                 throw QueryUsageError(std::string("AddDeferredBag: the argument BAG_TEXT is not a property bag text: ") + e.what());
             }
             m.AddDeferredBag(a.UInt(0), bag, a.Flag(2));
             // This operation has no answer, so the result is JSON null.
             return nullptr;
         }},
        {"DumpTypeSets", {}, [](const Arguments&, IDeploymentSubsystem& m, host::Host&, ReportSinks& r) -> json {
             // The answer is the trace lines written while DumpTypeSets runs, collected at every
             // trace level.
             return Captured(r, [&] { m.DumpTypeSets(); });
         }},
        {"DumpObjectTypeGraph", {}, [](const Arguments&, IDeploymentSubsystem& m, host::Host&, ReportSinks&) -> json {
             // QueryAnswersInLines must name this operation, because its answer is lines of text.
             return StdoutLines([&] { m.DumpObjectTypeGraph(); });
         }},
        {"IsObjectSchedulable", {{"OBJECT", P::ObjectId}},
         [](const Arguments& a, IDeploymentSubsystem& m, host::Host& h, ReportSinks&) -> json {
             // RepositoryObject throws for a missing id, so the dereference has an object.
             return m.IsObjectSchedulable(*RepositoryObject(h, a.UInt(0)));
         }},
    };
    return operations;
}

// The search is linear and compares names exactly and case-sensitively. An unknown name throws
// with the full usage list.
const Operation& Find(const std::string& name) {
    for (const auto& operation : Operations())
        if (name == operation.name)
            return operation;
    throw QueryUsageError("Unknown query operation \"" + name + "\". The operations are:\n" + QueryUsageText());
}

}  // namespace

std::vector<std::string> QueryOperationNames() {
    std::vector<std::string> names;
    for (const auto& operation : Operations())
        names.push_back(operation.name);
    return names;
}

std::string QueryUsageText() {
    std::string text;
    for (const auto& operation : Operations()) {
        text += "  ";
        text += operation.name;
        for (const auto& p : operation.params)
            text += std::string(" ") + p.name;
        text += '\n';
    }
    return text;
}

json ParseQueryArguments(const std::string& operation, const std::vector<std::string>& arguments) {
    // Parses without calling the operation, so arguments can be reported after a failed call. A
    // parse error still throws QueryUsageError.
    return Arguments(operation, Find(operation).params, arguments).Echo();
}

bool QueryAnswersInLines(const std::string& operation) { return operation == "DumpObjectTypeGraph"; }

QueryAnswer RunQuery(const std::string& operation, const std::vector<std::string>& arguments, IDeploymentSubsystem& module,
                     host::Host& host, ReportSinks& reports) {
    const Operation& op = Find(operation);
    // Every argument is parsed before the call, so a usage error leaves the module untouched.
    // Errors thrown by op.call pass to the caller.
    Arguments parsed(operation, op.params, arguments);
    return {parsed.Echo(), op.call(parsed, module, host, reports)};
}

}  // namespace deployhost
