#include "plugininfocache.h"

#include <memory>

namespace {

std::atomic<uint64_t> g_nextInstance{1};

// One thread's wrapped references of one cache, valid for one generation.
struct ThreadRecords {
    uint64_t generation = 0;
    std::unordered_map<ObjectType, PluginInfoPtr> records;
};

// The calling thread's wrapped references, by cache instance.
std::unordered_map<uint64_t, ThreadRecords>& ThreadTable() {
    thread_local std::unordered_map<uint64_t, ThreadRecords> table;
    return table;
}

// The entry of ThreadTable() that the calling thread used last: a thread
// nearly always asks the same cache (one module per process).
struct LastUsed {
    uint64_t instance = 0;
    ThreadRecords* records = nullptr;
};
thread_local LastUsed t_lastUsed;

ThreadRecords& RecordsOf(uint64_t instance) {
    if (t_lastUsed.instance != instance) t_lastUsed = {instance, &ThreadTable()[instance]};
    return *t_lastUsed.records;
}

// A reference to `record` with a count of its own, which keeps one count of
// `record` for as long as it lives.
PluginInfoPtr WrapForThread(const PluginInfoPtr& record) {
    auto holder = std::make_shared<PluginInfoPtr>(record);
    return PluginInfoPtr(holder, holder->get());
}

}  // namespace

PluginInfoCache::PluginInfoCache() : m_instance(g_nextInstance.fetch_add(1)) {}

PluginInfoCache::~PluginInfoCache() {
    if (t_lastUsed.instance == m_instance) t_lastUsed = {};
    ThreadTable().erase(m_instance);
}

bool PluginInfoCache::Get(ObjectType type, PluginInfoPtr& out) const {
    const uint64_t generation = m_generation.load(std::memory_order_acquire);
    ThreadRecords& mine = RecordsOf(m_instance);
    if (mine.generation != generation) {
        mine.records.clear();
        mine.generation = generation;
    }
    if (auto found = mine.records.find(type); found != mine.records.end()) {
        out = found->second;
        return true;
    }
    PluginInfoPtr shared;
    if (!GetShared(type, shared)) return false;
    out = mine.records.emplace(type, WrapForThread(shared)).first->second;
    return true;
}

bool PluginInfoCache::GetShared(ObjectType type, PluginInfoPtr& out) const {
    const Stripe& stripe = StripeOf(type);
    std::lock_guard lock(stripe.lock);
    auto found = stripe.records.find(type);
    if (found == stripe.records.end()) return false;
    out = found->second;
    return true;
}

void PluginInfoCache::Set(ObjectType type, const PluginInfoPtr& info) {
    PluginInfoPtr replaced;  // released after the lock
    {
        Stripe& stripe = StripeOf(type);
        std::lock_guard lock(stripe.lock);
        auto found = stripe.records.find(type);
        if (found != stripe.records.end()) {
            replaced = std::move(found->second);
            if (info) found->second = info;
            else stripe.records.erase(found);
        } else if (info) {
            stripe.records.emplace(type, info);
        }
    }
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}
