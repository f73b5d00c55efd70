/*
 * Opens the store behind a future. The constructor starts the opening, and the first Opened call
 * takes the result once under m_waiting, keeping either the store or the exception. After a
 * successful opening, the atomic pointer lets later calls skip the lock.
 */
#include "pendingstore.h"

#include <system_error>

namespace host {

PendingStore::PendingStore(std::function<std::unique_ptr<ObjectStore>()> open) {
    try {
        m_opening = std::async(std::launch::async, open);
    } catch (const std::system_error&) {
        std::promise<std::unique_ptr<ObjectStore>> here;
        try {
            here.set_value(open());
        } catch (...) {
            here.set_exception(std::current_exception());
        }
        m_opening = here.get_future();
    }
}

PendingStore::~PendingStore() {
    std::lock_guard guard(m_waiting);
    if (m_opening.valid())
        m_opening.wait();
}

ObjectStore& PendingStore::Opened() const {
    if (ObjectStore* store = m_open.load(std::memory_order_acquire))
        return *store;
    std::lock_guard guard(m_waiting);
    if (m_opening.valid()) {
        try {
            m_store = m_opening.get();
            if (!m_store)
                throw StoreError("the repository store could not be opened");
            m_open.store(m_store.get(), std::memory_order_release);
        } catch (...) {
            m_failure = std::current_exception();
        }
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    return *m_store;
}

}  // namespace host
