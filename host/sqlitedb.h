// A thin layer over the SQLite C interface: a connection and prepared
// statements that own their handles and turn every failure into a StoreError
// that names the database file and what was being done.
#pragma once

#include "objectstore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace host::sqlite {

class Database;

class Statement {
public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds by position (1-based).
    Statement& Bind(int index, int64_t value);
    Statement& Bind(int index, const std::string& text);
    Statement& BindNull(int index);

    // Steps once: true when a row is ready, false when the statement is done.
    bool Step();
    // Steps to the end (a statement that returns no rows), then resets for reuse.
    void Run();
    // Ready for new bindings and another run.
    void Reset();

    int64_t Int(int column) const;
    std::string Text(int column) const;
    bool IsNull(int column) const;

private:
    Database& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

class Database {
public:
    // Opens `path` with the sqlite3_open_v2 flags; throws StoreError. Messages
    // name the database by `displayName` when one is given (a copy in memory).
    Database(const std::string& path, int flags, const std::string& displayName = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs statements that return nothing (or whose rows are not wanted).
    void Exec(const std::string& sql);
    // The first column of the first row of a query; `fallback` when there is no row.
    // The statement is kept (see Prepared): pass fixed text, never values.
    int64_t QueryInt(const std::string& sql, int64_t fallback = 0);
    // A statement prepared once per connection and kept for reuse: the same
    // text gives the same statement, reset and without bindings. A caller that
    // steps it without Run() resets it when done. Values go in by Bind, so
    // that the kept statements stay few.
    Statement& Prepared(const std::string& sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t Changes() const;
    // True while a transaction is open. SQLite ends a transaction by itself
    // after some failures (a full disk, an I/O error, no memory).
    bool InTransaction() const;
    sqlite3* Handle() { return m_db; }
    const std::string& Path() const { return m_path; }
    // A StoreError naming the file, what was being done and SQLite's own message.
    StoreError Failure(std::string_view doing) const;
    // SQLite's primary result code of the last failure (SQLITE_BUSY, SQLITE_NOTADB ...).
    int LastErrorCode() const;

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> m_prepared;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when it goes out of scope uncommitted.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Database& m_db;
    bool m_open = true;
};

// A savepoint inside the open transaction. Release() keeps what was written
// since it was set; going out of scope unreleased undoes that and leaves the
// transaction open, unless SQLite has already ended the transaction.
class Savepoint {
public:
    explicit Savepoint(Database& db);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void Release();

private:
    Database& m_db;
    bool m_open = true;
};

}  // namespace host::sqlite
