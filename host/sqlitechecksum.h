// Row checksums of a repository file. Every row of the tables that hold
// objects and their access lists carries a checksum of its own columns,
// computed by SQLite itself through the function row_sum() that each
// connection registers: a row changed outside the store (a flipped byte, an
// edit with another tool) no longer matches, and is refused on reading rather
// than used. Files of schema version 1 carry no checksums; the first open for
// writing adds them.
#pragma once

#include "sqlitedb.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace host::sqlite {

// A table whose rows carry checksums: its columns in checksum order, and the
// column that names the object a row belongs to.
struct ChecksummedTable {
    const char* name;
    const char* columns;
    const char* objectColumn;
};

extern const ChecksummedTable kChecksummedTables[4];  // objects, acl, long_rights, roles
const ChecksummedTable& ChecksummedTableNamed(const std::string& name);

// Makes row_sum(...) known to the connection: a 64-bit checksum of its
// arguments, their types included.
void RegisterRowSum(sqlite3* db);

// "row_sum('acl', object, principal, ...)": the checksum of a row of `table`
// from its columns, or with `prefix` before each column ("excluded.").
std::string RowSumOf(const ChecksummedTable& table, const std::string& prefix = "");
// The same over the statement's parameters ?first, ?first+1, ...
std::string RowSumOfParameters(const ChecksummedTable& table, int first);

struct DamagedRow {
    std::string table;
    int64_t object = 0;
    std::string cuid;  // of the object, when the objects table has it
};
// Every row whose checksum does not match its columns, in table order.
std::vector<DamagedRow> FindDamagedRows(Database& db);

// Adds the checksum column to each table of a version 1 file and fills it
// (inside the caller's transaction).
void AddChecksums(Database& db);

}  // namespace host::sqlite
