/*
 * Each decorated call first goes to FaultPlan::BeginCall, which, under one mutex, journals the
 * call and the objects it concerns and picks the first rule in order of adding that matches and
 * has strikes left. The decorator then throws, answers empty, or drops the struck objects from a
 * batch and passes the rest to the real subsystem. Commit marks its journal entry as succeeded
 * afterwards, and only when the real commit returned an object. The manager wraps the object and
 * info-store subsystems once, at construction, and looks up every other subsystem anew on each
 * request.
 */
#include "faultinjection.h"

#include <algorithm>

namespace faultinjection {
namespace {

// Both the number and the text are the shared constants, so tests can recognise the injected error
// wherever it surfaces.
ISubsystem::Error InjectedError() { return ISubsystem::Error(kInjectedErrorNumber, 0, kInjectedErrorText); }

ObjectRef RefOf(const CInfoObject& object) { return ObjectRef{object.GetId(), object.GetCUID(), object.GetName()}; }

std::vector<ObjectRef> RefsOf(const std::vector<InfoObjectPtr>& objects) {
    std::vector<ObjectRef> refs;
    // A null pointer still gets an empty ref, so refs stay aligned index by index with the
    // objects, which the batch decorators rely on when they read struck[i].
    for (const InfoObjectPtr& object : objects) refs.push_back(object ? RefOf(*object) : ObjectRef{});
    return refs;
}

// A subsystem of the inner manager, or null when it has none.
template <typename Subsystem>
Subsystem* Present(const std::function<Subsystem&()>& get) {
    // Only ISubsystem::Error is taken to mean the subsystem is absent; any other exception still
    // propagates to the caller.
    try {
        return &get();
    } catch (const ISubsystem::Error&) {
        return nullptr;
    }
}

}  // namespace

const char* OperationName(Operation operation) {
    switch (operation) {
        case Operation::Commit: return "Commit";
        case Operation::GetWritableCopy: return "GetWritableCopy";
        case Operation::TranslateCUIDs: return "TranslateCUIDs";
        case Operation::CommitBatch: return "CommitBatch";
        case Operation::InfoStoreCommitBatch: return "InfoStoreCommitBatch";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Every value other than Fail is named "Throw".
const char* EffectName(Effect effect) { return effect == Effect::Fail ? "Fail" : "Throw"; }

// Each selector that is set must match, and an unset one (0, null CUID, empty text) matches
// anything; with objectId 0 and nameContains "Report", any object whose UTF-8 name contains
// "Report" is concerned.
bool FaultRule::Concerns(const ObjectRef& object) const {
    if (objectId != 0 && object.id != objectId) return false;
    if (!cuid.IsNULL() && object.cuid != cuid) return false;
    if (!nameContains.empty() && object.name.ToUtf8().find(nameContains) == std::string::npos) return false;
    return true;
}

// ---- the plan -------------------------------------------------------------------------------

void FaultPlan::Add(const FaultRule& rule) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(rule);
    // m_strikes stays parallel to m_rules, index for index, so BeginCall can count strikes per
    // rule.
    m_strikes.push_back(0);
}

void FaultPlan::ClearRules() {
    std::lock_guard lock(m_mutex);
    m_rules.clear();
    m_strikes.clear();
}

void FaultPlan::ClearJournal() {
    std::lock_guard lock(m_mutex);
    m_journal.clear();
    // Resetting the counts makes call numbers start again at 1, while the rules and their strike
    // counts are kept.
    std::fill(m_callCounts.begin(), m_callCounts.end(), 0);
}

void FaultPlan::SetReportClock(ReportClock clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

std::vector<CallRecord> FaultPlan::Journal() const {
    std::lock_guard lock(m_mutex);
    return m_journal;
}

std::vector<CallRecord> FaultPlan::StruckCalls() const {
    std::lock_guard lock(m_mutex);
    std::vector<CallRecord> struck;
    for (const CallRecord& call : m_journal)
        if (call.struck) struck.push_back(call);
    return struck;
}

int FaultPlan::CallCount(Operation operation) const {
    std::lock_guard lock(m_mutex);
    return m_callCounts[static_cast<size_t>(operation)];
}

size_t FaultPlan::BeginCall(Operation operation, std::vector<ObjectRef> objects, std::optional<Effect>& effect,
                            std::vector<bool>* struckObjects) {
    std::lock_guard lock(m_mutex);
    CallRecord call;
    call.operation = operation;
    // Numbered per operation before any rule is checked, so a rule with callNumber 3 strikes the
    // third Commit since the last ClearJournal, whether or not earlier calls were struck.
    call.callNumber = ++m_callCounts[static_cast<size_t>(operation)];
    call.mark = m_clock ? m_clock() : ReportMark{};
    if (struckObjects) struckObjects->assign(objects.size(), false);

    // The loop ends at the first rule that strikes; later rules are not consulted and their strike
    // counts do not rise.
    for (size_t r = 0; r < m_rules.size() && !call.struck; ++r) {
        const FaultRule& rule = m_rules[r];
        if (rule.operation != operation || (rule.callNumber != 0 && rule.callNumber != call.callNumber)) continue;
        // With limit 1, the first matching call raises m_strikes[r] to 1 and every later call
        // skips this rule.
        if (rule.limit != 0 && m_strikes[r] >= rule.limit) continue;
        // A rule without selectors concerns every call, even one with no objects, and below it
        // marks every object.
        bool concerned = !rule.SelectsObjects();
        for (size_t o = 0; o < objects.size(); ++o) {
            const bool hit = !rule.SelectsObjects() || rule.Concerns(objects[o]);
            concerned = concerned || hit;
            if (struckObjects && hit) (*struckObjects)[o] = true;
        }
        if (!concerned) continue;
        ++m_strikes[r];
        call.struck = rule.effect;
    }
    effect = call.struck;
    // Without a fault, no object is reported as struck.
    if (!call.struck && struckObjects) struckObjects->assign(objects.size(), false);
    call.objects = std::move(objects);
    m_journal.push_back(std::move(call));
    // The returned index lets the caller mark the entry later without searching the journal.
    return m_journal.size() - 1;
}

void FaultPlan::MarkSucceeded(size_t entry) {
    std::lock_guard lock(m_mutex);
    // An index past the end, as after ClearJournal, is ignored.
    if (entry < m_journal.size()) m_journal[entry].succeeded = true;
}

// ---- the object subsystem ------------------------------------------------------------------

InfoObjectPtr& FaultInjectingObjectSubsystem::GetWritableCopy(InfoObjectPtr& out, const ConstInfoObjectPtr& object, int options) {
    std::optional<Effect> effect;
    // GetWritableCopy is journaled but never marked as succeeded.
    m_plan.BeginCall(Operation::GetWritableCopy, {object ? RefOf(*object) : ObjectRef{}}, effect);
    if (effect == Effect::Throw) throw InjectedError();
    // Fail answers as a host that cannot make a copy: an empty pointer, and the real subsystem is
    // not called.
    if (effect == Effect::Fail) {
        out.reset();
        return out;
    }
    return m_inner.GetWritableCopy(out, object, options);
}

ConstInfoObjectPtr& FaultInjectingObjectSubsystem::Commit(ConstInfoObjectPtr& out, const InfoObjectPtr& object) {
    std::optional<Effect> effect;
    const size_t entry = m_plan.BeginCall(Operation::Commit, {object ? RefOf(*object) : ObjectRef{}}, effect);
    if (effect == Effect::Throw) throw InjectedError();
    if (effect == Effect::Fail) {
        out.reset();
        return out;
    }
    m_inner.Commit(out, object);
    // succeeded is set only when the real commit returned a stored object.
    if (out) m_plan.MarkSucceeded(entry);
    return out;
}

bool FaultInjectingObjectSubsystem::CommitBatch(const std::vector<InfoObjectPtr>& objects, std::vector<CommitFailure>& failures) {
    std::optional<Effect> effect;
    std::vector<bool> struck;
    m_plan.BeginCall(Operation::CommitBatch, RefsOf(objects), effect, &struck);
    // Throw leaves every object of the batch uncommitted.
    if (effect == Effect::Throw) throw InjectedError();
    std::vector<InfoObjectPtr> passed;
    for (size_t i = 0; i < objects.size(); ++i) {
        // A struck object is reported with its ID (0 for a null pointer) and the injected text,
        // and is not passed on.
        if (struck[i]) failures.push_back({objects[i] ? objects[i]->GetId() : 0, kInjectedErrorText});
        else passed.push_back(objects[i]);
    }
    // The real batch runs only on a non-empty remainder, and the result is false whenever any
    // object was struck: 3 objects with 1 struck pass 2, and 2 differs from 3.
    const bool innerOk = passed.empty() || m_inner.CommitBatch(passed, failures);
    return innerOk && passed.size() == objects.size();
}

std::map<SGUID, OBJECT_ID> FaultInjectingObjectSubsystem::TranslateCUIDs(const std::set<SGUID>& cuids) {
    // The real answer names the objects concerned; a CUID that names nothing yet
    // is journaled by itself.
    const std::map<SGUID, OBJECT_ID> answer = m_inner.TranslateCUIDs(cuids);
    // The real translation has already run, so a struck call still reaches the real subsystem;
    // only its answer is replaced.
    std::vector<ObjectRef> refs;
    for (const SGUID& cuid : cuids) {
        ObjectRef ref{0, cuid, {}};
        if (auto found = answer.find(cuid); found != answer.end()) {
            ref.id = found->second;
            // The name is looked up only for CUIDs that resolved, and stays empty if the object
            // cannot be read.
            if (ConstInfoObjectPtr object = m_inner.GetObject(found->second, 1, 1, 0, 0)) ref.name = object->GetName();
        }
        refs.push_back(ref);
    }
    std::optional<Effect> effect;
    m_plan.BeginCall(Operation::TranslateCUIDs, std::move(refs), effect);
    if (effect == Effect::Throw) throw InjectedError();
    // Fail discards the real answer, as if no CUID were known.
    if (effect == Effect::Fail) return {};
    return answer;
}

// ---- the info store --------------------------------------------------------------------------

bool FaultInjectingInfoStore::CommitBatch(const std::vector<InfoObjectPtr>& objects, int32_t option,
                                          std::vector<CommitError>& failures) {
    std::optional<Effect> effect;
    std::vector<bool> struck;
    m_plan.BeginCall(Operation::InfoStoreCommitBatch, RefsOf(objects), effect, &struck);
    if (effect == Effect::Throw) throw InjectedError();
    std::vector<InfoObjectPtr> passed;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!struck[i]) {
            passed.push_back(objects[i]);
            continue;
        }
        CommitError error;
        error.id = objects[i] ? objects[i]->GetId() : 0;
        error.text = kInjectedErrorText;
        // The error also carries a resource entry with the injected number and text.
        error.resource.elements.push_back({kInjectedErrorNumber, {{kInjectedErrorText}}});
        failures.push_back(std::move(error));
    }
    // The result is built as in the object subsystem's CommitBatch: false whenever any object was
    // struck.
    const bool innerOk = passed.empty() || m_inner.CommitBatch(passed, option, failures);
    return innerOk && passed.size() == objects.size();
}

// ---- the manager -------------------------------------------------------------------------------

FaultInjectingManager::FaultInjectingManager(ISubsystemManager& inner) : m_inner(inner) {
    // Decorators are built only for subsystems the inner manager has; otherwise the optional stays
    // empty and the Find methods below return null.
    if (IObjectSubsystem* objects = Present<IObjectSubsystem>([&]() -> IObjectSubsystem& { return inner.GetObjSys(); }))
        m_objects.emplace(*objects, m_plan);
    if (IInfoStoreSubsystem* store = Present<IInfoStoreSubsystem>([&]() -> IInfoStoreSubsystem& { return inner.GetInfoStoreSys(); }))
        m_infoStore.emplace(*store, m_plan);
}

IObjectSubsystem* FaultInjectingManager::FindObjSys() { return m_objects ? &*m_objects : nullptr; }

IInfoStoreSubsystem* FaultInjectingManager::FindInfoStoreSys() { return m_infoStore ? &*m_infoStore : nullptr; }

ISecuritySubsystem* FaultInjectingManager::FindSecuritySys() {
    // Subsystems that take no faults are asked of the inner manager on each request and handed out
    // undecorated.
    return Present<ISecuritySubsystem>([this]() -> ISecuritySubsystem& { return m_inner.GetSecuritySys(); });
}

IPluginSubsystem* FaultInjectingManager::FindPluginSys() {
    return Present<IPluginSubsystem>([this]() -> IPluginSubsystem& { return m_inner.GetPluginSys(); });
}

ITypeSubsystem* FaultInjectingManager::FindTypeSys() {
    return Present<ITypeSubsystem>([this]() -> ITypeSubsystem& { return m_inner.GetTypeSys(); });
}

ICluster* FaultInjectingManager::FindCluster() {
    return Present<ICluster>([this]() -> ICluster& { return m_inner.GetCluster(); });
}

}  // namespace faultinjection
