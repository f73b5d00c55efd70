// The mark of a running start-up in a repository file, and the undo of a
// start-up that files of earlier versions journalled.
//
// A start-up is only meaningful whole: the deployment module creates a default
// object in one commit and settles its type, parent, rights and relationships
// in later ones, and a later start that finds the object treats it as done.
// The store therefore writes a whole start-up as one transaction, each of its
// writes a savepoint inside it (sqlitestore.h): a process killed before the
// end leaves the transaction uncommitted, and SQLite discards it, so the next
// start-up runs on exactly the state the interrupted one began with.
//
// The mark "startupInProgress" is committed on its own just before the
// start-up's transaction begins and is cleared inside that transaction, so a
// file that still has the mark at open tells of a start-up that did not end
// (or, to a reader, of one that is still running).
//
// Files written by earlier versions of the store may instead hold an undo
// journal of such a start-up: the state of every object it touched before its
// first change (undo_* tables) and the counters. RollBack puts those back.
#pragma once

#include "sqlitedb.h"

namespace host::sqlite {

class StartupJournal {
public:
    explicit StartupJournal(Database& db);

    // True when the file holds the mark of a start-up that did not end.
    bool Pending();
    // Puts back what an undo journal holds and clears the mark, in one
    // transaction. Returns how many objects it restored.
    size_t RollBack();

    // Commits the mark in a transaction of its own (a start-up is about to write).
    void Mark();
    // Inside the start-up's transaction: clears the mark, so that the mark goes
    // when, and only when, the start-up's changes are committed.
    void ClearMark();

private:
    Database& m_db;
};

}  // namespace host::sqlite
