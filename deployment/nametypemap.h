// ProgIDs and kinds with their types: a one-to-one map whose names compare
// without regard to case.
//
// The ordered map gives iteration in name order; beside it a hash index by
// folded name answers the lookups that other subsystems make from many threads
// (GetTypeByProgId and friends) without walking the tree.
#pragma once

#include "foundation/wstring.h"
#include "twowaymap.h"
#include "objmodel/infoobject.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class NameTypeMap {
public:
    using Pairs = TwoWayMap<SWCharStringCI, ObjectType, std::less<>>;

    bool Insert(const SWCharStringCI& name, ObjectType type) {
        if (!m_pairs.Insert(name, type)) return false;
        m_byFolded.emplace(name.folded(), type);
        return true;
    }
    bool RemoveKeyA(const SWCharStringCI& name) {
        if (!m_pairs.RemoveKeyA(name)) return false;
        m_byFolded.erase(name.folded());
        return true;
    }
    bool RemoveKeyB(ObjectType type) {
        const std::optional<SWCharStringCI> name = m_pairs.LookupB(type);
        return name && RemoveKeyA(*name);
    }
    std::optional<ObjectType> LookupA(const SWCharStringCI& name) const { return LookupA(FoldedView{name.folded()}); }
    std::optional<ObjectType> LookupA(FoldedView name) const {
        auto found = m_byFolded.find(name.folded);
        if (found == m_byFolded.end()) return std::nullopt;
        return found->second;
    }
    std::optional<SWCharStringCI> LookupB(ObjectType type) const { return m_pairs.LookupB(type); }
    void Clear() {
        m_pairs.Clear();
        m_byFolded.clear();
    }
    size_t size() const { return m_pairs.size(); }
    bool empty() const { return m_pairs.empty(); }
    // Iteration over the pairs in name order.
    Pairs::Forward::const_iterator begin() const { return m_pairs.begin(); }
    Pairs::Forward::const_iterator end() const { return m_pairs.end(); }
    const Pairs::Reverse& reverse() const { return m_pairs.reverse(); }

private:
    struct FoldedHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
    };

    Pairs m_pairs;
    std::unordered_map<std::u16string, ObjectType, FoldedHash, FoldedEqual> m_byFolded;
};
