#include "sqlitejournal.h"

namespace host::sqlite {
namespace {

constexpr const char* ObjectColumns =
    "cuid, guid, ruid, name, type, parent, owner, flags, version, last_modified, system_object, application_object, "
    "properties";

constexpr const char* ClearSql =
    "DELETE FROM undo_objects; DELETE FROM undo_acl; DELETE FROM undo_long_rights; DELETE FROM undo_roles; "
    "DELETE FROM undo_counters; DELETE FROM repository WHERE key = 'startupInProgress';";

}  // namespace

StartupJournal::StartupJournal(Database& db) : m_db(db) {}

bool StartupJournal::Pending() {
    return m_db.QueryInt("SELECT count(*) FROM repository WHERE key = 'startupInProgress'") != 0;
}

void StartupJournal::Open() {
    m_recorded.clear();
    m_recordedInTransaction.clear();
    m_db.Exec(ClearSql);
    m_db.Exec("INSERT INTO undo_counters SELECT * FROM counters;"
              "INSERT INTO repository(key, value) VALUES ('startupInProgress', '1');");
}

void StartupJournal::RecordBefore(OBJECT_ID id) {
    if (m_recorded.count(id))
        return;
    Statement& known = m_db.Prepared("SELECT 1 FROM undo_objects WHERE id = ?");
    const bool alreadyKnown = known.Bind(1, int64_t{id}).Step();
    known.Reset();
    if (!alreadyKnown) {
        const std::string columns = ObjectColumns;
        m_db.Prepared("INSERT INTO undo_objects(id, existed, " + columns + ") SELECT id, 1, " + columns +
                      " FROM objects WHERE id = ?")
            .Bind(1, int64_t{id})
            .Run();
        if (m_db.Changes() == 0) {
            // A new object: nothing of it to keep (a missing object has no rights).
            m_db.Prepared("INSERT INTO undo_objects(id, existed) VALUES (?, 0)").Bind(1, int64_t{id}).Run();
        } else {
            for (const char* table : {"acl", "long_rights", "roles"})
                m_db.Prepared(std::string("INSERT INTO undo_") + table + " SELECT * FROM " + table + " WHERE object = ?")
                    .Bind(1, int64_t{id})
                    .Run();
        }
    }
    m_recordedInTransaction.push_back(id);
}

void StartupJournal::Committed() {
    m_recorded.insert(m_recordedInTransaction.begin(), m_recordedInTransaction.end());
    m_recordedInTransaction.clear();
}

void StartupJournal::RolledBack() { m_recordedInTransaction.clear(); }

size_t StartupJournal::RollBack() {
    Transaction transaction(m_db);
    size_t restored = static_cast<size_t>(m_db.QueryInt("SELECT count(*) FROM undo_objects"));
    const std::string columns = ObjectColumns;
    m_db.Exec(
        "DELETE FROM objects WHERE id IN (SELECT id FROM undo_objects);"
        "DELETE FROM acl WHERE object IN (SELECT id FROM undo_objects);"
        "DELETE FROM long_rights WHERE object IN (SELECT id FROM undo_objects);"
        "DELETE FROM roles WHERE object IN (SELECT id FROM undo_objects);"
        "INSERT INTO objects(id, " + columns + ") SELECT id, " + columns + " FROM undo_objects WHERE existed = 1;"
        "INSERT INTO acl SELECT * FROM undo_acl;"
        "INSERT INTO long_rights SELECT * FROM undo_long_rights;"
        "INSERT INTO roles SELECT * FROM undo_roles;"
        "DELETE FROM counters WHERE EXISTS (SELECT 1 FROM undo_counters);"
        "INSERT INTO counters SELECT * FROM undo_counters;");
    m_db.Exec(ClearSql);
    transaction.Commit();
    m_recorded.clear();
    m_recordedInTransaction.clear();
    return restored;
}

void StartupJournal::Close() {
    Transaction transaction(m_db);
    m_db.Exec(ClearSql);
    transaction.Commit();
    m_recorded.clear();
    m_recordedInTransaction.clear();
}

}  // namespace host::sqlite
