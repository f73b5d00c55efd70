/*
 * Wraps a SQLite connection, its statements and its transactions so that destructors release the
 * handles and failures arrive as StoreError. Database keeps one Statement per distinct SQL text in
 * m_prepared. Transaction and Savepoint run BEGIN, COMMIT, SAVEPOINT and RELEASE through those
 * kept statements. Each Statement holds a reference to its Database and must go before it, which
 * is why the destructor clears the kept ones first.
 */
#include "sqlitedb.h"

#include "sqlitechecksum.h"

#include <sqlite3.h>

#include <mutex>

namespace host::sqlite {

// ---- Database ------------------------------------------------------------------------

namespace {

// SQLite keeps allocation statistics behind a process-wide lock that every
// allocation takes; nothing here reads them. Set before SQLite initialises
// itself; when something in the process already has, the call changes nothing.
void TurnOffMemoryStatistics() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

// A connection is used by one thread at a time (its store serialises every use
// of it), so it goes without SQLite's per-connection lock.
Database::Database(const std::string& path, int flags, const std::string& displayName)
    : m_path(displayName.empty() ? path : displayName) {
    TurnOffMemoryStatistics();
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 usually hands back a handle even on failure, and the handle carries the
        // message; closing a null handle does nothing.
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("Cannot open the repository " + m_path + ": " + message);
    }
    // With extended codes off, sqlite3_errcode reports primary codes such as SQLITE_IOERR, which
    // Failure compares against.
    sqlite3_extended_result_codes(m_db, 0);
    RegisterRowSum(m_db);
}

Database::~Database() {
    // Statements are finalized before the connection goes: the users' own
    // before this destructor runs, the kept ones here.
    m_prepared.clear();
    // sqlite3_close refuses while any statement is unfinalized, hence the clear above.
    sqlite3_close(m_db);
}

Statement& Database::Prepared(const std::string& sql) {
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end())
        found = m_prepared.emplace(sql, std::make_unique<Statement>(*this, sql)).first;
    // The statement is reset on every hand-out, so a caller gets it at its start with no bindings,
    // even if the last user stopped midway.
    found->second->Reset();
    return *found->second;
}

StoreError Database::Failure(std::string_view doing) const {
    std::string message = m_db ? sqlite3_errmsg(m_db) : "no connection";
    const int code = LastErrorCode();
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        message += " (another process is using the repository; wait for it to finish)";
    // These codes mark failures of the file or the process rather than of the SQL, and the flag
    // passed to StoreError records that.
    const bool fileFailed = code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_READONLY ||
                            code == SQLITE_CANTOPEN || code == SQLITE_PERM || code == SQLITE_NOMEM ||
                            code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    return StoreError("Repository " + m_path + ": cannot " + std::string(doing) + ": " + message, fileFailed);
}

int64_t Database::Changes() const { return sqlite3_changes64(m_db); }

bool Database::InTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

int Database::LastErrorCode() const {
    // The low byte is the primary code: SQLITE_IOERR_READ, 266, gives 10, which is SQLITE_IOERR.
    return m_db ? (sqlite3_errcode(m_db) & 0xFF) : SQLITE_ERROR;
}

void Database::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite's copy of the message is freed; Failure reads the same message from the
        // connection.
        sqlite3_free(error);
        throw Failure("run \"" + sql.substr(0, 60) + "\"");
    }
}

int64_t Database::QueryInt(const std::string& sql, int64_t fallback) {
    Statement& statement = Prepared(sql);
    // A row whose value is NULL also gives fallback: SELECT max(id) on an empty table returns one
    // NULL row.
    const int64_t value = statement.Step() && !statement.IsNull(0) ? statement.Int(0) : fallback;
    // The reset keeps the kept statement from staying part-way through its result.
    statement.Reset();
    return value;
}

// ---- Statement -----------------------------------------------------------------------

Statement::Statement(Database& db, std::string_view sql) : m_db(db) {
    if (sqlite3_prepare_v3(db.Handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_statement,
                           nullptr) != SQLITE_OK)
        throw db.Failure("prepare \"" + std::string(sql.substr(0, 60)) + "\"");
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

Statement& Statement::Bind(int index, int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        throw m_db.Failure("bind a value");
    return *this;
}

Statement& Statement::Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go after the call.
    if (sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw m_db.Failure("bind a text");
    return *this;
}

Statement& Statement::BindNull(int index) {
    if (sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        throw m_db.Failure("bind a null value");
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error is built before the reset so that it carries the failed step's message; the reset
    // then leaves the statement ready to run again.
    StoreError error = m_db.Failure("run \"" + std::string(sqlite3_sql(m_statement)).substr(0, 60) + "\"");
    sqlite3_reset(m_statement);
    throw error;
}

void Statement::Run() {
    while (Step()) {
    }
    Reset();
}

void Statement::Reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    // The byte count keeps any embedded zero bytes, and a NULL column gives an empty string.
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// ---- Transaction ---------------------------------------------------------------------

Transaction::Transaction(Database& db) : m_db(db) {
    // IMMEDIATE takes the write lock at once, so a busy file fails here rather than at the first
    // write inside.
    m_db.Prepared("BEGIN IMMEDIATE").Run();
}

Transaction::~Transaction() {
    // The ROLLBACK runs directly and its result is ignored, because a destructor must not throw,
    // and Prepared or Run could.
    if (m_open)
        sqlite3_exec(m_db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    m_db.Prepared("COMMIT").Run();
    m_open = false;
}

// ---- Savepoint -----------------------------------------------------------------------

Savepoint::Savepoint(Database& db) : m_db(db) {
    m_db.Prepared("SAVEPOINT store_write").Run();
}

Savepoint::~Savepoint() {
    // ROLLBACK TO undoes the writes but keeps the savepoint on the stack, so RELEASE follows to
    // remove it.
    if (m_open && m_db.InTransaction())
        sqlite3_exec(m_db.Handle(), "ROLLBACK TO store_write; RELEASE store_write", nullptr, nullptr, nullptr);
}

void Savepoint::Release() {
    m_db.Prepared("RELEASE store_write").Run();
    m_open = false;
}

}  // namespace host::sqlite
