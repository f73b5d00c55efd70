#include "sqliteschema.h"

#include "sqlitechecksum.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <stdlib.h>

namespace host::sqlite {
namespace {

// Version 2. Identity fields have columns of their own; the property bag is
// kept in its text form, which names properties by name, so that ids given to
// plugin properties at run time never need to survive the process. Rows of
// objects and access lists carry a checksum (sqlitechecksum.h); version 1
// had none.
// The undo_* tables held, in earlier versions of the store, the state from
// before a running start-up; a file cut short by such a version may still
// have them filled (see sqlitejournal.h). The store now leaves them empty.
constexpr const char* SchemaSql = R"sql(
CREATE TABLE repository(
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE objects(
  id INTEGER PRIMARY KEY,
  cuid TEXT UNIQUE,
  guid TEXT,
  ruid TEXT,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  owner INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  version INTEGER NOT NULL,
  last_modified INTEGER NOT NULL,
  system_object INTEGER NOT NULL,
  application_object INTEGER NOT NULL,
  properties TEXT NOT NULL,
  checksum INTEGER);
CREATE INDEX objects_by_parent ON objects(parent);
CREATE TABLE acl(
  object INTEGER NOT NULL,
  principal INTEGER NOT NULL,
  right_id INTEGER NOT NULL,
  scope INTEGER NOT NULL,
  applies_to INTEGER NOT NULL,
  value INTEGER NOT NULL,
  checksum INTEGER,
  PRIMARY KEY(object, principal, right_id, scope, applies_to)) WITHOUT ROWID;
CREATE TABLE long_rights(
  object INTEGER NOT NULL,
  principal INTEGER NOT NULL,
  right_id INTEGER NOT NULL,
  scope INTEGER NOT NULL,
  applies_to INTEGER NOT NULL,
  value INTEGER NOT NULL,
  checksum INTEGER,
  PRIMARY KEY(object, principal, right_id, scope, applies_to)) WITHOUT ROWID;
CREATE TABLE roles(
  object INTEGER NOT NULL,
  principal INTEGER NOT NULL,
  role INTEGER NOT NULL,
  checksum INTEGER,
  PRIMARY KEY(object, principal, role)) WITHOUT ROWID;
CREATE TABLE counters(
  name TEXT PRIMARY KEY NOT NULL,
  next INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE cluster_servers(
  position INTEGER PRIMARY KEY,
  name TEXT NOT NULL);
CREATE TABLE undo_objects(
  id INTEGER PRIMARY KEY,
  existed INTEGER NOT NULL,
  cuid TEXT, guid TEXT, ruid TEXT, name TEXT, type INTEGER, parent INTEGER, owner INTEGER,
  flags INTEGER, version INTEGER, last_modified INTEGER, system_object INTEGER,
  application_object INTEGER, properties TEXT);
CREATE TABLE undo_acl AS SELECT * FROM acl WHERE 0;
CREATE TABLE undo_long_rights AS SELECT * FROM long_rights WHERE 0;
CREATE TABLE undo_roles AS SELECT * FROM roles WHERE 0;
CREATE TABLE undo_counters AS SELECT * FROM counters WHERE 0;
)sql";

std::string NotARepository(const std::string& path, const std::string& what) {
    return "Cannot use " + path + " as a repository: " + what +
           ". It was left unchanged. Give the file of a repository made by deployhost, or the name of a file that does "
           "not exist yet to create a new one.";
}

StoreError WrongVersion(const std::string& path, const std::string& version) {
    return StoreError("Cannot use the repository " + path + ": it has schema version " + version +
                      ", and this deployhost reads schema versions " + std::to_string(OldestReadableSchemaVersion) +
                      " to " + std::to_string(SchemaVersion) + " only. It was left unchanged; use the deployhost that wrote it.");
}

bool Readable(int64_t version) { return version >= OldestReadableSchemaVersion && version <= SchemaVersion; }

bool HasTable(Database& db, const std::string& name) {
    Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.Bind(1, name);
    return query.Step();
}

std::string RepositoryValue(Database& db, const std::string& key) {
    Statement query(db, "SELECT value FROM repository WHERE key = ?");
    query.Bind(1, key);
    return query.Step() ? query.Text(0) : std::string();
}

uint32_t BigEndian32(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// Reads the 100-byte database header with plain file I/O, so that a file of
// another kind is refused without any database library touching it. Answers
// for an empty file, a file that is no database, a foreign database and a
// repository; nullopt when only SQLite can tell (a database without application id).
std::optional<FileState> InspectHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StoreError("Cannot read the repository " + path + ": check that the file is readable.");
    std::array<unsigned char, 100> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    const auto length = static_cast<size_t>(in.gcount());
    if (length == 0)
        return FileState::Empty;
    static constexpr char Magic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
    if (length < header.size() || std::memcmp(header.data(), Magic, sizeof Magic) != 0)
        throw StoreError(NotARepository(path, "it is not an SQLite database file"));
    const uint32_t applicationId = BigEndian32(&header[68]);
    const uint32_t userVersion = BigEndian32(&header[60]);
    if (applicationId == 0)
        return std::nullopt;
    if (applicationId != static_cast<uint32_t>(RepositoryApplicationId))
        throw StoreError(NotARepository(path, "it is an SQLite database of another application"));
    if (!Readable(userVersion))
        throw WrongVersion(path, std::to_string(userVersion));
    return FileState::Repository;
}

FileState InspectOpenDatabase(Database& db, const std::string& path) {
    int64_t tables = 0;
    try {
        tables = db.QueryInt("SELECT count(*) FROM sqlite_master");
    } catch (const StoreError&) {
        if (db.LastErrorCode() == SQLITE_NOTADB)
            throw StoreError(NotARepository(path, "it is not an SQLite database file"));
        if (db.LastErrorCode() == SQLITE_BUSY || db.LastErrorCode() == SQLITE_LOCKED)
            throw StoreError("Cannot open the repository " + path +
                             ": another process is using it. Wait for that process to finish, then try again.");
        throw;
    }
    int64_t applicationId = db.QueryInt("PRAGMA application_id");
    // Only a database without any content or mark of another application may become a repository.
    if (tables == 0 && applicationId == 0 && db.QueryInt("PRAGMA user_version") == 0)
        return FileState::Empty;
    if (applicationId != RepositoryApplicationId || !HasTable(db, "repository"))
        throw StoreError(NotARepository(path, "it is an SQLite database of another application"));
    if (RepositoryValue(db, "format") != RepositoryFormat)
        throw StoreError(NotARepository(path, "its repository table does not name the format \"" + std::string(RepositoryFormat) + "\""));
    std::string version = RepositoryValue(db, "schemaVersion");
    bool readable = false;
    for (int known = OldestReadableSchemaVersion; known <= SchemaVersion; ++known)
        readable = readable || version == std::to_string(known);
    if (!readable)
        throw WrongVersion(path, version.empty() ? "(none)" : version);
    return FileState::Repository;
}

// A copy of a database file together with the journals beside it, in a
// temporary directory that goes with the object. SQLite rolls a hot journal
// back when it opens the copy, so the copy reads as SQLite reads the file
// after its next open, while the file itself stays exactly as it is.
class RecoveredCopy {
public:
    explicit RecoveredCopy(const std::string& path) {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "repository-check-XXXXXX").string();
        if (error || !mkdtemp(pattern.data()))
            throw StoreError("Cannot check the repository " + path +
                             ": no temporary directory for a copy of it and its rollback journal. Check TMPDIR.");
        m_directory = pattern;
        m_copy = m_directory + "/copy.db";
        Copy(path, m_copy, path);
        for (const char* suffix : {"-journal", "-wal"})
            if (std::filesystem::exists(path + suffix, error))
                Copy(path + suffix, m_copy + suffix, path);
    }
    ~RecoveredCopy() {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
    RecoveredCopy(const RecoveredCopy&) = delete;
    RecoveredCopy& operator=(const RecoveredCopy&) = delete;

    const std::string& Path() const { return m_copy; }

private:
    static void Copy(const std::string& from, const std::string& to, const std::string& repository) {
        std::error_code error;
        if (!std::filesystem::copy_file(from, to, error))
            throw StoreError("Cannot check the repository " + repository + ": cannot copy " + from + " (" + error.message() +
                             "). Check that the file is readable and that the temporary directory has room.");
    }

    std::string m_directory;
    std::string m_copy;
};

}  // namespace

FileState InspectRepositoryFile(const std::string& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return FileState::Missing;
    if (std::filesystem::is_directory(status))
        throw StoreError("Cannot use " + path + " as a repository: it is a directory. Give a file name.");
    if (!std::filesystem::is_regular_file(status))
        throw StoreError(NotARepository(path, "it is not a regular file"));
    // A rollback journal beside the file may be hot: then the file holds
    // pages of a transaction that never committed (a process killed while it
    // created the tables of a new repository, say), and its header tells of
    // that transaction. SQLite rolls the journal back before anyone reads the
    // file, so the file is judged by what it holds after that: on a copy, so
    // that a file that is no repository stays untouched, journal and all.
    if (std::filesystem::exists(path + "-journal", error)) {
        RecoveredCopy copy(path);
        Database db(copy.Path(), SQLITE_OPEN_READWRITE, path);
        return InspectOpenDatabase(db, path);
    }
    // A write-ahead log beside the file means that its header may be behind:
    // only SQLite can say what the file holds then.
    const bool hasLog = std::filesystem::exists(path + "-wal", error);
    if (!hasLog) {
        std::optional<FileState> known = InspectHeader(path);
        if (known)
            return *known;
    }
    // Read-only: looking at a file must never change it, whatever it turns out to be.
    Database db(path, SQLITE_OPEN_READONLY);
    return InspectOpenDatabase(db, path);
}

void CreateSchema(Database& db) {
    Transaction transaction(db);
    db.Exec(SchemaSql);
    Statement info(db, "INSERT INTO repository(key, value) VALUES (?, ?)");
    info.Bind(1, std::string("format")).Bind(2, std::string(RepositoryFormat)).Run();
    info.Bind(1, std::string("schemaVersion")).Bind(2, std::to_string(SchemaVersion)).Run();
    Statement counter(db, "INSERT INTO counters(name, next) VALUES (?, ?)");
    counter.Bind(1, std::string("objectId")).Bind(2, int64_t{FirstFreeObjectId}).Run();
    counter.Bind(1, std::string("objectType")).Bind(2, int64_t{FirstFreeObjectType}).Run();
    db.Exec("PRAGMA application_id = " + std::to_string(RepositoryApplicationId));
    db.Exec("PRAGMA user_version = " + std::to_string(SchemaVersion));
    transaction.Commit();
}

int StoredSchemaVersion(Database& db) { return static_cast<int>(db.QueryInt("PRAGMA user_version")); }

void UpgradeSchema(Database& db) {
    if (StoredSchemaVersion(db) >= SchemaVersion)
        return;
    Transaction transaction(db);
    AddChecksums(db);
    db.Exec("UPDATE repository SET value = '" + std::to_string(SchemaVersion) + "' WHERE key = 'schemaVersion'");
    db.Exec("PRAGMA user_version = " + std::to_string(SchemaVersion));
    transaction.Commit();
}

}  // namespace host::sqlite
