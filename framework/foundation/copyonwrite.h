// A value shared between copies until one of them changes it. Copying costs one
// reference count; the first change through a copy that is not the only holder
// copies the value (one level: whatever the value holds is copied as its own
// copy constructor does). Holders may live in different threads: a holder that
// finds itself the only one changes the value in place, and the acquire load of
// the count orders that change after everything the other holders did with it
// before they let go.
//
// References into the value are those of the holder's current copy: a change
// through the holder may move it to a copy of its own, leaving references
// taken before the change pointing into the value the other holders keep.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

template <class T>
class SCopyOnWrite {
public:
    SCopyOnWrite() = default;  // holds nothing: reads see an empty T
    SCopyOnWrite(const SCopyOnWrite& other) noexcept : m_node(other.m_node) {
        if (m_node) m_node->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SCopyOnWrite(SCopyOnWrite&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
    // By value: the copy is taken before the old value is let go, so assigning a
    // value that lives inside the old one is safe.
    SCopyOnWrite& operator=(SCopyOnWrite other) noexcept {
        std::swap(m_node, other.m_node);
        return *this;
    }
    ~SCopyOnWrite() { Release(m_node); }

    const T& Get() const {
        static const T empty;
        return m_node ? m_node->value : empty;
    }

    // The value to change, this holder's own.
    T& Mutable() {
        if (!m_node) {
            m_node = new Node{};
        } else if (m_node->holders.load(std::memory_order_acquire) != 1) {
            Node* own = new Node{m_node->value};
            Release(std::exchange(m_node, own));
        }
        return m_node->value;
    }

    void Reset() noexcept { Release(std::exchange(m_node, nullptr)); }
    bool SharesWith(const SCopyOnWrite& other) const { return m_node == other.m_node; }

private:
    struct Node {
        T value;
        std::atomic<uint32_t> holders{1};
    };

    static void Release(Node* node) noexcept {
        if (node && node->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
    }

    Node* m_node = nullptr;
};
