// The repository store kept in an SQLite file (deployhost --repo FILE).
//
// Everything is read into memory when the file is opened (a repository is
// small) and kept there as immutable snapshots in a MemoryStore, so reads cost
// what they cost in a dry run. Writes go through to the file, checked against
// the memory copy first and applied to it only after the file has them, so the
// two never disagree. Counters and the servers of the cluster live in the file
// too.
//
// Transactions: outside a start-up every Apply is one transaction. A start-up
// (BeginStartup ... EndStartup) is one transaction as a whole, each Apply a
// savepoint inside it: a write that fails is undone alone and costs only
// itself, and a start-up cut short (the process killed, the machine down)
// leaves nothing of itself in the file (sqlitejournal.h). Readers of the file
// see the repository as it was before a running start-up until it ends.
//
// Object ids and type numbers: the file keeps, as its counters, the first id
// and type above everything that was ever stored. Numbers handed out but never
// stored (an index object, a start-up cut short) may be handed out again by a
// later process; within one process they never are. This keeps the ids of a
// start-up that is run again after an interruption equal to those of a
// start-up that was never interrupted.
//
// A writable store holds an exclusive lock on the file for its whole life
// (filelock.h): a second process that opens the same file for writing is
// refused ("another process is using it") rather than working from a memory
// copy that goes stale. Readers (dump, check) may read while it writes.
#pragma once

#include "filelock.h"
#include "memorystore.h"
#include "sqlitechecksum.h"
#include "sqlitedb.h"
#include "sqlitejournal.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace host {

class SqliteStore : public ObjectStore {
public:
    enum class Access {
        ReadWrite,  // the file is created when missing
        ReadOnly,   // the file must exist; nothing is ever written (Apply throws)
    };
    // Points at which a transaction can be observed (the test hook of deployhost).
    enum class TransactionPoint { BeforeCommit, AfterCommit };

    // Opens the repository file; throws StoreError naming the file when it is
    // not a repository, has another schema version, is in use, or is damaged.
    // A writable store whose file holds an unfinished start-up undoes it first.
    static std::unique_ptr<SqliteStore> Open(const std::string& path, Access access);
    // What a check of a repository file found: SQLite's own integrity check,
    // then every row that does not match its checksum.
    struct Verification {
        int schemaVersion = 0;
        bool rowsCarryChecksums = false;  // false for files of schema version 1
        std::vector<std::string> integrityProblems;
        std::vector<sqlite::DamagedRow> damagedRows;
        bool Damaged() const { return !integrityProblems.empty() || !damagedRows.empty(); }
    };
    // Reads the whole file without changing it; throws StoreError for a file
    // that is no repository of a version this store reads.
    static Verification Verify(const std::string& path);

    // A copy of the file in memory (an empty repository when the file does not
    // exist): reads as the file, and everything written stays in the copy. The
    // file is only read. An unfinished start-up is undone in the copy.
    static std::unique_ptr<SqliteStore> OpenScratchCopy(const std::string& path);

    ~SqliteStore() override;

    const std::string& Path() const { return m_path; }
    // True when the file held an unfinished start-up, which was undone at open.
    bool InterruptedStartupUndone() const { return m_interruptedStartupUndone; }
    // How many objects that undo put back from the undo journal of a file
    // written by an earlier version (0 when nothing of the start-up had been kept).
    size_t RecoveredObjects() const { return m_recoveredObjects; }
    // True for a read-only store whose file holds an unfinished start-up.
    bool UnfinishedStartup() const { return m_unfinishedStartup; }

    // A start-up begins: its first write opens the transaction that holds all of it.
    void BeginStartup();
    // The start-up ended, successfully or not: its changes are committed. Throws
    // StoreError naming the file when they cannot be, or were lost before; the
    // file and the memory copy are then as they were before the start-up.
    void EndStartup();

    // Called inside every Apply before its changes are committed (or, in a
    // start-up, before its savepoint is released) and after (tests use it to
    // stop the process at a chosen point).
    void SetTransactionHook(std::function<void(TransactionPoint)> hook);
    // The store's own connection (tests use it to make the file fail a write).
    sqlite::Database& Connection() { return *m_db; }

    // ---- ObjectStore -------------------------------------------------------------------
    ConstInfoObjectPtr Get(OBJECT_ID id) const override { return m_cache->Get(id); }
    bool Contains(OBJECT_ID id) const override { return m_cache->Contains(id); }
    std::vector<OBJECT_ID> AllIds() const override { return m_cache->AllIds(); }
    std::vector<ConstInfoObjectPtr> AllObjects() const override { return m_cache->AllObjects(); }
    std::vector<OBJECT_ID> ChildrenOf(OBJECT_ID parent) const override { return m_cache->ChildrenOf(parent); }
    std::optional<OBJECT_ID> FindByCuid(const SGUID& cuid) const override { return m_cache->FindByCuid(cuid); }
    std::vector<OBJECT_ID> FindByName(const SWCharString& name) const override { return m_cache->FindByName(name); }
    std::vector<OBJECT_ID> FindByType(ObjectType type) const override { return m_cache->FindByType(type); }
    std::vector<ObjectType> PluginTypes() const override { return m_cache->PluginTypes(); }
    std::vector<OBJECT_ID> PluginObjectIds() const override { return m_cache->PluginObjectIds(); }
    size_t Size() const override { return m_cache->Size(); }
    std::vector<AclEntry> Acl(OBJECT_ID id) const override { return m_cache->Acl(id); }
    std::vector<LongRightEntry> LongRights(OBJECT_ID id) const override { return m_cache->LongRights(id); }
    std::vector<RoleEntry> Roles(OBJECT_ID id) const override { return m_cache->Roles(id); }
    bool HasRights(OBJECT_ID id) const override { return m_cache->HasRights(id); }
    std::vector<std::string> ClusterServers() const override { return m_cache->ClusterServers(); }
    // The memory copy's contents; the file is untouched and closes as usual.
    std::shared_ptr<const void> TakeContents() override;

    void Apply(const StoreWrite& write) override;
    void SetClusterServers(const std::vector<std::string>& servers) override;
    OBJECT_ID AllocateObjectId() override { return m_cache->AllocateObjectId(); }
    ObjectType AllocateObjectType() override { return m_cache->AllocateObjectType(); }

private:
    struct Statements;

    SqliteStore(std::unique_ptr<sqlite::Database> db, std::string path, bool readOnly);
    static std::unique_ptr<SqliteStore> OpenReadWrite(const std::string& path);
    static std::unique_ptr<SqliteStore> OpenReadOnly(const std::string& path);
    void PrepareStatements();
    // Undoes what a start-up that did not end left, then reads the file again.
    void UndoUnfinishedStartup();
    void Load();
    void LoadObjects();
    void LoadRights();
    // Runs `write` (statements only) as one write of the file: a transaction of
    // its own, or a savepoint in the start-up's transaction. `oneStatement`: the
    // write runs a single statement, which SQLite undoes by itself when it
    // fails, so it needs no savepoint.
    void WriteToFile(bool oneStatement, const std::function<void()>& write);
    void OpenStartupTransaction();
    // What the memory copy held of the objects `write` touches, before the
    // start-up first changed them.
    void RememberStateBeforeStartup(const StoreWrite& write);
    // The start-up's transaction is gone (SQLite ended it after a failure, or
    // its commit failed): the memory copy goes back to what the file holds.
    void ForgetStartupChanges();
    [[noreturn]] void StartupLost(const std::string& why);
    void NoteRefusedObjects(const StoreWrite& write);
    // Brings the file to the schema this store writes (checksums added).
    void Upgrade();
    std::string SelectChecked(const char* table, const std::string& suffix = "") const;
    void RequireMatchingChecksum(const sqlite::Statement& row, int column, const char* what, int64_t object) const;
    // "Writes refused: object 2000 (CUID ...), ..." for the end of a lost start-up.
    static std::string RefusedObjectsText(const std::map<OBJECT_ID, SGUID>& refused);
    // The counters a write raises: the next object id above every object it
    // stores and the next type above every plugin object it stores (0: none).
    struct CounterFloor {
        int64_t nextId = 0;
        int64_t nextType = 0;
    };
    static CounterFloor CountersNeededBy(const StoreWrite& write);
    // What a write runs besides its deletions and rows: the objects whose rows
    // need the access-list mark, and the counters it raises.
    struct WritePlan {
        std::set<OBJECT_ID> receivingRights;
        std::vector<OBJECT_ID> aclMarks;
        CounterFloor counters;  // what the write's objects need
        bool raiseNextId = false;
        bool raiseNextType = false;
        size_t statements = 0;
    };
    WritePlan PlanWrite(const StoreWrite& write) const;
    void WriteInTransaction(const StoreWrite& write, const WritePlan& plan);
    void WriteObject(const CInfoObject& object, bool keepsRights);
    bool NeedsAclMark(OBJECT_ID id, const std::set<OBJECT_ID>& stored) const;
    void RequireWritable(const char* what) const;

    std::unique_ptr<FileLock> m_lock;  // released after the database is closed
    std::unique_ptr<sqlite::Database> m_db;
    std::unique_ptr<Statements> m_statements;
    sqlite::StartupJournal m_journal;
    std::string m_path;
    bool m_readOnly = false;
    bool m_checksummed = false;  // the file's rows carry checksums (schema version 2 and up)
    bool m_interruptedStartupUndone = false;
    size_t m_recoveredObjects = 0;
    bool m_unfinishedStartup = false;
    bool m_startupRunning = false;
    bool m_startupTransactionOpen = false;
    // Set when the running start-up's transaction was lost: why.
    std::optional<std::string> m_startupLost;
    // The objects whose writes the lost start-up refused, named by its end.
    std::map<OBJECT_ID, SGUID> m_refusedObjects;
    struct StateBeforeStartup {
        ConstInfoObjectPtr object;  // null: the object did not exist
        std::vector<AclEntry> acl;
        std::vector<LongRightEntry> longRights;
        std::vector<RoleEntry> roles;
    };
    std::unordered_map<OBJECT_ID, StateBeforeStartup> m_stateBeforeStartup;
    std::optional<std::vector<std::string>> m_clusterBeforeStartup;
    std::function<void(TransactionPoint)> m_hook;
    // The counters the file holds (its open transaction included), when known:
    // a write whose objects stay below them leaves the counters table alone.
    std::optional<CounterFloor> m_fileCounters;

    std::unique_ptr<MemoryStore> m_cache = std::make_unique<MemoryStore>();
    std::mutex m_writeMutex;  // one writer at a time: check, file, memory copy
};

}  // namespace host
