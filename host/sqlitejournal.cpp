/*
 * Keeps the start-up mark in the repository table and replays an undo journal. Mark empties the
 * undo tables and sets the mark in one committed transaction. ClearMark runs the same deletions
 * without a transaction of its own. RollBack restores the saved rows and then clears journal and
 * mark together before committing.
 */
#include "sqlitejournal.h"

#include "sqlitechecksum.h"

namespace host::sqlite {
namespace {

// These are the objects columns without id, which RollBack selects on its own.
constexpr const char* ObjectColumns =
    "cuid, guid, ruid, name, type, parent, owner, flags, version, last_modified, system_object, application_object, "
    "properties";

constexpr const char* ClearSql =
    "DELETE FROM undo_objects; DELETE FROM undo_acl; DELETE FROM undo_long_rights; DELETE FROM undo_roles; "
    "DELETE FROM undo_counters; DELETE FROM repository WHERE key = 'startupInProgress';";

// The rows saved in undo_<table> put back into <table>, with their checksums.
std::string Sum(const char* table) { return RowSumOf(ChecksummedTableNamed(table)); }
std::string Restore(const char* table) {
    const std::string columns = ChecksummedTableNamed(table).columns;
    // Checksums are computed afresh over the restored columns, not copied from the undo table.
    return std::string("INSERT INTO ") + table + "(" + columns + ", checksum) SELECT " + columns + ", " + Sum(table) +
           " FROM undo_" + table + ";";
}

}  // namespace

StartupJournal::StartupJournal(Database& db) : m_db(db) {}

bool StartupJournal::Pending() {
    return m_db.QueryInt("SELECT count(*) FROM repository WHERE key = 'startupInProgress'") != 0;
}

void StartupJournal::Mark() {
    Transaction transaction(m_db);
    m_db.Exec(ClearSql);
    m_db.Exec("INSERT INTO repository(key, value) VALUES ('startupInProgress', '1')");
    transaction.Commit();
}

void StartupJournal::ClearMark() { m_db.Exec(ClearSql); }

size_t StartupJournal::RollBack() {
    Transaction transaction(m_db);
    // The count includes every saved object, even those saved with existed = 0, which are deleted
    // and not put back.
    size_t restored = static_cast<size_t>(m_db.QueryInt("SELECT count(*) FROM undo_objects"));
    const std::string columns = ObjectColumns;
    // The current rows of each touched object are deleted before the saved ones are inserted, so
    // none is left twice. Counters are replaced only when undo_counters has rows.
    m_db.Exec(
        "DELETE FROM objects WHERE id IN (SELECT id FROM undo_objects);"
        "DELETE FROM acl WHERE object IN (SELECT id FROM undo_objects);"
        "DELETE FROM long_rights WHERE object IN (SELECT id FROM undo_objects);"
        "DELETE FROM roles WHERE object IN (SELECT id FROM undo_objects);"
        "INSERT INTO objects(id, " + columns + ", checksum) SELECT id, " + columns + ", " + Sum("objects") +
        " FROM undo_objects WHERE existed = 1;" + Restore("acl") + Restore("long_rights") + Restore("roles") +
        "DELETE FROM counters WHERE EXISTS (SELECT 1 FROM undo_counters);"
        "INSERT INTO counters SELECT * FROM undo_counters;");
    m_db.Exec(ClearSql);
    transaction.Commit();
    return restored;
}

}  // namespace host::sqlite
