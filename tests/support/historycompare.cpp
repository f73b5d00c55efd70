/*
 * Compares two repository dumps keyed by CUID and turns each disagreement into a Difference whose
 * signature names the object's role, the aspect that differs and the direction of the difference.
 * CompareDumps walks the union of CUIDs and labels each one with RoleOf, which scans the history's
 * files for that CUID. For an object both dumps hold, it splits each text with Aspects, so a
 * changed property yields one difference rather than one per line. Known then matches a signature
 * against the fault list in order.
 */
#include "historycompare.h"

#include <cctype>
#include <map>
#include <set>

#include <fnmatch.h>

namespace history {
namespace {

// An object's text cut into its aspects: identity lines, each top-level
// property with what is nested in it, and access-list, limit and role lines.
std::map<std::string, std::string> Aspects(const std::string& text) {
    std::map<std::string, std::string> aspects;
    std::string current;
    for (const std::string& line : testsupport::Lines(text)) {
        // Lines indented four spaces, or closing a nested bag, belong to the aspect opened most
        // recently, so a whole nested property lands in one entry.
        if (line.starts_with("    ") || line.starts_with("  }")) {
            aspects[current] += line + "\n";
            continue;
        }
        const std::string trimmed = line.starts_with("  ") ? line.substr(2) : line;
        // The key is the first word after the two-space indent; lines sharing a first word are
        // appended to one entry rather than replacing it.
        current = trimmed.substr(0, trimmed.find(' '));
        aspects[current] += line + "\n";
    }
    return aspects;
}

}  // namespace

std::string RoleOf(const History& h, const std::string& cuid) {
    for (const FileModel& file : h.files) {
        const Element* element = file.Find("SI_CUID");
        // The CUID must sit between '>' and '<', that is as an element's whole text, so a CUID
        // that is only a prefix of another does not match.
        if (!element || element->xml.find(">" + cuid + "<") == std::string::npos) continue;
        if (file.kind == FileKind::Plugin) return file.key.starts_with("Hist.Report") ? "report plugin" : "core plugin";
        std::string role = file.key;
        while (!role.empty() && std::isdigit(static_cast<unsigned char>(role.back()))) role.pop_back();
        return role + " object";
    }
    return "built-in object";
}

std::vector<Difference> CompareDumps(const History& h, const testsupport::Dump& clean, const testsupport::Dump& after) {
    std::vector<Difference> differences;
    std::set<std::string> cuids;
    // A sorted set of CUIDs from both dumps, so the differences come out in CUID order.
    for (const auto& [cuid, text] : clean) cuids.insert(cuid);
    for (const auto& [cuid, text] : after) cuids.insert(cuid);
    for (const std::string& cuid : cuids) {
        auto e = clean.find(cuid);
        auto a = after.find(cuid);
        const std::string role = RoleOf(h, cuid);
        if (e == clean.end()) {
            differences.push_back({role + ": left over", "unexpected object " + cuid + ":\n" + a->second});
            continue;
        }
        if (a == after.end()) {
            differences.push_back({role + ": missing", "missing object " + cuid + ":\n" + e->second});
            continue;
        }
        if (e->second == a->second) continue;
        // Only unequal texts are split, which keeps unchanged objects cheap.
        const auto expected = Aspects(e->second), actual = Aspects(a->second);
        std::set<std::string> names;
        for (const auto& [name, text] : expected) names.insert(name);
        for (const auto& [name, text] : actual) names.insert(name);
        for (const std::string& name : names) {
            // An aspect that only one side has compares against an empty text.
            const std::string x = expected.count(name) ? expected.at(name) : "", y = actual.count(name) ? actual.at(name) : "";
            if (x == y) continue;
            const std::string diff = testsupport::LineDiff(x, y);
            // LineDiff marks added lines with "  + " and removed ones with "  - ". When neither
            // marker is found, the signature says "lacking".
            const bool extra = diff.find("  + ") != std::string::npos, lacking = diff.find("  - ") != std::string::npos;
            const char* way = extra && lacking ? " differs" : extra ? " extra" : " lacking";
            differences.push_back({role + ": " + name + way,
                                   "object " + cuid + " (" + testsupport::NameLine(e->second) + "), " + name + ":\n" + diff});
        }
    }
    return differences;
}

// The signatures the in-process checker's default run shows, each with the
// fault that causes it. The first fault with a matching pattern takes a
// signature; take a pattern off when its fault is fixed.
const std::vector<KnownFault> kKnownFaults = {
};

// FNM_CASEFOLD is the GNU fnmatch flag that makes letters match regardless of case.
bool Matches(const char* pattern, const std::string& signature) { return fnmatch(pattern, signature.c_str(), FNM_CASEFOLD) == 0; }

std::optional<std::pair<const KnownFault*, const char*>> Known(const std::string& signature) {
    // Earlier faults win, and within a fault its default-run signatures are tried before its
    // soak-only ones.
    for (const KnownFault& fault : kKnownFaults) {
        for (const char* pattern : fault.signatures)
            if (Matches(pattern, signature)) return std::make_pair(&fault, pattern);
        for (const char* pattern : fault.alsoInSoaks)
            if (Matches(pattern, signature)) return std::make_pair(&fault, pattern);
    }
    return std::nullopt;
}

}  // namespace history
