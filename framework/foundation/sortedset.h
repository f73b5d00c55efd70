// A set kept as a sorted vector: the part of the std::set interface that callers
// use (insert, find, count, contains, erase, ordered iteration), without a node
// allocation per element. Answers of a few hundred or thousand elements are
// built by appending in order, which costs one comparison per element; inserts
// elsewhere move the elements behind them. Iterators are invalidated by every
// insert, as a vector's.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

template <class T, class Less = std::less<T>>
class SSortedSet {
public:
    using value_type = T;
    using key_type = T;
    using size_type = typename std::vector<T>::size_type;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    SSortedSet() = default;
    SSortedSet(std::initializer_list<T> values) { insert(values.begin(), values.end()); }

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_type size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }

    template <class K>
    const_iterator find(const K& key) const {
        auto it = std::lower_bound(m_items.begin(), m_items.end(), key, m_less);
        return it != m_items.end() && !m_less(key, *it) ? it : m_items.end();
    }
    template <class K>
    size_type count(const K& key) const { return find(key) == end() ? 0 : 1; }
    template <class K>
    bool contains(const K& key) const { return find(key) != end(); }

    // Adds `value` unless an equivalent element is present (which is kept).
    std::pair<const_iterator, bool> insert(const T& value) { return Insert(value); }
    std::pair<const_iterator, bool> insert(T&& value) { return Insert(std::move(value)); }
    // The hint is not needed: appending in order is the fast path of every insert.
    const_iterator insert(const_iterator, const T& value) { return Insert(value).first; }
    const_iterator insert(const_iterator, T&& value) { return Insert(std::move(value)).first; }

    // Adds a range in one pass: append, order the newcomers (first of equals
    // first), merge them behind the present elements and drop the later of each
    // pair of equals, so elements already present win as with single inserts.
    template <class It>
    void insert(It first, It last) {
        const auto old = static_cast<std::ptrdiff_t>(m_items.size());
        m_items.insert(m_items.end(), first, last);
        const auto middle = m_items.begin() + old;
        auto notBefore = [this](const T& a, const T& b) { return !m_less(a, b); };
        const bool inOrder = (old == 0 || middle == m_items.end() || m_less(*std::prev(middle), *middle)) &&
                             std::adjacent_find(middle, m_items.end(), notBefore) == m_items.end();
        if (inOrder) return;
        std::stable_sort(middle, m_items.end(), m_less);
        std::inplace_merge(m_items.begin(), m_items.begin() + old, m_items.end(), m_less);
        m_items.erase(std::unique(m_items.begin(), m_items.end(), Equivalent{m_less}), m_items.end());
    }

    size_type erase(const T& key) {
        auto it = find(key);
        if (it == end()) return 0;
        m_items.erase(it);
        return 1;
    }

    friend bool operator==(const SSortedSet& a, const SSortedSet& b) { return a.m_items == b.m_items; }

private:
    template <class V>
    std::pair<const_iterator, bool> Insert(V&& value) {
        if (m_items.empty() || m_less(m_items.back(), value)) {
            m_items.push_back(std::forward<V>(value));
            return {std::prev(m_items.end()), true};
        }
        auto it = std::lower_bound(m_items.begin(), m_items.end(), value, m_less);
        if (!m_less(value, *it)) return {it, false};
        return {m_items.insert(it, std::forward<V>(value)), true};
    }

    struct Equivalent {
        Less less;
        bool operator()(const T& a, const T& b) const { return !less(a, b) && !less(b, a); }
    };

    std::vector<T> m_items;
    [[no_unique_address]] Less m_less;
};
