// The module's object type graph as deployhost sees it: read from the text the
// module writes for DumpObjectTypeGraph (a format of its own specification),
// for the picture of the graph and for explaining why a type may or may not be
// created below a folder.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace deployhost {

struct TypeGraphView {
    std::set<std::string> knownTypes;
    std::set<unsigned> rootFolders;
    std::map<std::string, std::set<unsigned>> rootFolderMapping;  // a type without entry may be anywhere
    std::set<std::pair<std::string, std::string>> edges;           // (parent type, child type)
    std::set<std::pair<std::string, std::string>> closure;         // (ancestor type, descendant type)

    // The shortest chain of edges from `parent` to `child` (both included);
    // nothing when there is none.
    std::optional<std::vector<std::string>> Chain(const std::string& parent, const std::string& child) const;
    // Whether the type may stand below the root folder (true without a mapping entry).
    bool AllowedUnderRootFolder(const std::string& type, unsigned rootFolder) const;
};

// Reads the lines of DumpObjectTypeGraph; lines of other sections are skipped.
TypeGraphView ParseTypeGraphDump(const std::vector<std::string>& lines);

// Graphviz DOT: types as boxes, edges parent -> child, root folders as folder
// shapes with dashed edges to the types bound to them. With `only`, just those
// types and the edges between them.
std::string TypeGraphDot(const TypeGraphView& graph, const std::optional<std::set<std::string>>& only);

}  // namespace deployhost
