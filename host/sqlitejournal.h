// The start-up journal of a repository file: what the running start-up has
// changed, kept so that a start-up cut short (the process killed, the machine
// down) can be undone as a whole.
//
// Every commit of a start-up is a transaction of its own, but a start-up is
// only meaningful whole: the deployment module creates a default object in one
// commit and settles its type, parent, rights and relationships in later ones,
// and a later start that finds the object treats it as done. So, while a
// start-up runs, each transaction first copies the state of every object it
// touches (row, access list, long rights, roles; or "did not exist") into the
// undo_* tables, once per object, in the same transaction. The first such
// transaction also records the counters and the mark "startupInProgress".
// A start-up that ends (successfully or not) clears the journal in one
// transaction. A repository opened with the mark still set was cut short: the
// journal puts every touched object back as it was and restores the counters,
// in one transaction, and the next start-up then runs on exactly the state
// the interrupted one began with, and ends with the same ids and content as
// if it had never been interrupted.
#pragma once

#include "sqlitedb.h"

#include <unordered_set>
#include <vector>

namespace host::sqlite {

class StartupJournal {
public:
    explicit StartupJournal(Database& db);

    // True when the file holds the journal of a start-up that did not end.
    bool Pending();
    // Puts back the state from before the interrupted start-up and clears
    // the journal, in one transaction. Returns how many objects it restored.
    size_t RollBack();

    // Inside the caller's transaction: sets the mark and records the counters
    // (the first write of a start-up).
    void Open();
    // Inside the caller's transaction: records the state of the object before
    // its first change in this start-up.
    void RecordBefore(OBJECT_ID id);
    // The caller's transaction committed, or was rolled back: what RecordBefore
    // wrote in it is in the file, or is not.
    void Committed();
    void RolledBack();
    // Clears the journal in one transaction (the start-up ended).
    void Close();

private:
    Database& m_db;
    // Objects whose state the file's journal holds, so that later changes to
    // them skip the lookup; those recorded in the open transaction count only
    // once it commits.
    std::unordered_set<OBJECT_ID> m_recorded;
    std::vector<OBJECT_ID> m_recordedInTransaction;
};

}  // namespace host::sqlite
