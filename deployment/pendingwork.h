// The work a start-up left unfinished, kept in the repository so that the next
// start-up redoes exactly that work and nothing else.
//
// A default object is written long before its start-up is done with it: its
// type and parent are settled after the plugins load, its rights are set and its
// relationships written after that. A start-up that fails or is stopped in
// between leaves objects whose file version is already stored, so a later
// start-up would take them for finished. Two records say otherwise:
//
// - every default object written from its file carries SI_DEPLOYMENT_PENDING
//   (the version it had before, or -1 when it was created) until the start-up
//   has recorded the ledger below; its settling commit then drops the mark;
// - the ledger (SI_DEPLOYMENT_UNFINISHED on the server object) lists, by CUID,
//   the default objects whose rights or relationships are not yet written, and
//   the built-in objects whose compiled-in rights are not yet set. It is written
//   before the marks are dropped and rewritten when the start-up ends, holding
//   then only what failed or still waits for an object that does not exist yet.
//
// An entry that waits for CUIDs is due again once one of them names an object,
// or, when it waits for kinds (rights that name the kind of a plugin not yet
// there), once a plugin of one of them is registered; until then it is kept as
// it is and nothing is redone for it, so that a reference to an object or a
// plugin that never comes costs no write at each start.
#pragma once

#include "foundation/guid.h"
#include "foundation/wstring.h"
#include "subsystem.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

class PendingWork {
public:
    // The version of an object that did not exist before the unfinished start-up.
    static constexpr int32_t kCreated = -1;
    // The object whose SI_DEPLOYMENT_UNFINISHED holds the record: the server object.
    static constexpr OBJECT_ID kHolder = 4;

    struct Entry {
        Entry() = default;
        Entry(int32_t from, std::set<SGUID> cuids = {}, std::set<std::string> kinds = {})
            : fromVersion(from), waitingFor(std::move(cuids)), waitingForKinds(std::move(kinds)) {}

        int32_t fromVersion = kCreated;         // default objects: the version before the unfinished start-up
        std::set<SGUID> waitingFor;             // both empty: due at the next start-up
        std::set<std::string> waitingForKinds;  // as the files write them (UTF-8)
        bool Waits() const { return !waitingFor.empty() || !waitingForKinds.empty(); }
        bool operator==(const Entry&) const = default;
    };

    std::map<SGUID, Entry> defaultObjects;  // by CUID
    std::map<OBJECT_ID, Entry> builtIns;     // compiled-in rights not (all) set
    bool relationsRefresh = false;           // relationship objects were written without the refresh request

    bool empty() const { return defaultObjects.empty() && builtIns.empty() && !relationsRefresh; }
    bool operator==(const PendingWork&) const = default;

    // Text form, one entry per word: "<cuid>=<version>" for a default object,
    // "#<id>" for a built-in object, either followed by "@<wait>,<wait>..." when it
    // waits, a wait being a CUID or "!" and a kind (bytes other than letters,
    // digits, '.', '_' and '-' as %XX); "refresh-relations" for the refresh
    // request. Parsing skips words it cannot read and counts them in `unreadable`.
    std::string Format() const;
    static PendingWork Parse(const std::string& text, size_t* unreadable = nullptr);

    // The CUIDs any entry waits for.
    std::set<SGUID> WaitedFor() const;

    // Splits the entries into those due now (given the waited-for CUIDs that name
    // an object) and those still waiting.
    void Split(const std::set<SGUID>& existing, PendingWork& due, PendingWork& waiting) const;

    // Adds `entry` for `cuid`, merged with one already there: the earlier version
    // (a created object stays created) and the waits of both, except that an entry
    // due now stays due.
    void AddDefaultObject(const SGUID& cuid, const Entry& entry);
    void AddBuiltIn(OBJECT_ID id, const Entry& entry);
    void Merge(const PendingWork& other);
};

// Collects how the work for one object ended: failed, or waiting for objects
// or plugin kinds that do not exist yet.
struct WorkOutcome {
    bool failed = false;
    std::set<SGUID> waitingFor;
    std::set<std::string> waitingForKinds;

    bool Finished() const { return !failed && waitingFor.empty() && waitingForKinds.empty(); }
    void WaitFor(const SGUID& cuid) { waitingFor.insert(cuid); }
    void WaitForKind(const std::string& kind) { waitingForKinds.insert(kind); }
    void Merge(const WorkOutcome& other) {
        failed = failed || other.failed;
        waitingFor.insert(other.waitingFor.begin(), other.waitingFor.end());
        waitingForKinds.insert(other.waitingForKinds.begin(), other.waitingForKinds.end());
    }
    // A failure makes the work due again whatever it waited for.
    PendingWork::Entry AsEntry(int32_t fromVersion) const {
        if (failed) return PendingWork::Entry{fromVersion, {}, {}};
        return PendingWork::Entry{fromVersion, waitingFor, waitingForKinds};
    }
};
