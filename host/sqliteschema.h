// The layout of a repository file and the check that a file is one.
//
// A repository file is an SQLite database whose header carries the
// application id RepositoryApplicationId and the schema version (as its user
// version), and whose table `repository` names the format and the schema
// version again for people who open it. A file is only ever written once it
// has passed InspectRepositoryFile, which reads the header with plain file I/O
// and, where that cannot decide, opens the file read-only: a file of another
// kind, or a repository of another schema version, is refused and left
// exactly as it was.
#pragma once

#include "sqlitedb.h"

#include <string>

namespace host::sqlite {

// The version this store writes; it reads OldestReadableSchemaVersion and up.
constexpr int SchemaVersion = 2;
constexpr int OldestReadableSchemaVersion = 1;
constexpr int32_t RepositoryApplicationId = 0x44504C59;  // "DPLY" in the file header
constexpr const char* RepositoryFormat = "deployment repository";

enum class FileState {
    Missing,     // no such file: a new repository may be created under that name
    Empty,       // a file without content (zero bytes, or an SQLite database without tables)
    Repository,  // a repository of a schema version this store reads
};

// Throws StoreError with a message that names the file and says what it is
// instead (a directory, not an SQLite database, another application's database,
// a repository of another schema version, a file in use by another process).
FileState InspectRepositoryFile(const std::string& path);

// Creates the tables of an empty database and records the schema version (one transaction).
void CreateSchema(Database& db);

// The schema version of an open repository.
int StoredSchemaVersion(Database& db);
// Brings a repository of an older version this store reads to SchemaVersion
// (one transaction); nothing for one that has it.
void UpgradeSchema(Database& db);

}  // namespace host::sqlite
