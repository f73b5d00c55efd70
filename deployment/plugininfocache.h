// The plugin records served by GetPluginInfo, by type.
//
// Other subsystems ask for plugin records from many threads at once, while the
// change callback replaces single records now and then. The records are spread
// over stripes, each with a lock of its own on a cache line of its own, so
// that readers of different types neither wait for each other nor bounce one
// lock's cache line between cores. A record is handed out as a counted
// reference: a replaced record stays valid for whoever still holds it.
#pragma once

#include "DeploymentSubsystem.h"

#include <array>
#include <mutex>
#include <unordered_map>

class PluginInfoCache {
public:
    bool Get(ObjectType type, PluginInfoPtr& out) const {
        const Stripe& stripe = StripeOf(type);
        std::lock_guard lock(stripe.lock);
        auto found = stripe.records.find(type);
        if (found == stripe.records.end()) return false;
        out = found->second;
        return true;
    }

    // Stores `info` for `type` (a null record removes it). The record it
    // replaces is released after the stripe's lock.
    void Set(ObjectType type, const PluginInfoPtr& info) {
        PluginInfoPtr replaced;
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

private:
    static constexpr size_t StripeCount = 16;  // a power of two; types are consecutive numbers

    struct alignas(64) Stripe {
        mutable std::mutex lock;
        std::unordered_map<ObjectType, PluginInfoPtr> records;
    };

    Stripe& StripeOf(ObjectType type) { return m_stripes[type % StripeCount]; }
    const Stripe& StripeOf(ObjectType type) const { return m_stripes[type % StripeCount]; }

    std::array<Stripe, StripeCount> m_stripes;
};
