// The host's object subsystem: the repository as the deployment module sees it.
//
// Every write runs the registered filters on a private copy of the object (a
// filter's exception aborts that object's commit and passes on), stamps the
// copy (version + 1, last-modify time, missing CUID/GUID/RUID created), stores
// it as an immutable snapshot and then tells the registered callbacks. The
// caller's object is never changed by a commit.
#pragma once

#include "commitbrackets.h"
#include "objectstore.h"
#include "subsystem.h"

#include <mutex>
#include <set>
#include <vector>

namespace host {

// What the object subsystem wrote since the last reset: distinct object ids.
struct WriteLog {
    std::set<OBJECT_ID> created;         // ids that were not in the store before their commit
    std::set<OBJECT_ID> updated;         // ids that were in the store before their commit
    std::set<OBJECT_ID> deleted;
    std::set<OBJECT_ID> pluginsCreated;  // subsets of created / updated with flag bit 7
    std::set<OBJECT_ID> pluginsUpdated;
    // The last snapshot stored of every object written (also of those deleted since).
    std::map<OBJECT_ID, ConstInfoObjectPtr> lastWritten;
};

class ObjectSubsystem : public IObjectSubsystem {
public:
    // One object of a batch that could not be stored.
    struct BatchFailure {
        OBJECT_ID id;
        ISubsystem::Error error;
    };

    ObjectSubsystem(ObjectStore& store, CommitBrackets& brackets);

    void RegisterFilter(Filter* filter, int options) override;
    void UnregisterFilter(Filter* filter, int options) override;
    void RegisterCallback(Callback* callback, int options) override;
    void UnregisterCallback(Callback* callback, int options) override;

    ConstInfoObjectPtr GetObject(OBJECT_ID id, int a = 1, int b = 1, int c = 0, int d = 0) override;
    InfoObjectPtr& GetWritableCopy(InfoObjectPtr& out, const ConstInfoObjectPtr& object, int options = 0) override;
    ConstInfoObjectPtr& Commit(ConstInfoObjectPtr& out, const InfoObjectPtr& object) override;
    bool CommitBatch(const std::vector<InfoObjectPtr>& objects, std::vector<CommitFailure>& failures) override;
    ConstInfoObjectPtr& Rollback(ConstInfoObjectPtr& out, const InfoObjectPtr& writable) override;

    OBJECT_ID NewObjectId() override;
    ObjectType NewObjectType() override;

    std::map<SGUID, OBJECT_ID> TranslateCUIDs(const std::set<SGUID>& cuids) override;
    std::vector<OBJECT_ID> QueryIds(const QueryArgs& args) override;
    std::vector<ConstInfoObjectPtr> QueryObjects(const QueryArgs& args) override;

    std::set<OBJECT_ID> CollectDescendants(OBJECT_ID id) override;
    bool DeleteObjects(const std::set<OBJECT_ID>& ids, std::string& errorInfo) override;

    void RegisterRootFolders(const std::set<OBJECT_ID>& ids) override;
    std::string ErrorText(const ISubsystem::Error& error) override;

    void BeginBatchBracket() override;
    void EndBatchBracket() override;

    // ---- host side ----------------------------------------------------------------
    // Commits the objects that pass their filters in one transaction; the info
    // store's batch commit shares this. Returns the stored snapshots.
    std::vector<ConstInfoObjectPtr> CommitMany(const std::vector<InfoObjectPtr>& objects, std::vector<BatchFailure>& failures);

    std::set<OBJECT_ID> RootFolders() const;
    size_t FilterCount() const;
    size_t CallbackCount() const;
    // Forgets every filter and callback (after their owner is gone); returns how many there were.
    size_t DropHooks();
    WriteLog Log() const;
    // Runs `read` on the write log in place, under the log's lock, and returns
    // what it returns: no copy of a log that holds every object written.
    // `read` must not call back into this subsystem.
    template <typename Read>
    auto ReadLog(Read read) const {
        std::lock_guard lock(m_stateMutex);
        return read(static_cast<const WriteLog&>(m_log));
    }
    void ResetLog();

private:
    InfoObjectPtr PrepareForStore(const InfoObjectPtr& object);
    void CheckCuidIsFree(const CInfoObject& candidate, const CInfoObject* stored);
    void RunFilters(InfoObjectPtr& candidate);
    void StoreAndNotify(const std::vector<InfoObjectPtr>& prepared, std::vector<ConstInfoObjectPtr>& stored);
    void Notify(const std::vector<ConstInfoObjectPtr>& stored, const std::set<OBJECT_ID>& created);
    void Record(const std::vector<ConstInfoObjectPtr>& stored, const std::set<OBJECT_ID>& created);

    ObjectStore& m_store;
    CommitBrackets& m_brackets;

    mutable std::mutex m_hooksMutex;
    std::vector<Filter*> m_filters;
    std::vector<Callback*> m_callbacks;

    mutable std::mutex m_stateMutex;
    std::set<OBJECT_ID> m_rootFolders;
    WriteLog m_log;
};

}  // namespace host
