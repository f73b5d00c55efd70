// A one-to-one map between two kinds of key, kept in both directions.
#pragma once

#include <map>
#include <optional>

template <typename A, typename B, typename LessA = std::less<A>, typename LessB = std::less<B>>
class TwoWayMap {
public:
    using Forward = std::map<A, B, LessA>;
    using Reverse = std::map<B, A, LessB>;

    // False, and no change, when a is already a forward key or b a reverse key.
    bool Insert(const A& a, const B& b) {
        if (m_forward.count(a) || m_reverse.count(b)) return false;
        m_forward.emplace(a, b);
        m_reverse.emplace(b, a);
        return true;
    }
    bool RemoveKeyA(const A& a) {
        auto it = m_forward.find(a);
        if (it == m_forward.end()) return false;
        m_reverse.erase(it->second);
        m_forward.erase(it);
        return true;
    }
    bool RemoveKeyB(const B& b) {
        auto it = m_reverse.find(b);
        if (it == m_reverse.end()) return false;
        A a = it->second;  // copy: RemoveKeyA erases the entry that holds it
        return RemoveKeyA(a);
    }
    template <typename K>
    std::optional<B> LookupA(const K& a) const {
        auto it = m_forward.find(a);
        if (it == m_forward.end()) return std::nullopt;
        return it->second;
    }
    std::optional<A> LookupB(const B& b) const {
        auto it = m_reverse.find(b);
        if (it == m_reverse.end()) return std::nullopt;
        return it->second;
    }
    // Removes every pair by its first key.
    void Clear() {
        while (!m_forward.empty()) RemoveKeyA(m_forward.begin()->first);
    }
    size_t size() const { return m_forward.size(); }
    bool empty() const { return m_forward.empty(); }
    // Iteration over the pairs in key-A order.
    typename Forward::const_iterator begin() const { return m_forward.begin(); }
    typename Forward::const_iterator end() const { return m_forward.end(); }
    const Reverse& reverse() const { return m_reverse; }

private:
    Forward m_forward;
    Reverse m_reverse;
};
