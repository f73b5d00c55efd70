// The repository store kept in an SQLite file (deployhost --repo FILE).
//
// Everything is read into memory when the file is opened (a repository is
// small) and kept there as immutable snapshots in a MemoryStore, so reads cost
// what they cost in a dry run. Writes go through to the file: every Apply is
// one transaction, checked against the memory copy first and applied to it
// only after the file has committed, so the two never disagree. Counters and
// the servers of the cluster live in the file too.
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
// copy that goes stale. Readers (dump, check) may read while it writes; they
// see the last committed transaction.
#pragma once

#include "filelock.h"
#include "memorystore.h"
#include "sqlitedb.h"
#include "sqlitejournal.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
    // A copy of the file in memory (an empty repository when the file does not
    // exist): reads as the file, and everything written stays in the copy. The
    // file is only read. An unfinished start-up is undone in the copy.
    static std::unique_ptr<SqliteStore> OpenScratchCopy(const std::string& path);

    ~SqliteStore() override;

    const std::string& Path() const { return m_path; }
    // How many objects the undo of an unfinished start-up restored at open (0: none was pending).
    size_t RecoveredObjects() const { return m_recoveredObjects; }
    // True for a read-only store whose file holds an unfinished start-up.
    bool UnfinishedStartup() const { return m_unfinishedStartup; }

    // A start-up begins: from the first write on, the journal keeps what it changes.
    void BeginStartup();
    // The start-up ended, successfully or not: its changes stay, the journal is cleared.
    void EndStartup();

    // Called inside every Apply transaction before COMMIT and after it (tests use
    // it to stop the process at a chosen point).
    void SetTransactionHook(std::function<void(TransactionPoint)> hook);

    // ---- ObjectStore -------------------------------------------------------------------
    ConstInfoObjectPtr Get(OBJECT_ID id) const override { return m_cache->Get(id); }
    bool Contains(OBJECT_ID id) const override { return m_cache->Contains(id); }
    std::vector<OBJECT_ID> AllIds() const override { return m_cache->AllIds(); }
    std::vector<OBJECT_ID> ChildrenOf(OBJECT_ID parent) const override { return m_cache->ChildrenOf(parent); }
    std::optional<OBJECT_ID> FindByCuid(const SGUID& cuid) const override { return m_cache->FindByCuid(cuid); }
    std::vector<OBJECT_ID> FindByName(const SWCharString& name) const override { return m_cache->FindByName(name); }
    std::vector<OBJECT_ID> FindByType(ObjectType type) const override { return m_cache->FindByType(type); }
    std::vector<ObjectType> PluginTypes() const override { return m_cache->PluginTypes(); }
    size_t Size() const override { return m_cache->Size(); }
    std::vector<AclEntry> Acl(OBJECT_ID id) const override { return m_cache->Acl(id); }
    std::vector<LongRightEntry> LongRights(OBJECT_ID id) const override { return m_cache->LongRights(id); }
    std::vector<RoleEntry> Roles(OBJECT_ID id) const override { return m_cache->Roles(id); }
    bool HasRights(OBJECT_ID id) const override { return m_cache->HasRights(id); }
    std::vector<std::string> ClusterServers() const override { return m_cache->ClusterServers(); }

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
    // Rolls back the journal of a start-up that did not end, then reads the file again.
    void UndoUnfinishedStartup();
    void Load();
    void LoadObjects();
    void LoadRights();
    void WriteInTransaction(const StoreWrite& write);
    void WriteObject(const CInfoObject& object, bool keepsRights);
    void RaiseStoredCounters(const StoreWrite& write);
    void RequireWritable(const char* what) const;

    std::unique_ptr<FileLock> m_lock;  // released after the database is closed
    std::unique_ptr<sqlite::Database> m_db;
    std::unique_ptr<Statements> m_statements;
    sqlite::StartupJournal m_journal;
    std::string m_path;
    bool m_readOnly = false;
    size_t m_recoveredObjects = 0;
    bool m_unfinishedStartup = false;
    bool m_startupRunning = false;
    bool m_journalOpen = false;
    std::function<void(TransactionPoint)> m_hook;

    std::unique_ptr<MemoryStore> m_cache = std::make_unique<MemoryStore>();
    std::mutex m_writeMutex;  // one writer at a time: check, file, memory copy
};

}  // namespace host
