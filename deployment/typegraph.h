// The graph of object types by ProgID: which types may stand below which, closed
// transitively, and the root folders under which each type may live.
//
// The graph is built once and then read by many threads. ProgIDs are interned:
// every distinct text gets a spelling id, every case-insensitive text a class id,
// and edges hold ids. The closure of each known type is a bit set over classes,
// and every root folder has a bit set of the classes allowed under it, so a query
// is a word-wise AND of two bit sets. Two thousand types that all reach each other
// need half a megabyte instead of four million string pairs. Output (Dump, query
// results) shows exactly what ordered multimaps of case-insensitive ProgIDs would
// hold: key order, insertion order among equal keys, each text as it was given.
#pragma once

#include "DeploymentSubsystem.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ObjectTypeGraph {
public:
    using ProgId = SWCharStringCI;

    void AddEdge(const ProgId& parent, const ProgId& child);
    void AddRootFolderAncestor(OBJECT_ID rootFolder, OBJECT_ID ancestor);
    void ClearRootFolderAncestors() { m_rootFolderAncestors.clear(); }
    void SetTypesAndRootFolders(const std::set<ProgId>& knownTypes, const std::map<ProgId, std::set<OBJECT_ID>>& mapping);
    void LinkToAllTypes(const ProgId& type, bool above);
    bool SharesRootFolder(const ProgId& a, const ProgId& b) const;
    void ComputeClosure();
    bool IsTypeAllowedUnderRootFolder(const ProgId& type, OBJECT_ID rootFolder) const;
    void CollectChildTypesUnderRootFolder(const ProgId& type, OBJECT_ID rootFolder, ProgIdSet& out) const;
    void CollectChildTypesAboveObject(const ProgId& type, OBJECT_ID object, ProgIdSet& out) const;
    void Dump(std::ostream& out) const;

private:
    // A set of type classes, one bit per class index.
    class ClassSet {
    public:
        void Resize(size_t bits) { m_words.resize((bits + 63) / 64, 0); }
        void Set(uint32_t bit);
        bool Test(uint32_t bit) const;
        void UnionWith(const ClassSet& other);
        size_t WordCount() const { return m_words.size(); }
        uint64_t Word(size_t i) const { return i < m_words.size() ? m_words[i] : 0; }

    private:
        std::vector<uint64_t> m_words;
    };

    // One text of a ProgID as given, and the case-insensitive class it belongs to.
    struct Spelling {
        SWCharString text;
        uint32_t typeClass = 0;
        ProgId key;  // the text as an interned case-insensitive key, folded once, copied into answers
    };
    struct Edge {
        uint32_t parent = 0;  // spelling ids
        uint32_t child = 0;
    };
    // The closure entries of one known type: (type, V) for every class V in `reach`.
    // V is printed with the spelling that reached it first; that is the class's first
    // spelling unless `overrides` (sorted by class) says otherwise.
    struct ClosureRow {
        uint32_t type = 0;  // spelling id
        ClassSet reach;
        std::vector<std::pair<uint32_t, uint32_t>> overrides;
    };
    // Edges grouped by the class of their parent, each group in insertion order.
    struct Adjacency {
        std::vector<uint32_t> start;     // per class, index into `children`; one extra at the end
        std::vector<uint32_t> children;  // the child spelling of each edge, grouped by the parent's class
        std::vector<uint32_t> classOf;   // per spelling: its class (a small table, beside the large one)
        uint32_t ChildClass(uint32_t position) const { return classOf[children[position]]; }
    };

    uint32_t Intern(const SWCharString& text);
    bool FindClass(const SWCharString& text, uint32_t& typeClass) const;
    uint32_t ClassOf(uint32_t spelling) const { return m_spellings[spelling].typeClass; }
    const SWCharString& Text(uint32_t spelling) const { return m_spellings[spelling].text; }
    uint32_t SpellingIn(const ClosureRow& row, uint32_t typeClass) const;
    int32_t MappingSlot(uint32_t typeClass) const;
    bool ClassesShareRootFolder(uint32_t a, uint32_t b) const;
    void AddEdgeIds(uint32_t parent, uint32_t child) { m_edges.push_back(Edge{parent, child}); }
    void RebuildRootFolderIndex();
    Adjacency BuildAdjacency() const;
    bool EveryClassHasOneChildSpelling(std::vector<uint32_t>& childSpelling) const;
    void ComputeClosureBySccs(const Adjacency& adjacency, const std::vector<uint32_t>& childSpelling);
    void ComputeClosureByWalks(const Adjacency& adjacency);
    void AppendRow(ClosureRow row);
    std::vector<uint32_t> ClassesInOrder() const;
    template <class Add>
    void ForEachAllowedInRow(const ClosureRow& row, OBJECT_ID rootFolder, Add add) const;
    void CollectRowUnderRootFolder(const ClosureRow& row, OBJECT_ID rootFolder, ProgIdSet& out) const;

    // The six containers. Edges and closure are kept as ids into the spelling table;
    // their order as multimaps (key order, then insertion order) is rebuilt on output.
    std::multimap<OBJECT_ID, OBJECT_ID> m_rootFolderAncestors;
    std::vector<Edge> m_edges;
    std::vector<ClosureRow> m_closure;
    std::set<ProgId> m_knownTypes;
    std::set<OBJECT_ID> m_rootFolders;
    std::map<ProgId, std::set<OBJECT_ID>> m_rootFolderMapping;

    // Interned ProgIDs: exact texts and their case-insensitive classes.
    std::vector<Spelling> m_spellings;
    std::unordered_map<std::u16string, uint32_t> m_spellingIds;  // exact text -> spelling
    std::unordered_map<std::u16string, uint32_t> m_classIds;     // folded text -> class
    std::vector<uint32_t> m_classSpelling;                       // class -> first spelling

    // Indexes derived from the containers, so queries never search by text.
    std::vector<uint32_t> m_knownTypeSpellings;          // in set order
    std::vector<int32_t> m_classMappingSlot;             // class -> index into m_mappingSets, -1 unbound
    std::vector<std::set<OBJECT_ID>> m_mappingSets;
    std::vector<uint32_t> m_classOrder;                  // classes indexed, in key order (answers fill sets in order)
    ClassSet m_unboundClasses;                           // classes without root folders
    std::map<OBJECT_ID, ClassSet> m_boundClassesUnder;   // root folder -> bound classes allowed there
    std::vector<std::vector<uint32_t>> m_rowsOfClass;    // class -> indices into m_closure
};
