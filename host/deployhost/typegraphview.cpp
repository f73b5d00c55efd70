/*
 * Turns the sectioned text dump of the type graph into a TypeGraphView, answers path and placement
 * questions about it, and renders it as Graphviz DOT. Parsing goes line by line: a heading line
 * switches the current section, and each later line is read by that section's rule, so the order
 * of sections does not matter. Chain searches the edges breadth first.
 */
#include "typegraphview.h"

#include <deque>
#include <sstream>

namespace deployhost {
namespace {

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // Keeps the text from the first to the last non-blank character; for "  ab \t" first is 2 and
    // last is 3, giving length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "(A , B)" or "(A is a parent of B)" without the brackets, split at `separator`.
bool SplitPair(const std::string& line, const std::string& separator, std::pair<std::string, std::string>& out) {
    const std::string text = Trimmed(line);
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    const std::string inner = text.substr(1, text.size() - 2);
    const size_t at = inner.find(separator);
    if (at == std::string::npos) return false;
    out = {Trimmed(inner.substr(0, at)), Trimmed(inner.substr(at + separator.size()))};
    return true;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Escapes quotes and backslashes so that every type name forms a valid DOT string; a"b
        // becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

TypeGraphView ParseTypeGraphDump(const std::vector<std::string>& lines) {
    TypeGraphView graph;
    enum class Section { None, Known, Roots, Mapping, Ancestors, Edges, Closure } section = Section::None;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        if (line == "Known types:") section = Section::Known;
        else if (line == "Root folders:") section = Section::Roots;
        else if (line == "Rootfolder mapping:") section = Section::Mapping;
        else if (line == "Rootfolder ancestors:") section = Section::Ancestors;
        else if (line == "GRAPH:") section = Section::Edges;
        else if (line == "Transitive closure:") section = Section::Closure;
        else if (line.empty()) continue;
        else if (section == Section::Known) graph.knownTypes.insert(line);
        else if (section == Section::Roots) graph.rootFolders.insert(static_cast<unsigned>(std::stoul(line)));
        else if (section == Section::Mapping) {
            const size_t at = line.find(": Root folders");
            if (at == std::string::npos) continue;
            // operator[] creates the entry even when no ids follow, and an entry with an empty set
            // allows the type under no root folder.
            std::set<unsigned>& folders = graph.rootFolderMapping[line.substr(0, at)];
            // 14 is the length of ": Root folders", so the ids are read from just after it;
            // reading stops at the first token that is not a number.
            std::istringstream ids(line.substr(at + 14));
            for (unsigned id; ids >> id;) folders.insert(id);
        } else if (section == Section::Edges) {
            std::pair<std::string, std::string> edge;
            if (SplitPair(line, " , ", edge)) graph.edges.insert(edge);
        } else if (section == Section::Closure) {
            std::pair<std::string, std::string> pair;
            if (SplitPair(line, " is a parent of ", pair)) graph.closure.insert(pair);
        }
    }
    return graph;
}

std::optional<std::vector<std::string>> TypeGraphView::Chain(const std::string& parent, const std::string& child) const {
    // Each reached type maps to the type it was reached from; the empty string marks the start,
    // where rebuilding the chain stops.
    std::map<std::string, std::string> cameFrom{{parent, ""}};
    std::deque<std::string> queue{parent};
    while (!queue.empty()) {
        const std::string at = queue.front();
        queue.pop_front();
        if (at == child) {
            std::vector<std::string> chain;
            // Walks back from the child to the parent, inserting each step at the front; with
            // edges A->B and B->C, Chain(A, C) gives A, B, C.
            for (std::string step = child; !step.empty(); step = cameFrom[step]) chain.insert(chain.begin(), step);
            return chain;
        }
        // The edges are ordered by parent first, so lower_bound at (at, "") finds this type's
        // first outgoing edge, and the loop covers all of them.
        for (auto edge = edges.lower_bound({at, ""}); edge != edges.end() && edge->first == at; ++edge)
            if (cameFrom.emplace(edge->second, at).second) queue.push_back(edge->second);
    }
    return std::nullopt;
}

bool TypeGraphView::AllowedUnderRootFolder(const std::string& type, unsigned rootFolder) const {
    const auto found = rootFolderMapping.find(type);
    return found == rootFolderMapping.end() || found->second.count(rootFolder) != 0;
}

std::string TypeGraphDot(const TypeGraphView& graph, const std::optional<std::set<std::string>>& only) {
    auto shown = [&](const std::string& type) { return !only || only->count(type) != 0; };
    std::ostringstream dot;
    dot << "digraph object_types {\n  rankdir=LR;\n  node [shape=box, fontname=\"sans-serif\"];\n";
    for (const std::string& type : graph.knownTypes)
        if (shown(type)) dot << "  " << Quoted(type) << ";\n";
    for (const auto& [parent, child] : graph.edges)
        if (shown(parent) && shown(child)) dot << "  " << Quoted(parent) << " -> " << Quoted(child) << ";\n";
    // Collects the folder ids that were drawn, so that each gets exactly one folder-shaped node
    // declaration after the edges.
    std::set<unsigned> folders;
    for (const auto& [type, ids] : graph.rootFolderMapping)
        if (shown(type))
            for (unsigned id : ids) {
                folders.insert(id);
                dot << "  " << Quoted("root folder " + std::to_string(id)) << " -> " << Quoted(type) << " [style=dashed];\n";
            }
    for (unsigned id : folders)
        dot << "  " << Quoted("root folder " + std::to_string(id)) << " [shape=folder];\n";
    dot << "}\n";
    return dot.str();
}

}  // namespace deployhost
