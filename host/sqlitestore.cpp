#include "sqlitestore.h"

#include "sqlitechecksum.h"

#include "filelock.h"
#include "foundation/format.h"
#include "sqliteschema.h"

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <set>
#include <utility>

namespace host {
namespace {

using sqlite::Database;
using sqlite::Statement;

constexpr const char* ObjectColumns =
    "id, cuid, guid, ruid, name, type, parent, owner, flags, version, last_modified, system_object, application_object, "
    "properties";

// How long a writer waits for a lock that another connection holds.
constexpr int BusyTimeoutMs = 2000;

std::optional<std::string> IdText(const SGUID& id) {
    if (id.IsNULL())
        return std::nullopt;
    return id.ToUtf8();
}

void BindOptional(Statement& statement, int index, const std::optional<std::string>& text) {
    if (text)
        statement.Bind(index, *text);
    else
        statement.BindNull(index);
}

StoreError InUse(const std::string& path) {
    return StoreError("Cannot open the repository " + path +
                      ": another process is using it. Wait for that process to finish, then try again.");
}

// Text of a file name inside an SQLite URI.
std::string UriPath(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A connection that only reads. With no writer at work (`quiet`: the shared
// lock is held) and no write-ahead log beside the file, the main file is the
// whole truth and is read as immutable, which leaves no -wal or -shm file
// behind; otherwise SQLite reads the log too, as any reader of a live
// database does.
std::unique_ptr<Database> OpenForReading(const std::string& path, bool quiet) {
    std::error_code error;
    if (quiet && !std::filesystem::exists(path + "-wal", error))
        return std::make_unique<Database>("file:" + UriPath(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, path);
    return std::make_unique<Database>(path, SQLITE_OPEN_READONLY);
}

// A repository row that cannot be read means a damaged file; refusing it is
// safer than running on a repository that silently lacks an object.
[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
    throw StoreError("The repository " + path + " is damaged: " + what +
                     ". It was left unchanged; restore it from a copy, or deploy into a new file.");
}

SGUID ReadId(const Statement& row, int column, const std::string& path, int64_t objectId) {
    if (row.IsNull(column))
        return SGUID();
    SGUID id;
    if (!SGUID::TryParse(SWCharString::FromUtf8(row.Text(column)), id))
        Damaged(path, SFormat("object %1 has the invalid id text \"%2\"", objectId, row.Text(column)));
    return id;
}

int64_t ReadNumber(const Statement& row, int column, int64_t lowest, int64_t highest, const char* what, const std::string& path,
                   int64_t objectId) {
    int64_t value = row.Int(column);
    if (value < lowest || value > highest)
        Damaged(path, SFormat("object %1 has the %2 %3, out of range", objectId, what, value));
    return value;
}

ConstInfoObjectPtr ReadObject(const Statement& row, const std::string& path) {
    int64_t id = row.Int(0);
    if (id <= 0 || id > std::numeric_limits<OBJECT_ID>::max())
        Damaged(path, SFormat("an object has the id %1, out of range", id));
    auto object = std::make_shared<CInfoObject>();
    object->SetId(static_cast<OBJECT_ID>(id));
    object->SetCUID(ReadId(row, 1, path, id));
    object->SetGUID(ReadId(row, 2, path, id));
    object->SetRUID(ReadId(row, 3, path, id));
    object->SetName(SWCharString::FromUtf8(row.Text(4)));
    object->SetType(static_cast<ObjectType>(ReadNumber(row, 5, 0, UINT16_MAX, "type", path, id)));
    object->SetParent(static_cast<OBJECT_ID>(ReadNumber(row, 6, 0, UINT32_MAX, "parent", path, id)));
    object->SetOwnerId(static_cast<OBJECT_ID>(ReadNumber(row, 7, 0, UINT32_MAX, "owner", path, id)));
    object->SetFlags(static_cast<uint32_t>(ReadNumber(row, 8, 0, UINT32_MAX, "flags", path, id)));
    object->SetVersion(static_cast<uint32_t>(ReadNumber(row, 9, 0, UINT32_MAX, "version", path, id)));
    object->SetLastModifyTime(SDateTime(row.Int(10)));
    object->IsSystemObject(row.Int(11) != 0);
    object->IsApplicationObject(row.Int(12) != 0);
    try {
        object->Props().LoadURLA(row.Text(13));
    } catch (const std::exception& e) {
        Damaged(path, SFormat("the properties of object %1 cannot be read (%2)", id, e.what()));
    }
    return object;
}

}  // namespace

// Prepared once per store: every transaction reuses them.
struct SqliteStore::Statements {
    explicit Statements(Database& db)
        : putObject(db, std::string("INSERT INTO objects(") + ObjectColumns +
                            ", checksum) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, " +
                            sqlite::RowSumOfParameters(sqlite::ChecksummedTableNamed("objects"), 1) +
                            ") "
                            "ON CONFLICT(id) DO UPDATE SET cuid = excluded.cuid, guid = excluded.guid, ruid = excluded.ruid, "
                            "name = excluded.name, type = excluded.type, parent = excluded.parent, owner = excluded.owner, "
                            "flags = excluded.flags, version = excluded.version, last_modified = excluded.last_modified, "
                            "system_object = excluded.system_object, application_object = excluded.application_object, "
                            "properties = excluded.properties, checksum = excluded.checksum"),
          deleteObject(db, "DELETE FROM objects WHERE id = ?"),
          deleteAcl(db, "DELETE FROM acl WHERE object = ?"),
          deleteLongRights(db, "DELETE FROM long_rights WHERE object = ?"),
          deleteRoles(db, "DELETE FROM roles WHERE object = ?"),
          putAcl(db, "INSERT OR REPLACE INTO acl(object, principal, right_id, scope, applies_to, value, checksum) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, " +
                         sqlite::RowSumOfParameters(sqlite::ChecksummedTableNamed("acl"), 1) + ")"),
          putLongRight(db, "INSERT OR REPLACE INTO long_rights(object, principal, right_id, scope, applies_to, value, checksum) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, " +
                               sqlite::RowSumOfParameters(sqlite::ChecksummedTableNamed("long_rights"), 1) + ")"),
          putRole(db, "INSERT OR IGNORE INTO roles(object, principal, role, checksum) VALUES (?1, ?2, ?3, " +
                          sqlite::RowSumOfParameters(sqlite::ChecksummedTableNamed("roles"), 1) + ")"),
          markAcl(db, FlagUpdate("flags | ?1")),
          unmarkAcl(db, FlagUpdate("flags & ~?1")),
          raiseCounter(db, "UPDATE counters SET next = ?1 WHERE name = ?2 AND next < ?1") {}

    // Sets the flags of object ?2 to `flags` (an expression of the old flags
    // and ?1) and its checksum to match.
    static std::string FlagUpdate(const std::string& flags) {
        std::string sum = sqlite::RowSumOf(sqlite::ChecksummedTableNamed("objects"));
        sum.replace(sum.find(", flags,"), 8, ", " + flags + ",");
        return "UPDATE objects SET flags = " + flags + ", checksum = " + sum + " WHERE id = ?2";
    }

    Statement putObject, deleteObject, deleteAcl, deleteLongRights, deleteRoles, putAcl, putLongRight, putRole, markAcl,
        unmarkAcl, raiseCounter;
};

// ---- opening -----------------------------------------------------------------------------

SqliteStore::SqliteStore(std::unique_ptr<sqlite::Database> db, std::string path, bool readOnly)
    : m_db(std::move(db)), m_journal(*m_db), m_path(std::move(path)), m_readOnly(readOnly) {}

SqliteStore::~SqliteStore() {
    // A start-up that never ended keeps nothing of itself (its mark stays, so
    // the next open reports it). Closing the connection would roll back too;
    // saying it here keeps the rule in sight.
    if (m_startupTransactionOpen)
        sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::shared_ptr<const void> SqliteStore::TakeContents() {
    std::lock_guard lock(m_writeMutex);
    return m_cache->TakeContents();
}

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, Access access) {
    return access == Access::ReadOnly ? OpenReadOnly(path) : OpenReadWrite(path);
}

std::unique_ptr<SqliteStore> SqliteStore::OpenReadWrite(const std::string& path) {
    const bool existed = std::filesystem::exists(path);
    auto lock = std::make_unique<FileLock>(path, FileLock::Mode::Exclusive);
    if (existed && !lock->Opened() && !std::filesystem::is_directory(path))
        throw StoreError("Cannot open the repository " + path + ": the file cannot be read. Check its permissions.");
    if (existed && lock->Opened() && !lock->Held())
        throw InUse(path);
    sqlite::FileState state = sqlite::InspectRepositoryFile(path);
    auto db = std::make_unique<Database>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!existed) {
        lock = std::make_unique<FileLock>(path, FileLock::Mode::Exclusive);
        if (!lock->Held())
            throw InUse(path);
    }
    db->Exec("PRAGMA busy_timeout = " + std::to_string(BusyTimeoutMs));
    // A start-up is one transaction that touches most pages of a large
    // repository: in SQLite's default page cache (2 MiB) it spills changed
    // pages into the log and reads them back. 16 MiB keeps most of them.
    db->Exec("PRAGMA cache_size = -16384");
    std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(db), path, false));
    store->m_lock = std::move(lock);
    if (state != sqlite::FileState::Repository)
        sqlite::CreateSchema(*store->m_db);
    store->Load();  // reads only: a damaged file is refused before anything is written
    store->Upgrade();
    store->m_db->Exec("PRAGMA journal_mode = WAL");
    // In WAL mode NORMAL loses no committed transaction when the process dies;
    // only a power failure can lose the last ones, never consistency.
    store->m_db->Exec("PRAGMA synchronous = NORMAL");
    // Writes outside a start-up are small transactions that touch the same
    // pages again and again: checkpointing every 10,000 pages instead of every
    // 1,000 copies each page back into the file far less often. (A start-up is
    // one transaction; the WAL holds all of it until it commits.) The last
    // connection's close checkpoints the WAL and removes it.
    store->m_db->Exec("PRAGMA wal_autocheckpoint = 10000");
    store->PrepareStatements();
    store->UndoUnfinishedStartup();
    return store;
}

std::unique_ptr<SqliteStore> SqliteStore::OpenReadOnly(const std::string& path) {
    // Held while the file is read: no writer can start in between.
    FileLock lock(path, FileLock::Mode::Shared);
    sqlite::FileState state = sqlite::InspectRepositoryFile(path);
    if (state == sqlite::FileState::Missing)
        throw StoreError("The repository " + path + " does not exist. Check the file name; deployhost deploy --repo " + path +
                         " creates it.");
    std::unique_ptr<Database> db;
    if (state == sqlite::FileState::Repository) {
        db = OpenForReading(path, lock.Held());
    } else {
        // A file without content is an empty repository; nothing is created in it.
        db = std::make_unique<Database>(":memory:", SQLITE_OPEN_READWRITE, path);
        sqlite::CreateSchema(*db);
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(db), path, true));
    store->Load();
    store->m_unfinishedStartup = store->m_journal.Pending();
    return store;
}

std::unique_ptr<SqliteStore> SqliteStore::OpenScratchCopy(const std::string& path) {
    FileLock lock(path, FileLock::Mode::Shared);
    sqlite::FileState state = sqlite::InspectRepositoryFile(path);
    auto copy = std::make_unique<Database>(":memory:", SQLITE_OPEN_READWRITE, "copy of " + path);
    if (state == sqlite::FileState::Repository) {
        std::unique_ptr<Database> source = OpenForReading(path, lock.Held());
        sqlite3_backup* backup = sqlite3_backup_init(copy->Handle(), "main", source->Handle(), "main");
        if (!backup)
            throw copy->Failure("copy " + path + " into memory");
        int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            throw source->Failure("copy the repository into memory");
    } else {
        sqlite::CreateSchema(*copy);
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(copy), path, false));
    store->Load();
    store->Upgrade();  // the copy only
    store->PrepareStatements();
    store->UndoUnfinishedStartup();
    return store;
}

SqliteStore::Verification SqliteStore::Verify(const std::string& path) {
    FileLock lock(path, FileLock::Mode::Shared);
    const sqlite::FileState state = sqlite::InspectRepositoryFile(path);
    if (state == sqlite::FileState::Missing)
        throw StoreError("The repository " + path + " does not exist. Check the file name.");
    Verification found;
    if (state != sqlite::FileState::Repository) {
        found.schemaVersion = sqlite::SchemaVersion;  // empty: nothing to be damaged
        found.rowsCarryChecksums = true;
        return found;
    }
    std::unique_ptr<Database> db = OpenForReading(path, lock.Held());
    Statement integrity(*db, "PRAGMA integrity_check");
    while (integrity.Step())
        if (integrity.Text(0) != "ok")
            found.integrityProblems.push_back(integrity.Text(0));
    found.schemaVersion = sqlite::StoredSchemaVersion(*db);
    found.rowsCarryChecksums = found.schemaVersion >= 2;
    if (found.rowsCarryChecksums && found.integrityProblems.empty())
        found.damagedRows = sqlite::FindDamagedRows(*db);
    return found;
}

void SqliteStore::UndoUnfinishedStartup() {
    if (!m_journal.Pending())
        return;
    m_recoveredObjects = m_journal.RollBack();
    m_interruptedStartupUndone = true;
    m_cache = std::make_unique<MemoryStore>();
    Load();
}

void SqliteStore::Upgrade() {
    sqlite::UpgradeSchema(*m_db);
    m_checksummed = true;
}

void SqliteStore::PrepareStatements() {
    m_statements = std::make_unique<Statements>(*m_db);
}

void SqliteStore::Load() {
    m_checksummed = sqlite::StoredSchemaVersion(*m_db) >= 2;
    try {
        LoadObjects();
        LoadRights();
    } catch (const StoreError& e) {
        const int code = m_db->LastErrorCode();
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            Damaged(m_path, "SQLite cannot read it (" + std::string(sqlite3_errstr(code)) + ")");
        throw;
    }
    Statement counters(*m_db, "SELECT name, next FROM counters");
    OBJECT_ID nextId = FirstFreeObjectId;
    uint32_t nextType = FirstFreeObjectType;
    std::optional<int64_t> storedId, storedType;
    while (counters.Step()) {
        int64_t next = counters.Int(1);
        if (counters.Text(0) == "objectId") storedId = next;
        if (counters.Text(0) == "objectType") storedType = next;
        if (counters.Text(0) == "objectId" && next > 0 && next <= UINT32_MAX)
            nextId = static_cast<OBJECT_ID>(next);
        else if (counters.Text(0) == "objectType" && next > 0 && next <= UINT16_MAX + 1)
            nextType = static_cast<uint32_t>(next);
    }
    // Rows that are missing are left to the statements, which change nothing then.
    m_fileCounters.reset();
    if (storedId && storedType)
        m_fileCounters = CounterFloor{*storedId, *storedType};
    m_cache->RaiseCounters(nextId, nextType);
    Statement cluster(*m_db, "SELECT name FROM cluster_servers ORDER BY position");
    std::vector<std::string> servers;
    while (cluster.Step())
        servers.push_back(cluster.Text(0));
    m_cache->SetClusterServers(servers);
}

// "SELECT <columns>, <whether the row matches its checksum> FROM <table>": the
// last column is 1 for a matching row, and for every row of a file that
// carries no checksums yet.
std::string SqliteStore::SelectChecked(const char* table, const std::string& suffix) const {
    const sqlite::ChecksummedTable& checked = sqlite::ChecksummedTableNamed(table);
    return std::string("SELECT ") + checked.columns + ", " +
           (m_checksummed ? "checksum IS " + sqlite::RowSumOf(checked) : std::string("1")) + " FROM " + table + suffix;
}

void SqliteStore::RequireMatchingChecksum(const Statement& row, int column, const char* what, int64_t object) const {
    if (row.Int(column) != 0)
        return;
    std::string cuid;
    if (const ConstInfoObjectPtr owner = m_cache->Get(static_cast<OBJECT_ID>(object)))
        cuid = " (CUID " + owner->GetCUID().ToUtf8() + ")";
    Damaged(m_path, SFormat("%1 of object %2%3 does not match its checksum: it was changed outside deployhost. deployhost "
                            "verify --repo %4 lists every damaged row",
                            what, object, cuid, m_path));
}

void SqliteStore::LoadObjects() {
    StoreWrite objects;
    Statement rows(*m_db, SelectChecked("objects", " ORDER BY id"));
    while (rows.Step()) {
        if (rows.Int(14) == 0)
            Damaged(m_path, SFormat("the row of object %1 (CUID %2) does not match its checksum: it was changed outside "
                                    "deployhost. deployhost verify --repo %3 lists every damaged row",
                                    rows.Int(0), rows.IsNull(1) ? std::string("none") : rows.Text(1), m_path));
        objects.puts.push_back(ReadObject(rows, m_path));
    }
    try {
        m_cache->Apply(objects);
    } catch (const StoreError& e) {
        Damaged(m_path, e.what());
    }
}

void SqliteStore::LoadRights() {
    StoreWrite rights;
    Statement acl(*m_db, SelectChecked("acl"));
    while (acl.Step()) {
        RequireMatchingChecksum(acl, 6, "an access-list row", acl.Int(0));
        rights.acl.push_back({static_cast<OBJECT_ID>(acl.Int(0)),
                              AclEntry{static_cast<OBJECT_ID>(acl.Int(1)), static_cast<uint32_t>(acl.Int(2)),
                                       static_cast<uint32_t>(acl.Int(3)), static_cast<ObjectType>(acl.Int(4)), acl.Int(5) != 0}});
    }
    Statement longRights(*m_db, SelectChecked("long_rights"));
    while (longRights.Step()) {
        RequireMatchingChecksum(longRights, 6, "a long-right row", longRights.Int(0));
        rights.longRights.push_back(
            {static_cast<OBJECT_ID>(longRights.Int(0)),
             LongRightEntry{static_cast<OBJECT_ID>(longRights.Int(1)), static_cast<uint32_t>(longRights.Int(2)),
                            static_cast<uint32_t>(longRights.Int(3)), static_cast<ObjectType>(longRights.Int(4)),
                            static_cast<int32_t>(longRights.Int(5))}});
    }
    Statement roles(*m_db, SelectChecked("roles"));
    while (roles.Step()) {
        RequireMatchingChecksum(roles, 3, "a role row", roles.Int(0));
        rights.roles.push_back({static_cast<OBJECT_ID>(roles.Int(0)),
                                RoleEntry{static_cast<OBJECT_ID>(roles.Int(1)), static_cast<OBJECT_ID>(roles.Int(2))}});
    }
    try {
        m_cache->Apply(rights);
    } catch (const StoreError& e) {
        Damaged(m_path, e.what());
    }
}

// ---- start-ups -----------------------------------------------------------------------------

void SqliteStore::BeginStartup() {
    std::lock_guard lock(m_writeMutex);
    m_startupRunning = !m_readOnly;
    m_startupLost.reset();
    m_refusedObjects.clear();
}

void SqliteStore::EndStartup() {
    std::lock_guard lock(m_writeMutex);
    m_startupRunning = false;
    // A start-up that wrote nothing opened no transaction and writes nothing now.
    if (!std::exchange(m_startupTransactionOpen, false)) {
        m_stateBeforeStartup.clear();
        m_clusterBeforeStartup.reset();
        if (const std::optional<std::string> lost = std::exchange(m_startupLost, std::nullopt))
            throw StoreError(SFormat("The repository %1 lost the changes of this start-up after a failed write (%2); the "
                                     "next start-up makes them again. %3",
                                     m_path, *lost, RefusedObjectsText(std::exchange(m_refusedObjects, {}))));
        return;
    }
    try {
        m_journal.ClearMark();
        m_db->Prepared("COMMIT").Run();
    } catch (const std::exception& e) {
        if (m_db->InTransaction())
            sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        ForgetStartupChanges();
        throw StoreError(SFormat("The repository %1 could not keep the changes of this start-up (%2): the file is as it "
                                 "was before the start-up, and the next start-up makes them again",
                                 m_path, e.what()));
    }
    m_stateBeforeStartup.clear();
    m_clusterBeforeStartup.reset();
}

void SqliteStore::OpenStartupTransaction() {
    m_journal.Mark();
    m_db->Prepared("BEGIN IMMEDIATE").Run();
    m_startupTransactionOpen = true;
}

void SqliteStore::RememberStateBeforeStartup(const StoreWrite& write) {
    auto remember = [&](OBJECT_ID id) {
        auto [state, added] = m_stateBeforeStartup.try_emplace(id);
        if (!added)
            return;
        state->second.object = m_cache->Get(id);
        if (!state->second.object)
            return;
        state->second.acl = m_cache->Acl(id);
        state->second.longRights = m_cache->LongRights(id);
        state->second.roles = m_cache->Roles(id);
    };
    for (OBJECT_ID id : write.deletes)
        remember(id);
    for (const auto& object : write.puts)
        remember(object->GetId());
    for (OBJECT_ID id : write.ObjectsWhoseRightsChange())
        remember(id);
}

void SqliteStore::ForgetStartupChanges() {
    m_fileCounters.reset();  // the file's counters went back to where they were
    StoreWrite undo;
    for (const auto& [id, before] : m_stateBeforeStartup) {
        if (m_cache->Contains(id))
            undo.deletes.push_back(id);
        if (!before.object)
            continue;
        undo.puts.push_back(before.object);
        for (const AclEntry& e : before.acl)
            undo.acl.emplace_back(id, e);
        for (const LongRightEntry& e : before.longRights)
            undo.longRights.emplace_back(id, e);
        for (const RoleEntry& e : before.roles)
            undo.roles.emplace_back(id, e);
    }
    m_stateBeforeStartup.clear();
    m_cache->Apply(undo);
    if (m_clusterBeforeStartup)
        m_cache->SetClusterServers(*std::exchange(m_clusterBeforeStartup, std::nullopt));
}

void SqliteStore::StartupLost(const std::string& why) {
    m_startupTransactionOpen = false;
    m_startupLost = why;
    ForgetStartupChanges();
    throw StoreError(SFormat("The repository %1 lost the changes of this start-up: its transaction ended or could not "
                             "begin after a failed write (%2). Nothing more is written until the next start-up, which "
                             "makes them again",
                             m_path, why));
}

void SqliteStore::NoteRefusedObjects(const StoreWrite& write) {
    auto note = [&](OBJECT_ID id, SGUID cuid) {
        if (cuid.IsNULL())
            if (const ConstInfoObjectPtr stored = m_cache->Get(id))
                cuid = stored->GetCUID();
        m_refusedObjects.emplace(id, cuid);
    };
    for (const auto& object : write.puts)
        note(object->GetId(), object->GetCUID());
    for (OBJECT_ID id : write.deletes)
        note(id, SGUID());
    for (OBJECT_ID id : write.ObjectsWhoseRightsChange())
        note(id, SGUID());
}

std::string SqliteStore::RefusedObjectsText(const std::map<OBJECT_ID, SGUID>& refused) {
    if (refused.empty())
        return "No write was refused after that.";
    constexpr size_t kNamed = 50;
    std::string text = "Writes refused: ";
    size_t named = 0;
    for (const auto& [id, cuid] : refused) {
        if (named == kNamed) {
            text += ", and " + std::to_string(refused.size() - kNamed) + " more";
            break;
        }
        text += (named++ ? ", object " : "object ") + std::to_string(id);
        if (!cuid.IsNULL())
            text += " (CUID " + cuid.ToUtf8() + ")";
    }
    return text + ".";
}

void SqliteStore::SetTransactionHook(std::function<void(TransactionPoint)> hook) {
    std::lock_guard lock(m_writeMutex);
    m_hook = std::move(hook);
}

// ---- writing -------------------------------------------------------------------------------

void SqliteStore::RequireWritable(const char* what) const {
    if (m_readOnly)
        throw StoreError(SFormat("Cannot %1: the repository %2 is open for reading only", what, m_path));
}

void SqliteStore::Apply(const StoreWrite& write) {
    RequireWritable("write objects");
    std::lock_guard lock(m_writeMutex);
    if (write.empty())
        return;
    // Everything the memory copy would refuse is refused before the file is touched.
    m_cache->Check(write);
    if (m_startupRunning && !m_startupLost)
        RememberStateBeforeStartup(write);
    const WritePlan plan = PlanWrite(write);
    // A hook may throw after the statements ran: then only a savepoint undoes them.
    try {
        WriteToFile(plan.statements == 1 && !m_hook, [&] {
            WriteInTransaction(write, plan);
            if (m_hook)
                m_hook(TransactionPoint::BeforeCommit);
        });
    } catch (...) {
        if (m_startupLost)
            NoteRefusedObjects(write);
        throw;
    }
    if (m_fileCounters) {
        m_fileCounters->nextId = std::max(m_fileCounters->nextId, plan.counters.nextId);
        m_fileCounters->nextType = std::max(m_fileCounters->nextType, plan.counters.nextType);
    }
    // The file has it: the memory copy follows, and cannot refuse what it checked.
    m_cache->Apply(write);
    if (m_hook)
        m_hook(TransactionPoint::AfterCommit);
}

void SqliteStore::WriteToFile(bool oneStatement, const std::function<void()>& write) {
    if (!m_startupRunning) {
        sqlite::Transaction transaction(*m_db);
        write();
        transaction.Commit();
        return;
    }
    if (m_startupLost)
        throw StoreError(SFormat("Cannot write to the repository %1: this start-up's changes were lost after a failed "
                                 "write (%2); the next start-up makes them again",
                                 m_path, *m_startupLost));
    if (!m_startupTransactionOpen) {
        // The start-up's first write marks the file and opens its transaction: a
        // file that refuses that (read-only, a full disk) loses the start-up
        // like any later write that ends the transaction, so that its end
        // reports it instead of calling a start-up that saved nothing a success.
        try {
            OpenStartupTransaction();
        } catch (const std::exception& e) {
            if (m_db->InTransaction())
                sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            StartupLost(e.what());
        }
    }
    try {
        if (oneStatement) {
            write();
        } else {
            sqlite::Savepoint savepoint(*m_db);
            write();
            savepoint.Release();
        }
    } catch (const StoreError& e) {
        // Some failures (a full disk, an I/O error) make SQLite end the whole
        // transaction, not only this write. Those that leave it open lose the
        // start-up all the same: a start-up that could not write what it meant
        // to is a failed one, made again whole by the next, not a success with
        // holes in it.
        if (!m_db->InTransaction() || e.FileFailed()) {
            if (m_db->InTransaction())
                sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            StartupLost(e.what());
        }
        throw;
    } catch (const std::exception& e) {
        if (!m_db->InTransaction())
            StartupLost(e.what());
        throw;
    }
}

SqliteStore::WritePlan SqliteStore::PlanWrite(const StoreWrite& write) const {
    WritePlan plan;
    plan.receivingRights = write.ObjectsReceivingRights();
    std::set<OBJECT_ID> stored;
    for (const auto& object : write.puts)
        stored.insert(object->GetId());
    const std::set<OBJECT_ID> cleared(write.clearedRights.begin(), write.clearedRights.end());
    for (OBJECT_ID id : plan.receivingRights)
        if (cleared.count(id) || NeedsAclMark(id, stored))
            plan.aclMarks.push_back(id);
    // The counters stay above every id and type that reached the file; most
    // writes store objects they are above already (an object written again).
    plan.counters = CountersNeededBy(write);
    plan.raiseNextId = plan.counters.nextId && (!m_fileCounters || plan.counters.nextId > m_fileCounters->nextId);
    plan.raiseNextType =
        plan.counters.nextType && (!m_fileCounters || plan.counters.nextType > m_fileCounters->nextType);
    plan.statements = 4 * write.deletes.size() + 4 * write.clearedRights.size() + write.puts.size() + write.acl.size() + write.longRights.size() +
                      write.roles.size() + plan.aclMarks.size() + plan.raiseNextId + plan.raiseNextType;
    return plan;
}

// An object stored by the same write has the mark in its row already, and one
// whose memory copy has it has it in the file (both get every write).
bool SqliteStore::NeedsAclMark(OBJECT_ID id, const std::set<OBJECT_ID>& stored) const {
    if (stored.count(id))
        return false;
    const ConstInfoObjectPtr object = m_cache->Get(id);
    return !object || !(object->GetFlags() & ObjectFlags::HasAcl);
}

// The same order and rules as MemoryStore::Apply, so the file and the memory
// copy end with the same content (the access-list flag included).
void SqliteStore::WriteInTransaction(const StoreWrite& write, const WritePlan& plan) {
    Statements& s = *m_statements;
    std::set<OBJECT_ID> deleted(write.deletes.begin(), write.deletes.end());
    for (OBJECT_ID id : write.deletes) {
        for (Statement* statement : {&s.deleteObject, &s.deleteAcl, &s.deleteLongRights, &s.deleteRoles})
            statement->Bind(1, int64_t{id}).Run();
    }
    std::set<OBJECT_ID> cleared;
    for (OBJECT_ID id : write.clearedRights) {
        for (Statement* statement : {&s.deleteAcl, &s.deleteLongRights, &s.deleteRoles})
            statement->Bind(1, int64_t{id}).Run();
        s.unmarkAcl.Bind(1, int64_t{ObjectFlags::HasAcl}).Bind(2, int64_t{id}).Run();
        cleared.insert(id);
    }
    for (const auto& object : write.puts) {
        OBJECT_ID id = object->GetId();
        const bool keepsStoredRights = m_cache->HasRights(id) && !deleted.count(id) && !cleared.count(id);
        WriteObject(*object, keepsStoredRights || plan.receivingRights.count(id));
    }
    for (const auto& [id, e] : write.acl)
        s.putAcl.Bind(1, int64_t{id}).Bind(2, int64_t{e.principal}).Bind(3, int64_t{e.right}).Bind(4, int64_t{e.scope})
            .Bind(5, int64_t{e.appliesTo}).Bind(6, int64_t{e.value}).Run();
    for (const auto& [id, e] : write.longRights)
        s.putLongRight.Bind(1, int64_t{id}).Bind(2, int64_t{e.principal}).Bind(3, int64_t{e.right}).Bind(4, int64_t{e.scope})
            .Bind(5, int64_t{e.appliesTo}).Bind(6, int64_t{e.value}).Run();
    for (const auto& [id, e] : write.roles)
        s.putRole.Bind(1, int64_t{id}).Bind(2, int64_t{e.principal}).Bind(3, int64_t{e.role}).Run();
    for (OBJECT_ID id : plan.aclMarks)
        s.markAcl.Bind(1, int64_t{ObjectFlags::HasAcl}).Bind(2, int64_t{id}).Run();
    if (plan.raiseNextId)
        s.raiseCounter.Bind(1, plan.counters.nextId).Bind(2, std::string("objectId")).Run();
    if (plan.raiseNextType)
        s.raiseCounter.Bind(1, plan.counters.nextType).Bind(2, std::string("objectType")).Run();
}

void SqliteStore::WriteObject(const CInfoObject& object, bool keepsRights) {
    Statement& put = m_statements->putObject;
    uint32_t flags = object.GetFlags() | (keepsRights ? ObjectFlags::HasAcl : 0u);
    put.Bind(1, int64_t{object.GetId()});
    BindOptional(put, 2, IdText(object.GetCUID()));
    BindOptional(put, 3, IdText(object.GetGUID()));
    BindOptional(put, 4, IdText(object.GetRUID()));
    put.Bind(5, object.GetName().ToUtf8())
        .Bind(6, int64_t{object.GetType()})
        .Bind(7, int64_t{object.GetParent()})
        .Bind(8, int64_t{object.GetOwnerId()})
        .Bind(9, int64_t{flags})
        .Bind(10, int64_t{object.GetVersion()})
        .Bind(11, object.GetLastModifyTime().Milliseconds())
        .Bind(12, int64_t{object.IsSystemObject()})
        .Bind(13, int64_t{object.IsApplicationObject()});
    try {
        put.Bind(14, object.Props().MakeURLA());
    } catch (const std::exception& e) {
        put.Reset();
        throw StoreError(SFormat("Cannot store object %1 (%2): its properties have no text form (%3)", object.GetId(),
                                 object.GetName(), e.what()));
    }
    put.Run();
}

SqliteStore::CounterFloor SqliteStore::CountersNeededBy(const StoreWrite& write) {
    CounterFloor needed;
    for (const auto& object : write.puts) {
        if (object->GetId() != UINT32_MAX)
            needed.nextId = std::max<int64_t>(needed.nextId, int64_t{object->GetId()} + 1);
        if (RaisesTypeCounter(*object))
            needed.nextType = std::max<int64_t>(needed.nextType, int64_t{object->GetType()} + 1);
    }
    return needed;
}

void SqliteStore::SetClusterServers(const std::vector<std::string>& servers) {
    RequireWritable("write the servers of the cluster");
    std::lock_guard lock(m_writeMutex);
    if (m_cache->ClusterServers() == servers)
        return;  // unchanged: nothing is written
    if (m_startupRunning && !m_startupLost && !m_clusterBeforeStartup)
        m_clusterBeforeStartup = m_cache->ClusterServers();
    WriteToFile(false, [&] {
        m_db->Exec("DELETE FROM cluster_servers");
        Statement& insert = m_db->Prepared("INSERT INTO cluster_servers(position, name) VALUES (?, ?)");
        for (size_t i = 0; i < servers.size(); ++i)
            insert.Bind(1, static_cast<int64_t>(i)).Bind(2, servers[i]).Run();
    });
    m_cache->SetClusterServers(servers);
}

}  // namespace host
