// The plugin records served by GetPluginInfo, by type.
//
// Other subsystems ask for plugin records from many threads at once, while the
// change callback replaces single records now and then. A record is handed out
// as a counted reference, and a count that every thread increments and
// decrements is one cache line bouncing between cores: two threads would
// serve fewer records together than one alone. So each thread hands out
// references of its own: the first time a thread asks for a type it takes the
// record from the shared table (under the lock of the record's stripe) and
// wraps it in a reference counted per thread; later requests of that thread
// copy only that reference. Replacing a record moves the cache's generation on,
// and a thread that sees a new generation drops its wrapped references before
// it answers, so no thread serves a replaced record after the replacement
// was seen. A replaced record stays valid for whoever still holds it.
#pragma once

#include "DeploymentSubsystem.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class PluginInfoCache {
public:
    PluginInfoCache();
    // Drops the calling thread's wrapped references of this cache; other
    // threads drop theirs when they end.
    ~PluginInfoCache();
    PluginInfoCache(const PluginInfoCache&) = delete;
    PluginInfoCache& operator=(const PluginInfoCache&) = delete;

    bool Get(ObjectType type, PluginInfoPtr& out) const;
    // Stores `info` for `type` (a null record removes it).
    void Set(ObjectType type, const PluginInfoPtr& info);

private:
    static constexpr size_t StripeCount = 16;  // types are consecutive numbers

    struct alignas(64) Stripe {
        mutable std::mutex lock;
        std::unordered_map<ObjectType, PluginInfoPtr> records;
    };

    bool GetShared(ObjectType type, PluginInfoPtr& out) const;
    const Stripe& StripeOf(ObjectType type) const { return m_stripes[type % StripeCount]; }
    Stripe& StripeOf(ObjectType type) { return m_stripes[type % StripeCount]; }

    const uint64_t m_instance;  // tells caches apart in a thread's table, never reused
    alignas(64) std::atomic<uint64_t> m_generation{0};
    std::array<Stripe, StripeCount> m_stripes;
};
