// Object type graph: interning of ProgIDs, edges, the transitive closure as bit
// sets, the root folder filters of the queries, and the dump.
#include "typegraph.h"

#include "foundation/assertion.h"

#include <algorithm>
#include <bit>
#include <ostream>

namespace {
// Marks an entry that is not set yet: a class Tarjan's walk has not visited, a class with no
// finished component, a class never seen as an edge's child, or a component that no component has
// merged yet.
constexpr uint32_t kNone = UINT32_MAX;
}

// ---- ClassSet -------------------------------------------------------------------

void ObjectTypeGraph::ClassSet::Set(uint32_t bit) {
    // The word vector grows on demand and new words are zero. For example, bit 130 needs word 2,
    // so a one-word set grows to three words and bit 2 of word 2 is set.
    if (bit / 64 >= m_words.size()) m_words.resize(bit / 64 + 1, 0);
    m_words[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool ObjectTypeGraph::ClassSet::Test(uint32_t bit) const {
    // Bits past the stored words count as clear, so any class id can be tested against a shorter
    // set without growing it.
    return bit / 64 < m_words.size() && (m_words[bit / 64] >> (bit % 64)) & 1u;
}

void ObjectTypeGraph::ClassSet::UnionWith(const ClassSet& other) {
    // The set first widens to the other's length. Its own words past the other's end keep their
    // bits.
    if (other.m_words.size() > m_words.size()) m_words.resize(other.m_words.size(), 0);
    for (size_t i = 0; i < other.m_words.size(); ++i) m_words[i] |= other.m_words[i];
}

// ---- interning ----------------------------------------------------------------------

uint32_t ObjectTypeGraph::Intern(const SWCharString& text) {
    // Each distinct exact text gets one spelling id. Repeating a text returns that id and leaves
    // the class table alone.
    auto found = m_spellingIds.find(text);
    if (found != m_spellingIds.end()) return found->second;

    const uint32_t spelling = static_cast<uint32_t>(m_spellings.size());
    // Texts with the same folded form share one class. The first spelling interned for a class
    // becomes its representative in m_classSpelling, and later spellings only add to m_spellings.
    auto [classIt, isNewClass] = m_classIds.emplace(text.Folded(), static_cast<uint32_t>(m_classSpelling.size()));
    if (isNewClass) m_classSpelling.push_back(spelling);
    m_spellings.push_back(Spelling{text, classIt->second, ProgId::Interned(text)});
    m_spellingIds.emplace(text, spelling);
    return spelling;
}

bool ObjectTypeGraph::FindClass(const SWCharString& text, uint32_t& typeClass) const {
    // The exact spelling is tried first. After that the folded form can still find the class of a
    // text that was never interned itself.
    auto exact = m_spellingIds.find(text);
    if (exact != m_spellingIds.end()) {
        typeClass = ClassOf(exact->second);
        return true;
    }
    auto folded = m_classIds.find(text.Folded());
    if (folded == m_classIds.end()) return false;
    typeClass = folded->second;
    return true;
}

uint32_t ObjectTypeGraph::SpellingIn(const ClosureRow& row, uint32_t typeClass) const {
    // The text shown for a class in a row: the row's own type if it is that class, else the row's
    // override, else the class's first spelling. Overrides must be sorted by class id; pairing
    // with 0 makes lower_bound land on the first pair of that class.
    if (typeClass == ClassOf(row.type)) return row.type;
    auto it = std::lower_bound(row.overrides.begin(), row.overrides.end(), std::make_pair(typeClass, uint32_t{0}));
    if (it != row.overrides.end() && it->first == typeClass) return it->second;
    return m_classSpelling[typeClass];
}

// Class ids in the order of their ProgIDs (case-insensitive), the key order of the containers.
std::vector<uint32_t> ObjectTypeGraph::ClassesInOrder() const {
    std::vector<uint32_t> classes(m_classSpelling.size());
    // Classes are ordered by the key of their representative spelling, not by the order in which
    // they were interned.
    for (uint32_t c = 0; c < classes.size(); ++c) classes[c] = c;
    std::sort(classes.begin(), classes.end(), [this](uint32_t a, uint32_t b) {
        return m_spellings[m_classSpelling[a]].key < m_spellings[m_classSpelling[b]].key;
    });
    return classes;
}

// ---- building -------------------------------------------------------------------------

void ObjectTypeGraph::AddEdge(const ProgId& parent, const ProgId& child) {
    // The parent is interned in its own statement, so it takes the lower new id whatever order the
    // compiler evaluates call arguments in.
    const uint32_t p = Intern(parent.str());
    AddEdgeIds(p, Intern(child.str()));
}

void ObjectTypeGraph::AddRootFolderAncestor(OBJECT_ID rootFolder, OBJECT_ID ancestor) {
    // Keyed by the ancestor, so that CollectChildTypesAboveObject can reach every root folder
    // under one object with equal_range.
    m_rootFolderAncestors.emplace(ancestor, rootFolder);
}

void ObjectTypeGraph::SetTypesAndRootFolders(const std::set<ProgId>& knownTypes,
                                             const std::map<ProgId, std::set<OBJECT_ID>>& mapping) {
    // The guards let a caller pass these members back in to rebuild what is derived from them.
    if (&knownTypes != &m_knownTypes) m_knownTypes = knownTypes;
    if (&mapping != &m_rootFolderMapping) m_rootFolderMapping = mapping;
    // Root folders are only added here, never cleared, so folders from an earlier mapping stay
    // listed.
    for (const auto& entry : m_rootFolderMapping) m_rootFolders.insert(entry.second.begin(), entry.second.end());

    // Known types are interned in set order. The closure has one row per entry of this list, in
    // this order.
    m_knownTypeSpellings.clear();
    for (const ProgId& type : m_knownTypes) m_knownTypeSpellings.push_back(Intern(type.str()));

    m_classMappingSlot.clear();
    m_mappingSets.clear();
    // Each mapped type's class gets a slot into m_mappingSets. If two mapped spellings fold to one
    // class, the later one in map order owns the slot.
    for (const auto& [type, folders] : m_rootFolderMapping) {
        const uint32_t typeClass = ClassOf(Intern(type.str()));
        // New entries are filled with -1, meaning unbound.
        if (typeClass >= m_classMappingSlot.size()) m_classMappingSlot.resize(typeClass + 1, -1);
        m_classMappingSlot[typeClass] = static_cast<int32_t>(m_mappingSets.size());
        m_mappingSets.push_back(folders);
    }
    // ComputeClosure rebuilds the index again, because edges added in between can intern new
    // classes.
    RebuildRootFolderIndex();
}

int32_t ObjectTypeGraph::MappingSlot(uint32_t typeClass) const {
    // A class interned after the slot table was sized has no slot and counts as unbound.
    return typeClass < m_classMappingSlot.size() ? m_classMappingSlot[typeClass] : -1;
}

bool ObjectTypeGraph::ClassesShareRootFolder(uint32_t a, uint32_t b) const {
    const int32_t slotA = MappingSlot(a);
    const int32_t slotB = MappingSlot(b);
    // A class with no mapping is allowed under every root folder, so it shares one with anything.
    if (slotA < 0 || slotB < 0) return true;
    const std::set<OBJECT_ID>& setA = m_mappingSets[slotA];
    const std::set<OBJECT_ID>& setB = m_mappingSets[slotB];
    // Both sets are ordered, so one merge-like walk finds a common folder in linear time. For
    // example, {3,7} against {5,7}: 3<5 advances a, 7>5 advances b, and 7==7 answers true.
    auto ia = setA.begin();
    auto ib = setB.begin();
    while (ia != setA.end() && ib != setB.end()) {
        if (*ia == *ib) return true;
        if (*ia < *ib) ++ia; else ++ib;
    }
    return false;
}

bool ObjectTypeGraph::SharesRootFolder(const ProgId& a, const ProgId& b) const {
    auto foldersA = m_rootFolderMapping.find(a);
    auto foldersB = m_rootFolderMapping.find(b);
    // The same rule, but it looks up the exact ProgId keys in the mapping instead of going through
    // classes.
    if (foldersA == m_rootFolderMapping.end() || foldersB == m_rootFolderMapping.end()) return true;
    for (OBJECT_ID id : foldersA->second)
        if (foldersB->second.count(id)) return true;
    return false;
}

void ObjectTypeGraph::LinkToAllTypes(const ProgId& type, bool above) {
    const uint32_t t = Intern(type.str());
    for (uint32_t u : m_knownTypeSpellings) {
        // The type's own class is skipped, as are types with no common root folder. With above
        // set, the type becomes the parent of every other known type; otherwise it becomes their
        // child.
        if (ClassOf(u) == ClassOf(t) || !ClassesShareRootFolder(ClassOf(u), ClassOf(t))) continue;
        if (above) AddEdgeIds(t, u); else AddEdgeIds(u, t);
    }
}

// For every root folder, the classes bound to it; classes bound to none are kept apart
// because they are allowed under every root folder.
void ObjectTypeGraph::RebuildRootFolderIndex() {
    const size_t classes = m_classSpelling.size();
    // The index is reset, then sized to the classes that exist now.
    m_unboundClasses = ClassSet();
    m_unboundClasses.Resize(classes);
    m_boundClassesUnder.clear();
    // The cached order covers only the classes that exist now. ForEachAllowedInRow handles any
    // class interned later separately.
    m_classOrder = ClassesInOrder();
    for (uint32_t c = 0; c < classes; ++c) {
        const int32_t slot = MappingSlot(c);
        if (slot < 0) {
            m_unboundClasses.Set(c);
            continue;
        }
        for (OBJECT_ID folder : m_mappingSets[slot]) m_boundClassesUnder[folder].Set(c);
    }
}

ObjectTypeGraph::Adjacency ObjectTypeGraph::BuildAdjacency() const {
    const size_t classes = m_classSpelling.size();
    Adjacency adjacency;
    // Compressed rows: class c's children sit at positions start[c] to start[c+1]. Counts go into
    // start[c+1] and are then prefix-summed. For example, parents in classes 0, 0, 2 of three
    // classes turn [0,2,0,1] into [0,2,2,3].
    adjacency.start.assign(classes + 1, 0);
    for (const Edge& edge : m_edges) ++adjacency.start[ClassOf(edge.parent) + 1];
    for (size_t c = 0; c < classes; ++c) adjacency.start[c + 1] += adjacency.start[c];
    // The walks step through the children position by position: kept in
    // adjacency order, they spare a look-up in the (scattered) edge list per step.
    adjacency.children.resize(m_edges.size());
    // next is each class's write cursor. Edges keep their list order within a parent class, and
    // children hold spelling ids rather than classes.
    std::vector<uint32_t> next(adjacency.start.begin(), adjacency.start.end() - 1);
    for (const Edge& edge : m_edges) adjacency.children[next[ClassOf(edge.parent)]++] = edge.child;
    adjacency.classOf.resize(m_spellings.size());
    for (uint32_t s = 0; s < m_spellings.size(); ++s) adjacency.classOf[s] = ClassOf(s);
    return adjacency;
}

// The closure shows a reached type with the text of the edge that reached it first.
// When every class is reached under one text only, that text does not depend on the
// order of the walk and the closure can be computed per strongly connected component.
bool ObjectTypeGraph::EveryClassHasOneChildSpelling(std::vector<uint32_t>& childSpelling) const {
    // Records the first spelling under which each class appears as a child. A second, different
    // spelling of that class answers false. Classes that are never a child stay kNone.
    childSpelling.assign(m_classSpelling.size(), kNone);
    for (const Edge& edge : m_edges) {
        uint32_t& seen = childSpelling[ClassOf(edge.child)];
        if (seen == kNone) seen = edge.child;
        else if (seen != edge.child) return false;
    }
    return true;
}

void ObjectTypeGraph::AppendRow(ClosureRow row) {
    const uint32_t typeClass = ClassOf(row.type);
    // A class can have several rows, one for each known type spelled in that class.
    if (typeClass >= m_rowsOfClass.size()) m_rowsOfClass.resize(typeClass + 1);
    m_rowsOfClass[typeClass].push_back(static_cast<uint32_t>(m_closure.size()));
    m_closure.push_back(std::move(row));
}

void ObjectTypeGraph::ComputeClosure() {
    // The index is rebuilt first, because edges can have interned classes since
    // SetTypesAndRootFolders.
    RebuildRootFolderIndex();
    const Adjacency adjacency = BuildAdjacency();
    std::vector<uint32_t> childSpelling;
    if (EveryClassHasOneChildSpelling(childSpelling))
        ComputeClosureBySccs(adjacency, childSpelling);
    else
        ComputeClosureByWalks(adjacency);
}

// Tarjan's algorithm, iteratively. A component is finished only after every
// component it reaches, so its reach is the union of its members and of the reach
// of the components its edges lead to.
void ObjectTypeGraph::ComputeClosureBySccs(const Adjacency& adjacency, const std::vector<uint32_t>& childSpelling) {
    const uint32_t classes = static_cast<uint32_t>(m_classSpelling.size());
    // index is the discovery number, low is the smallest index reachable while still on the stack,
    // and component is the id of the finished component.
    std::vector<uint32_t> index(classes, kNone), low(classes, 0), component(classes, kNone);
    std::vector<bool> onStack(classes, false);
    std::vector<uint32_t> stack;
    std::vector<ClassSet> reach;
    // A target component is stamped with the id of the component that merges it, so its reach is
    // unioned only once even when many edges lead to it.
    std::vector<uint32_t> lastMerged;  // per component: the component that last merged it
    struct Frame {
        uint32_t typeClass;
        uint32_t next;  // position in adjacency.children
    };
    std::vector<Frame> calls;
    uint32_t counter = 0;

    auto finishComponent = [&](uint32_t root) {
        // Ids follow finishing order. Every component reachable from this one has already
        // finished, so reach[target] is complete when it is merged.
        const uint32_t id = static_cast<uint32_t>(reach.size());
        reach.emplace_back();
        reach.back().Resize(classes);
        lastMerged.push_back(kNone);
        std::vector<uint32_t> members;
        uint32_t member;
        do {
            member = stack.back();
            stack.pop_back();
            onStack[member] = false;
            component[member] = id;
            members.push_back(member);
            reach[id].Set(member);
        } while (member != root);
        for (uint32_t m : members) {
            for (uint32_t pos = adjacency.start[m]; pos < adjacency.start[m + 1]; ++pos) {
                const uint32_t target = component[adjacency.ChildClass(pos)];
                // Edges inside the component add nothing, because all its members are already set.
                if (target == id || lastMerged[target] == id) continue;
                lastMerged[target] = id;
                reach[id].UnionWith(reach[target]);
            }
        }
    };

    for (uint32_t start = 0; start < classes; ++start) {
        if (index[start] != kNone) continue;
        // An explicit frame stack replaces recursion. Each frame remembers the next child position
        // it will visit.
        calls.push_back(Frame{start, adjacency.start[start]});
        index[start] = low[start] = counter++;
        stack.push_back(start);
        onStack[start] = true;
        while (!calls.empty()) {
            // The reference is taken again on every pass, because the push_back below can move the
            // frames.
            Frame& frame = calls.back();
            const uint32_t v = frame.typeClass;
            if (frame.next < adjacency.start[v + 1]) {
                const uint32_t w = adjacency.ChildClass(frame.next++);
                if (index[w] == kNone) {
                    index[w] = low[w] = counter++;
                    stack.push_back(w);
                    onStack[w] = true;
                    calls.push_back(Frame{w, adjacency.start[w]});
                } else if (onStack[w]) {
                    // An edge to a class still on the stack lowers v's low to that class's index.
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            // v is the root of a component when nothing on the stack below it is reachable from
            // it.
            if (low[v] == index[v]) finishComponent(v);
            calls.pop_back();
            // Returning passes the child's low up to its caller, as the recursive form does after
            // the call.
            if (!calls.empty()) low[calls.back().typeClass] = std::min(low[calls.back().typeClass], low[v]);
        }
    }

    // Only classes reached under another text than their first can need an override.
    std::vector<uint32_t> respelled;
    // Classes that are never a child, or only ever a child under their representative text, take
    // no override.
    for (uint32_t c = 0; c < classes; ++c)
        if (childSpelling[c] != kNone && childSpelling[c] != m_classSpelling[c]) respelled.push_back(c);
    for (uint32_t type : m_knownTypeSpellings) {
        ClosureRow row;
        row.type = type;
        // Every known type of one class shares its component's reach, including that class itself.
        // respelled is in class order, which keeps overrides sorted.
        row.reach = reach[component[ClassOf(type)]];
        for (uint32_t c : respelled)
            if (c != ClassOf(type) && row.reach.Test(c)) row.overrides.emplace_back(c, childSpelling[c]);
        AppendRow(std::move(row));
    }
}

// The plain walk: depth first from every known type, remembering the text under
// which each type was reached first. Used when some type is written in several ways.
void ObjectTypeGraph::ComputeClosureByWalks(const Adjacency& adjacency) {
    const uint32_t classes = static_cast<uint32_t>(m_classSpelling.size());
    // reachedAs is shared by all walks, but a walk reads it only for classes it reached and wrote
    // itself, so values from earlier walks are never read.
    std::vector<uint32_t> reachedAs(classes, kNone);
    struct Frame {
        uint32_t next;
        uint32_t end;
    };
    std::vector<Frame> ranges;
    for (uint32_t type : m_knownTypeSpellings) {
        ClosureRow row;
        row.type = type;
        row.reach.Resize(classes);
        row.reach.Set(ClassOf(type));
        std::vector<uint32_t> visited{ClassOf(type)};
        ranges.push_back(Frame{adjacency.start[ClassOf(type)], adjacency.start[ClassOf(type) + 1]});
        while (!ranges.empty()) {
            Frame& top = ranges.back();
            if (top.next == top.end) {
                ranges.pop_back();
                continue;
            }
            const uint32_t child = adjacency.children[top.next++];
            const uint32_t c = ClassOf(child);
            // A class already reached is skipped, so its first text wins. Which text that is
            // depends on edge order.
            if (row.reach.Test(c)) continue;
            row.reach.Set(c);
            reachedAs[c] = child;
            visited.push_back(c);
            ranges.push_back(Frame{adjacency.start[c], adjacency.start[c + 1]});
        }
        // Sorting by class id keeps overrides ordered for SpellingIn.
        std::sort(visited.begin(), visited.end());
        for (uint32_t c : visited)
            if (c != ClassOf(type) && reachedAs[c] != m_classSpelling[c]) row.overrides.emplace_back(c, reachedAs[c]);
        AppendRow(std::move(row));
    }
}

// ---- queries -------------------------------------------------------------------------------

bool ObjectTypeGraph::IsTypeAllowedUnderRootFolder(const ProgId& type, OBJECT_ID rootFolder) const {
    // A type with no mapping is allowed under every root folder. The lookup uses the exact ProgId.
    auto folders = m_rootFolderMapping.find(type);
    return folders == m_rootFolderMapping.end() || folders->second.count(rootFolder) != 0;
}

// Calls `add` with the key of every class of `row` allowed under `rootFolder`:
// the indexed classes in key order, then any that came into being after the
// index was built (those are bound to no root folder).
template <class Add>
void ObjectTypeGraph::ForEachAllowedInRow(const ClosureRow& row, OBJECT_ID rootFolder, Add add) const {
    // For a folder with no bound classes this empty set is used, so only unbound classes pass.
    static const ClassSet kNoClasses;
    auto bound = m_boundClassesUnder.find(rootFolder);
    const ClassSet& boundHere = bound == m_boundClassesUnder.end() ? kNoClasses : bound->second;
    // Classes are visited in the order of their representative keys. The key added is that of the
    // row's spelling for the class.
    for (uint32_t c : m_classOrder)
        if (row.reach.Test(c) && (m_unboundClasses.Test(c) || boundHere.Test(c))) add(m_spellings[SpellingIn(row, c)].key);
    // Classes at or past the end of the ordered list came after the last rebuild and have no slot.
    // They are added without a folder check.
    for (uint32_t c = static_cast<uint32_t>(m_classOrder.size()); c < m_classSpelling.size(); ++c)
        if (row.reach.Test(c)) add(m_spellings[SpellingIn(row, c)].key);
}

// An empty answer is filled by appending in key order. Anything else (answers
// for several root folders overlap) is gathered and joined in one merge, so
// that no insert has to move what is already there.
void ObjectTypeGraph::CollectRowUnderRootFolder(const ClosureRow& row, OBJECT_ID rootFolder, ProgIdSet& out) const {
    if (out.empty()) {
        // The end hint makes each append cheap when the keys arrive in order.
        ForEachAllowedInRow(row, rootFolder, [&out](const ProgId& key) { out.insert(out.end(), key); });
        return;
    }
    std::vector<ProgId> found;
    ForEachAllowedInRow(row, rootFolder, [&found](const ProgId& key) { found.push_back(key); });
    // The range insert merges the gathered keys in one call.
    out.insert(found.begin(), found.end());
}

void ObjectTypeGraph::CollectChildTypesUnderRootFolder(const ProgId& type, OBJECT_ID rootFolder, ProgIdSet& out) const {
    uint32_t typeClass;
    // An unknown type, or a class with no row (no known type of that class), leaves out unchanged.
    if (!FindClass(type.str(), typeClass) || typeClass >= m_rowsOfClass.size()) return;
    // Every row of the class contributes, so every known spelling of the type is covered.
    for (uint32_t row : m_rowsOfClass[typeClass]) CollectRowUnderRootFolder(m_closure[row], rootFolder, out);
}

void ObjectTypeGraph::CollectChildTypesAboveObject(const ProgId& type, OBJECT_ID object, ProgIdSet& out) const {
    auto range = m_rootFolderAncestors.equal_range(object);
    // If the assertion does not stop execution, an object above no root folder simply adds
    // nothing.
    DEPLOY_ASSERT(range.first != range.second, "Object %1 is above no root folder", object);
    for (auto it = range.first; it != range.second; ++it) CollectChildTypesUnderRootFolder(type, it->second, out);
}

// ---- dump -------------------------------------------------------------------------------------

void ObjectTypeGraph::Dump(std::ostream& out) const {
    // Prints the inputs, then the edges and the closure, both grouped in class key order.
    out << "Known types: " << '\n';
    for (const ProgId& type : m_knownTypes) out << type.str().ToUtf8() << " " << '\n';

    out << "Root folders: " << '\n';
    for (OBJECT_ID id : m_rootFolders) out << id << '\n';

    out << '\n' << "Rootfolder mapping: " << '\n';
    for (const auto& [type, folders] : m_rootFolderMapping) {
        out << type.str().ToUtf8() << ": Root folders ";
        for (OBJECT_ID id : folders) out << id << " ";
        out << '\n';
    }

    out << "Rootfolder ancestors: " << '\n';
    for (const auto& [ancestor, rootFolder] : m_rootFolderAncestors)
        out << "\t Object " << ancestor << " is a parent of rootfolder " << rootFolder << '\n';

    const std::vector<uint32_t> order = ClassesInOrder();
    std::vector<uint32_t> rank(order.size());
    // rank inverts order: rank[class] is the class's position in key order.
    for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;

    out << '\n' << "GRAPH: " << '\n';
    std::vector<uint32_t> edges(m_edges.size());
    for (uint32_t e = 0; e < edges.size(); ++e) edges[e] = e;
    // The stable sort keeps each parent class's edges in the order they were added.
    std::stable_sort(edges.begin(), edges.end(), [&](uint32_t a, uint32_t b) {
        return rank[ClassOf(m_edges[a].parent)] < rank[ClassOf(m_edges[b].parent)];
    });
    for (uint32_t e : edges)
        out << "\t (" << Text(m_edges[e].parent).ToUtf8() << " , " << Text(m_edges[e].child).ToUtf8() << ")" << '\n';

    out << '\n' << "Transitive closure: " << '\n';
    std::vector<uint32_t> rows(m_closure.size());
    for (uint32_t r = 0; r < rows.size(); ++r) rows[r] = r;
    std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
        return rank[ClassOf(m_closure[a].type)] < rank[ClassOf(m_closure[b].type)];
    });
    for (uint32_t r : rows) {
        const ClosureRow& row = m_closure[r];
        const std::string type = Text(row.type).ToUtf8();
        // Each reached class is printed, including the row's own class, in key order and with the
        // row's spelling.
        for (uint32_t c : order)
            if (row.reach.Test(c))
                out << "\t (" << type << " is a parent of " << Text(SpellingIn(row, c)).ToUtf8() << ")" << '\n';
    }
    out.flush();
}
