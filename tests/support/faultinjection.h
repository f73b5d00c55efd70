// Fault injection: decorators of the host's object subsystem and info store that
// make chosen calls fail (an empty answer, a refused batch) or throw
// ISubsystem::Error, and a subsystem manager that hands them out in place of the
// real ones. Every call of the decorated operations is journaled with the objects
// it concerned, so that a test can first count the calls of a clean run and then
// strike exactly one of them.
#pragma once

#include "InfoStoreSubsystem.h"
#include "subsystem.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace faultinjection {

enum class Operation { Commit, GetWritableCopy, TranslateCUIDs, CommitBatch, InfoStoreCommitBatch };
constexpr size_t kOperationCount = 5;
const char* OperationName(Operation operation);

// Fail: the call answers as a host that could not do it does (no stored object,
// no writable copy, no CUID known, the batch's objects refused). Throw: the call
// raises ISubsystem::Error (kInjectedErrorNumber) and does nothing.
enum class Effect { Fail, Throw };
const char* EffectName(Effect effect);

// The injected error names no object on purpose: a report of the failure must
// name the object itself.
constexpr int32_t kInjectedErrorNumber = 47999;
constexpr const char* kInjectedErrorText = "Injected host failure";

// An object a call concerned. For TranslateCUIDs an object that does not exist
// yet is known by its CUID only.
struct ObjectRef {
    OBJECT_ID id = 0;
    SGUID cuid;
    SWCharString name;
};

// Which calls a fault strikes: calls of `operation` that match every selector given.
struct FaultRule {
    Operation operation = Operation::Commit;
    Effect effect = Effect::Fail;
    int callNumber = 0;        // the n-th call of the operation (1-based); 0: any
    OBJECT_ID objectId = 0;    // 0: any object
    std::string nameContains;  // empty: any name
    SGUID cuid;                // null: any CUID
    int limit = 1;             // calls struck at most; 0: no limit

    bool SelectsObjects() const { return objectId != 0 || !nameContains.empty() || !cuid.IsNULL(); }
    bool Concerns(const ObjectRef& object) const;
};

// A position in the reports a test captures, taken when a call starts.
struct ReportMark {
    size_t asserts = 0;
    size_t traces = 0;
    size_t events = 0;
};
using ReportClock = std::function<ReportMark()>;

// One journaled call.
struct CallRecord {
    Operation operation = Operation::Commit;
    int callNumber = 0;  // per operation, 1-based
    std::vector<ObjectRef> objects;
    ReportMark mark;
    std::optional<Effect> struck;  // the fault that struck this call, if any
    bool succeeded = false;        // for Commit: an object was stored
};

// The rules and the journal shared by the decorators of one manager.
class FaultPlan {
public:
    void Add(const FaultRule& rule);
    void ClearRules();
    void ClearJournal();
    void SetReportClock(ReportClock clock);

    std::vector<CallRecord> Journal() const;
    std::vector<CallRecord> StruckCalls() const;
    int CallCount(Operation operation) const;

    // Journals a call and decides whether a fault strikes it; `struckObjects`
    // receives, per object, whether the fault concerns it (all of them when the
    // rule selects no objects). Returns the index of the journal entry.
    size_t BeginCall(Operation operation, std::vector<ObjectRef> objects, std::optional<Effect>& effect,
                     std::vector<bool>* struckObjects = nullptr);
    void MarkSucceeded(size_t entry);

private:
    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
    std::vector<int> m_strikes;  // per rule
    std::vector<CallRecord> m_journal;
    std::vector<int> m_callCounts = std::vector<int>(kOperationCount, 0);
    ReportClock m_clock;
};

// The object subsystem with faults injected into Commit, GetWritableCopy,
// TranslateCUIDs and CommitBatch; every other operation goes to the real one.
class FaultInjectingObjectSubsystem : public IObjectSubsystem {
public:
    FaultInjectingObjectSubsystem(IObjectSubsystem& inner, FaultPlan& plan) : m_inner(inner), m_plan(plan) {}

    ConstInfoObjectPtr GetObject(OBJECT_ID id, int a, int b, int c, int d) override { return m_inner.GetObject(id, a, b, c, d); }
    InfoObjectPtr& GetWritableCopy(InfoObjectPtr& out, const ConstInfoObjectPtr& object, int options) override;
    ConstInfoObjectPtr& Commit(ConstInfoObjectPtr& out, const InfoObjectPtr& object) override;
    bool CommitBatch(const std::vector<InfoObjectPtr>& objects, std::vector<CommitFailure>& failures) override;
    std::map<SGUID, OBJECT_ID> TranslateCUIDs(const std::set<SGUID>& cuids) override;

    void RegisterFilter(Filter* filter, int options) override { m_inner.RegisterFilter(filter, options); }
    void UnregisterFilter(Filter* filter, int options) override { m_inner.UnregisterFilter(filter, options); }
    void RegisterCallback(Callback* callback, int options) override { m_inner.RegisterCallback(callback, options); }
    void UnregisterCallback(Callback* callback, int options) override { m_inner.UnregisterCallback(callback, options); }
    ConstInfoObjectPtr& Rollback(ConstInfoObjectPtr& out, const InfoObjectPtr& writable) override { return m_inner.Rollback(out, writable); }
    OBJECT_ID NewObjectId() override { return m_inner.NewObjectId(); }
    ObjectType NewObjectType() override { return m_inner.NewObjectType(); }
    std::vector<OBJECT_ID> QueryIds(const QueryArgs& args) override { return m_inner.QueryIds(args); }
    std::vector<ConstInfoObjectPtr> QueryObjects(const QueryArgs& args) override { return m_inner.QueryObjects(args); }
    std::set<OBJECT_ID> CollectDescendants(OBJECT_ID id) override { return m_inner.CollectDescendants(id); }
    bool DeleteObjects(const std::set<OBJECT_ID>& ids, std::string& errorInfo) override { return m_inner.DeleteObjects(ids, errorInfo); }
    void RegisterRootFolders(const std::set<OBJECT_ID>& ids) override { m_inner.RegisterRootFolders(ids); }
    std::string ErrorText(const ISubsystem::Error& error) override { return m_inner.ErrorText(error); }
    void BeginBatchBracket() override { m_inner.BeginBatchBracket(); }
    void EndBatchBracket() override { m_inner.EndBatchBracket(); }

private:
    IObjectSubsystem& m_inner;
    FaultPlan& m_plan;
};

// The info store with faults injected into its batch commit.
class FaultInjectingInfoStore : public IInfoStoreSubsystem {
public:
    FaultInjectingInfoStore(IInfoStoreSubsystem& inner, FaultPlan& plan) : m_inner(inner), m_plan(plan) {}

    void OpenCommitBracket() override { m_inner.OpenCommitBracket(); }
    void CloseCommitBracket() override { m_inner.CloseCommitBracket(); }
    bool CommitBatch(const std::vector<InfoObjectPtr>& objects, int32_t option, std::vector<CommitError>& failures) override;

private:
    IInfoStoreSubsystem& m_inner;
    FaultPlan& m_plan;
};

// A subsystem manager that hands out the fault-injecting decorators and forwards
// every other subsystem to `inner` (a subsystem that `inner` lacks stays absent).
class FaultInjectingManager : public ISubsystemManager {
public:
    explicit FaultInjectingManager(ISubsystemManager& inner);

    FaultPlan& Plan() { return m_plan; }
    SWCharString GetServerName() override { return m_inner.GetServerName(); }

protected:
    IObjectSubsystem* FindObjSys() override;
    ISecuritySubsystem* FindSecuritySys() override;
    IPluginSubsystem* FindPluginSys() override;
    ITypeSubsystem* FindTypeSys() override;
    IInfoStoreSubsystem* FindInfoStoreSys() override;
    ICluster* FindCluster() override;

private:
    ISubsystemManager& m_inner;
    FaultPlan m_plan;
    std::optional<FaultInjectingObjectSubsystem> m_objects;
    std::optional<FaultInjectingInfoStore> m_infoStore;
};

}  // namespace faultinjection
