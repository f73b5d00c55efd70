// A normalised dump of a repository, for comparing two repositories that
// should hold the same content: every object by CUID, as text in which every
// reference to an object is given by its CUID and every plugin type by its
// plugin's CUID, because repository-assigned ids and type numbers may differ
// between two repositories that hold the same content. Versions, times, GUIDs
// and RUIDs are left out. The same references normalise answers of queries
// (RefOf, TypeRefOf, RightRefOf).
#pragma once

#include "objectstore.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace testsupport {

class RepositoryDump {
public:
    // `bookkeeping`: with the deployment's record of unfinished work (the marks on
    // default objects and the list on the server object), which differs after a
    // failed start by design.
    explicit RepositoryDump(const host::ObjectStore& store, bool bookkeeping = true) : m_store(store), m_bookkeeping(bookkeeping) {
        for (OBJECT_ID id : store.AllIds()) {
            if (ConstInfoObjectPtr object = store.Get(id)) {
                m_cuidOfId[id] = object->GetCUID().ToUtf8();
                if (object->IsPluginObject()) m_pluginOfType[object->GetType()] = object->GetCUID().ToUtf8();
            }
        }
        for (const auto& [id, cuid] : m_cuidOfId) m_objects[cuid] = ObjectText(*store.Get(id));
    }

    // Object text by CUID.
    const std::map<std::string, std::string>& Objects() const { return m_objects; }

    // An object by its CUID ("{cuid}"), or "#id" when the repository has no such object.
    std::string Ref(OBJECT_ID id) const {
        auto found = m_cuidOfId.find(id);
        return found != m_cuidOfId.end() ? "{" + found->second + "}" : "#" + std::to_string(id);
    }
    // A type by its plugin's CUID ("T{cuid}"), or "T<number>" when no plugin object has it.
    std::string TypeRef(uint32_t type) const {
        auto found = m_pluginOfType.find(static_cast<ObjectType>(type));
        return found != m_pluginOfType.end() ? "T{" + found->second + "}" : "T" + std::to_string(type);
    }
    // A right id carries a type in its upper half and a flag in bit 29.
    std::string RightRef(uint32_t right) const {
        constexpr uint32_t kFlag29 = 0x20000000;
        const uint32_t type = (right & ~kFlag29) >> 16;
        std::string text = "R" + std::to_string(right & 0xFFFF);
        if (type != 0) text += "/" + TypeRef(type);
        if (right & kFlag29) text += "+f29";
        return text;
    }
    // The id of the object with a CUID in this repository; 0 when there is none.
    OBJECT_ID IdOf(const std::string& cuid) const {
        for (const auto& [id, known] : m_cuidOfId)
            if (known == cuid) return id;
        return 0;
    }
    // Ids written into texts ("secVeltrane:#1005") become references too.
    std::string Text(const SWCharString& value) const {
        const std::string text = value.ToUtf8();
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] != '#') continue;
            size_t end = i + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            if (end == i + 1) continue;
            const OBJECT_ID id = static_cast<OBJECT_ID>(std::stoul(text.substr(i + 1, end - i - 1)));
            out += m_cuidOfId.count(id) ? Ref(id) : text.substr(i + 1, end - i - 1);
            i = end - 1;
        }
        return "\"" + out + "\"";
    }
    // A Long that may hold an id the repository assigned.
    std::string Long(int32_t value) const {
        const auto id = static_cast<OBJECT_ID>(value);
        return value >= static_cast<int32_t>(host::FirstFreeObjectId) && m_cuidOfId.count(id) ? Ref(id) : std::to_string(value);
    }

private:
    void Properties(std::ostream& out, const CWireObject& bag, const std::string& indent) const {
        for (const auto& [id, prop] : bag) {
            if (!m_bookkeeping && (id == PropIds::SI_DEPLOYMENT_PENDING || id == PropIds::SI_DEPLOYMENT_UNFINISHED)) continue;
            if (id == PropIds::SI_DEPLOYMENT_UNFINISHED && prop.type() == PropType::String) {
                // The record of unfinished work, without the version each object had
                // before the start-up that left it: how far back the work goes is
                // history, like a time; what is left and what it waits for is not.
                out << indent << CWireObject::PropertyName(id).ToUtf8() << " [" << prop.flags << "] "
                    << Text(SWCharString::FromUtf8(std::regex_replace(std::get<SWCharString>(prop.value).ToUtf8(), std::regex("=-?[0-9]+"), "")))
                    << "\n";
                continue;
            }
            out << indent << CWireObject::PropertyName(id).ToUtf8() << " [" << prop.flags << "] ";
            std::visit(
                [&](const auto& value) {
                    using V = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<V, SWCharString>) out << Text(value) << "\n";
                    else if constexpr (std::is_same_v<V, int32_t>) out << Long(value) << "\n";
                    else if constexpr (std::is_same_v<V, SDateTime>) out << "<time>\n";
                    else if constexpr (std::is_same_v<V, WireProp::BagPtr>) {
                        out << "{\n";
                        if (value) Properties(out, *value, indent + "  ");
                        out << indent << "}\n";
                    } else out << value << "\n";
                },
                prop.value);
        }
    }

    std::string ObjectText(const CInfoObject& object) const {
        std::ostringstream out;
        out << "name " << Text(object.GetName()) << "\ntype " << TypeRef(object.GetType()) << "\nparent " << Ref(object.GetParent())
            << "\nowner " << Ref(object.GetOwnerId()) << "\nflags " << object.GetFlags() << " system " << object.IsSystemObject()
            << " application " << object.IsApplicationObject() << "\n";
        Properties(out, object.Props(), "  ");
        std::vector<std::string> lines;
        for (const host::AclEntry& e : m_store.Acl(object.GetId()))
            lines.push_back("acl " + Ref(e.principal) + " " + RightRef(e.right) + " scope " + std::to_string(e.scope) + " " +
                            TypeRef(e.appliesTo) + (e.value ? " granted" : " denied"));
        for (const host::LongRightEntry& e : m_store.LongRights(object.GetId()))
            lines.push_back("limit " + Ref(e.principal) + " " + RightRef(e.right) + " scope " + std::to_string(e.scope) + " " +
                            TypeRef(e.appliesTo) + " = " + std::to_string(e.value));
        for (const host::RoleEntry& e : m_store.Roles(object.GetId())) lines.push_back("role " + Ref(e.principal) + " " + Ref(e.role));
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) out << line << "\n";
        return out.str();
    }

    const host::ObjectStore& m_store;
    bool m_bookkeeping;
    std::map<OBJECT_ID, std::string> m_cuidOfId;
    std::map<ObjectType, std::string> m_pluginOfType;
    std::map<std::string, std::string> m_objects;
};

// Object text by CUID.
using Dump = std::map<std::string, std::string>;

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string NameLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The lines only one of two texts has, marked "-" (expected) and "+" (actual).
inline std::string LineDiff(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> expectedLines = Lines(expected);
    std::multiset<std::string> only(expectedLines.begin(), expectedLines.end());
    std::vector<std::string> added;
    for (const std::string& line : Lines(actual)) {
        auto found = only.find(line);
        if (found != only.end()) only.erase(found);
        else added.push_back(line);
    }
    std::string out;
    for (const std::string& line : only) out += "  - " + line + "\n";
    for (const std::string& line : added) out += "  + " + line + "\n";
    return out;
}

// The objects that differ between two dumps (missing on either side or changed),
// with the lines that differ, for failure messages; empty when they are equal.
inline std::string Differences(const Dump& expected, const Dump& actual, const std::set<std::string>& ignored = {}) {
    std::ostringstream out;
    std::set<std::string> cuids;
    for (const auto& [cuid, text] : expected) cuids.insert(cuid);
    for (const auto& [cuid, text] : actual) cuids.insert(cuid);
    for (const std::string& cuid : cuids) {
        if (ignored.count(cuid)) continue;
        auto e = expected.find(cuid);
        auto a = actual.find(cuid);
        if (e == expected.end()) out << "unexpected object " << cuid << ":\n" << a->second;
        else if (a == actual.end()) out << "missing object " << cuid << ":\n" << e->second;
        else if (e->second != a->second) out << "object " << cuid << " (" << NameLine(e->second) << ") differs:\n" << LineDiff(e->second, a->second);
    }
    return out.str();
}

}  // namespace testsupport
