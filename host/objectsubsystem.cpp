/*
 * Implements the repository's object interface on top of an ObjectStore. Reads go straight to the
 * store. Every commit copies the caller's object, runs the registered filters on the copy, stamps
 * it, writes it in one store transaction, records it in the write log and then tells the
 * registered callbacks. Single commits and batches share PrepareForStore and StoreAndNotify, so
 * both follow the same steps in the same order. Filters and callbacks live under m_hooksMutex and
 * are copied out before being called, while the root folders and the write log live under
 * m_stateMutex.
 */
#include "objectsubsystem.h"

#include "foundation/format.h"
#include "foundation/trace.h"
#include "hosterrors.h"

#include <algorithm>
#include <deque>

namespace host {
namespace {

// Change kinds passed as the callbacks' first argument (the module does not read it).
constexpr int ChangeCreated = 1;
constexpr int ChangeUpdated = 2;

// Wraps a store error as a StoreFailure host error whose text is the given context, a colon and
// the store's own message.
ISubsystem::Error StoreFailed(const std::string& what, const StoreError& e) {
    return HostError(HostErrorNumbers::StoreFailure, SFormat("%1: %2", what, e.what()));
}

// Adds a hook only when it is non-null and not yet present, so registering the same pointer twice
// leaves one entry and it is called once per commit.
template <typename Hook>
void AddOnce(std::vector<Hook*>& hooks, Hook* hook) {
    if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end())
        hooks.push_back(hook);
}

// Erases every entry equal to the hook; a pointer that was never registered leaves the list
// unchanged.
template <typename Hook>
void Remove(std::vector<Hook*>& hooks, Hook* hook) {
    hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
}

// A text key raises UnsupportedQuery with the query field number as the error parameter.
int64_t NumericKey(const QueryArgs& args) {
    if (!std::holds_alternative<int64_t>(args.key))
        throw HostError(HostErrorNumbers::UnsupportedQuery, "This query needs a number as its key",
                        {std::to_string(args.field)});
    return std::get<int64_t>(args.key);
}

// Returns a reference into args, so the result is valid only as long as args lives.
const SWCharString& TextKey(const QueryArgs& args) {
    if (!std::holds_alternative<SWCharString>(args.key))
        throw HostError(HostErrorNumbers::UnsupportedQuery, "This query needs a text as its key", {std::to_string(args.field)});
    return std::get<SWCharString>(args.key);
}

}  // namespace

// Keeps references only: the store and the brackets must outlive this subsystem.
ObjectSubsystem::ObjectSubsystem(ObjectStore& store, CommitBrackets& brackets) : m_store(store), m_brackets(brackets) {}

// ---- hooks ---------------------------------------------------------------------------

void ObjectSubsystem::RegisterFilter(Filter* filter, int) {
    // The int options argument is not read by any of the four register and unregister calls.
    std::lock_guard lock(m_hooksMutex);
    AddOnce(m_filters, filter);
}

void ObjectSubsystem::UnregisterFilter(Filter* filter, int) {
    std::lock_guard lock(m_hooksMutex);
    Remove(m_filters, filter);
}

void ObjectSubsystem::RegisterCallback(Callback* callback, int) {
    std::lock_guard lock(m_hooksMutex);
    AddOnce(m_callbacks, callback);
}

void ObjectSubsystem::UnregisterCallback(Callback* callback, int) {
    std::lock_guard lock(m_hooksMutex);
    Remove(m_callbacks, callback);
}

size_t ObjectSubsystem::FilterCount() const {
    std::lock_guard lock(m_hooksMutex);
    return m_filters.size();
}

size_t ObjectSubsystem::CallbackCount() const {
    std::lock_guard lock(m_hooksMutex);
    return m_callbacks.size();
}

// Returns the combined count; e.g. two filters and three callbacks give 5.
size_t ObjectSubsystem::DropHooks() {
    std::lock_guard lock(m_hooksMutex);
    size_t count = m_filters.size() + m_callbacks.size();
    m_filters.clear();
    m_callbacks.clear();
    return count;
}

// ---- reading and writing objects -------------------------------------------------

ConstInfoObjectPtr ObjectSubsystem::GetObject(OBJECT_ID id, int, int, int, int) {
    // The four int arguments are not read; the result is the store's snapshot for id.
    return m_store.Get(id);
}

InfoObjectPtr& ObjectSubsystem::GetWritableCopy(InfoObjectPtr& out, const ConstInfoObjectPtr& object, int) {
    // out is cleared first, so a null object or one whose id the store does not hold yields an
    // empty pointer.
    out.reset();
    // Only objects of the repository can be written back; the copy is deep, so
    // changing it never touches the snapshot other threads may be reading.
    if (object && m_store.Contains(object->GetId()))
        out = std::make_shared<CInfoObject>(*object);
    return out;
}

ConstInfoObjectPtr& ObjectSubsystem::Commit(ConstInfoObjectPtr& out, const InfoObjectPtr& object) {
    out.reset();
    // PrepareForStore throws on a null object, a zero id, a filter that drops the object or a CUID
    // owned by another object; out then stays empty because it was reset above.
    std::vector<InfoObjectPtr> prepared{PrepareForStore(object)};
    std::vector<ConstInfoObjectPtr> stored;
    StoreAndNotify(prepared, stored);
    // StoreAndNotify pushes one snapshot per prepared object after a successful Apply, so front()
    // is the stored form of this object.
    out = stored.front();
    return out;
}

bool ObjectSubsystem::CommitBatch(const std::vector<InfoObjectPtr>& objects, std::vector<CommitFailure>& failures) {
    std::vector<BatchFailure> batchFailures;
    CommitMany(objects, batchFailures);
    // Failures are appended to what the caller's vector already holds; each keeps the id and the
    // error's text.
    for (const auto& failure : batchFailures)
        failures.push_back({failure.id, failure.error.text()});
    // True only when every object was prepared and stored.
    return batchFailures.empty();
}

std::vector<ConstInfoObjectPtr> ObjectSubsystem::CommitMany(const std::vector<InfoObjectPtr>& objects,
                                                            std::vector<BatchFailure>& failures) {
    std::vector<InfoObjectPtr> prepared;
    std::map<SGUID, OBJECT_ID> claimedCuids;
    for (const auto& object : objects) {
        try {
            InfoObjectPtr candidate = PrepareForStore(object);
            // The same object listed twice with one CUID passes, but a second id with an already
            // claimed CUID fails alone. Example: ids 10 and 11 both carrying CUID X: 10 is
            // prepared, 11 is reported, and 10 is still stored.
            auto claimed = claimedCuids.emplace(candidate->GetCUID(), candidate->GetId());
            if (!claimed.second && claimed.first->second != candidate->GetId())
                throw HostError(HostErrorNumbers::StoreFailure,
                                SFormat("Cannot store object %1: its CUID %2 is given to object %3 of the same batch",
                                        candidate->GetId(), candidate->GetCUID().ToString(), claimed.first->second));
            prepared.push_back(std::move(candidate));
        } catch (const ISubsystem::Error& e) {
            // A null object is reported under id 0.
            failures.push_back({object ? object->GetId() : 0, e});
        } catch (const std::exception& e) {
            // Other exceptions, for instance from a filter, become a StoreFailure, so every
            // reported failure is a host error.
            failures.push_back({object ? object->GetId() : 0,
                                HostError(HostErrorNumbers::StoreFailure, SFormat("Object refused: %1", e.what()))});
        }
    }
    std::vector<ConstInfoObjectPtr> stored;
    // When nothing survived preparation, the store is not touched and no callback runs.
    if (prepared.empty())
        return stored;
    try {
        StoreAndNotify(prepared, stored);
    } catch (const ISubsystem::Error& e) {
        // The batch is one transaction: when the store refuses it, none of it is stored.
        for (const auto& object : prepared)
            failures.push_back({object->GetId(), e});
    }
    // After a refused transaction, stored is still empty, because StoreAndNotify fills it only
    // after Apply succeeds.
    return stored;
}

ConstInfoObjectPtr& ObjectSubsystem::Rollback(ConstInfoObjectPtr& out, const InfoObjectPtr& writable) {
    // Discards the writable copy's changes by returning the store's snapshot for its id; a null
    // copy gives a null result.
    out = writable ? m_store.Get(writable->GetId()) : nullptr;
    return out;
}

InfoObjectPtr ObjectSubsystem::PrepareForStore(const InfoObjectPtr& object) {
    // Checks run in order (non-null, non-zero id, filters, CUID ownership), and the copy is
    // stamped only after all of them pass.
    if (!object)
        throw ISubsystem::Error(ErrorNumbers::NullInfoObject, 0, "The info object must not be null");
    if (object->GetId() == 0)
        throw HostError(HostErrorNumbers::ObjectWithoutId,
                        SFormat("The info object \"%1\" (type %2) cannot be committed without an object id", object->GetName(),
                                object->GetType()),
                        {object->GetName().ToUtf8()});
    // Filters work on a deep copy, so the caller's object stays as it was even when a filter
    // changes or rejects it.
    auto candidate = std::make_shared<CInfoObject>(*object);
    RunFilters(candidate);
    // A filter may reset or replace the shared pointer it is given; either case aborts this
    // object's commit.
    if (!candidate || candidate->GetId() != object->GetId())
        throw HostError(HostErrorNumbers::ObjectWithoutId,
                        SFormat("A filter dropped object %1 or replaced it by another object", object->GetId()));

    // The stored snapshot, if any, decides both the new version and whether the CUID already
    // belongs to this object.
    ConstInfoObjectPtr stored = m_store.Get(candidate->GetId());
    CheckCuidIsFree(*candidate, stored.get());
    // Example: stored version 4 gives 5; an object not yet stored that carries version 0 gets 1.
    candidate->SetVersion((stored ? stored->GetVersion() : candidate->GetVersion()) + 1);
    candidate->SetLastModifyTime(SDateTime::GetCurrentDateTime());
    candidate->SetChangedMask(0);
    // The store marks an object that has an access list; marking it here
    // spares the store a second copy of the object.
    if (m_store.HasRights(candidate->GetId()))
        candidate->SetFlags(candidate->GetFlags() | ObjectFlags::HasAcl);
    // Every repository object has its ids; a new object that comes without them gets fresh ones.
    if (candidate->GetCUID().IsNULL())
        candidate->SetCUID(stored && !stored->GetCUID().IsNULL() ? stored->GetCUID() : SGUID::Create());
    if (candidate->GetGUID().IsNULL())
        candidate->SetGUID(SGUID::Create());
    // A missing RUID takes the GUID, which is never null here because of the step above.
    if (candidate->GetRUID().IsNULL())
        candidate->SetRUID(candidate->GetGUID());
    return candidate;
}

// Checked per object, so that in a batch only the object that would take
// another object's CUID fails; the store checks again inside its transaction.
// An object written back with the CUID it is stored under owns that CUID.
void ObjectSubsystem::CheckCuidIsFree(const CInfoObject& candidate, const CInfoObject* stored) {
    // Example: an object stored under CUID X and committed again with X returns at once, as does
    // an object that has no CUID yet.
    if (candidate.GetCUID().IsNULL() || (stored && stored->GetCUID() == candidate.GetCUID()))
        return;
    auto owner = m_store.FindByCuid(candidate.GetCUID());
    // Only an owner with a different id refuses the commit.
    if (owner && *owner != candidate.GetId())
        throw HostError(HostErrorNumbers::StoreFailure,
                        SFormat("Cannot store object %1 (%2): its CUID %3 already belongs to object %4", candidate.GetId(),
                                candidate.GetName(), candidate.GetCUID().ToString(), *owner),
                        {candidate.GetCUID().ToUtf8()});
}

void ObjectSubsystem::RunFilters(InfoObjectPtr& candidate) {
    std::vector<Filter*> filters;
    {
        std::lock_guard lock(m_hooksMutex);
        // The list is copied under the lock and the filters are called without it, so a filter may
        // register or unregister hooks without deadlocking on the non-recursive mutex or changing
        // the list being walked.
        filters = m_filters;
    }
    // Filters run in registration order, each seeing the candidate as the previous one left it;
    // the first argument is always null.
    for (Filter* filter : filters)
        filter->FilterObject(nullptr, candidate);
}

void ObjectSubsystem::StoreAndNotify(const std::vector<InfoObjectPtr>& prepared, std::vector<ConstInfoObjectPtr>& stored) {
    StoreWrite write;
    std::set<OBJECT_ID> created;
    for (const auto& object : prepared) {
        // Created ids are found before Apply, since afterwards the store contains every one of
        // them.
        if (!m_store.Contains(object->GetId()))
            created.insert(object->GetId());
        write.puts.push_back(object);
    }
    try {
        m_store.Apply(write);
    } catch (const StoreError& e) {
        // prepared is never empty here: Commit passes one object, and CommitMany returns early
        // when none was prepared.
        const auto& first = *prepared.front();
        std::string what = prepared.size() == 1 ? SFormat("Cannot store object %1 (%2)", first.GetId(), first.GetName())
                                                : SFormat("Cannot store a batch of %1 objects", prepared.size());
        throw StoreFailed(what, e);
    }
    // What the store holds may differ from what was put (the access-list flag it keeps).
    for (const auto& object : write.puts) {
        // Each snapshot is read back from the store, with the prepared object used when Get
        // returns nothing.
        ConstInfoObjectPtr kept = m_store.Get(object->GetId());
        stored.push_back(kept ? kept : object);
    }
    // The log is updated before the callbacks run, so a callback reading Log() already sees this
    // commit.
    Record(stored, created);
    Notify(stored, created);
}

void ObjectSubsystem::Notify(const std::vector<ConstInfoObjectPtr>& stored, const std::set<OBJECT_ID>& created) {
    std::vector<Callback*> callbacks;
    {
        std::lock_guard lock(m_hooksMutex);
        // Copied under the lock for the same reason as in RunFilters.
        callbacks = m_callbacks;
    }
    for (const auto& object : stored) {
        // ChangeCreated goes to ids that were new before this commit, ChangeUpdated to the rest;
        // every callback is called once per object, in batch order.
        int kind = created.count(object->GetId()) ? ChangeCreated : ChangeUpdated;
        for (Callback* callback : callbacks) {
            // The object is stored already: a failing callback is reported, it
            // cannot undo the commit.
            ConstInfoObjectPtr argument = object;
            // argument is copied afresh for each callback, so whatever one callback does to the
            // pointer it was handed, the next one starts from the stored snapshot.
            try {
                callback->Notify(kind, 0, argument, 0, 0);
            } catch (const ISubsystem::Error& e) {
                DEPLOY_TRACE(0, "ObjectSubsystem: change callback failed for object %1: %2", object->GetId(), e.text());
            } catch (const std::exception& e) {
                DEPLOY_TRACE(0, "ObjectSubsystem: change callback failed for object %1: %2", object->GetId(), e.what());
            }
        }
    }
}

void ObjectSubsystem::Record(const std::vector<ConstInfoObjectPtr>& stored, const std::set<OBJECT_ID>& created) {
    std::lock_guard lock(m_stateMutex);
    for (const auto& object : stored) {
        OBJECT_ID id = object->GetId();
        // Only the newest snapshot per id is kept.
        m_log.lastWritten[id] = object;
        // An object created by this run and written again stays "created".
        if (created.count(id) || m_log.created.count(id)) {
            m_log.created.insert(id);
            if (object->IsPluginObject())
                m_log.pluginsCreated.insert(id);
        } else {
            // Example: id 8, already stored before this run, lands only in updated however often
            // it is written; id 7, created in this run, stays only in created.
            m_log.updated.insert(id);
            if (object->IsPluginObject())
                m_log.pluginsUpdated.insert(id);
        }
    }
}

// ---- numbers ----------------------------------------------------------------------

OBJECT_ID ObjectSubsystem::NewObjectId() {
    try {
        return m_store.AllocateObjectId();
    } catch (const StoreError& e) {
        // Store errors become CountersExhausted host errors; NewObjectType below does the same.
        throw HostError(HostErrorNumbers::CountersExhausted, SFormat("Cannot allocate a new object id: %1", e.what()));
    }
}

ObjectType ObjectSubsystem::NewObjectType() {
    try {
        return m_store.AllocateObjectType();
    } catch (const StoreError& e) {
        throw HostError(HostErrorNumbers::CountersExhausted, SFormat("Cannot allocate a new object type: %1", e.what()));
    }
}

// ---- lookups ----------------------------------------------------------------------

std::map<SGUID, OBJECT_ID> ObjectSubsystem::TranslateCUIDs(const std::set<SGUID>& cuids) {
    std::map<SGUID, OBJECT_ID> out;
    // CUIDs the store does not know are left out, so the map may have fewer entries than the input
    // set.
    for (const SGUID& cuid : cuids)
        if (auto id = m_store.FindByCuid(cuid))
            out.emplace(cuid, *id);
    return out;
}

std::vector<OBJECT_ID> ObjectSubsystem::QueryIds(const QueryArgs& args) {
    switch (args.field) {
    case QueryFields::ChildrenOf: {
        int64_t parent = NumericKey(args);
        // A key outside 0..UINT32_MAX, e.g. -1, cannot name a parent and gives an empty result
        // rather than an error.
        if (parent < 0 || parent > static_cast<int64_t>(UINT32_MAX))
            return {};
        return m_store.ChildrenOf(static_cast<OBJECT_ID>(parent));
    }
    case QueryFields::ByCuid: {
        const SWCharString& text = TextKey(args);
        SGUID cuid;
        // Text that is not a GUID is an error, while a well-formed CUID that no object carries
        // gives an empty result.
        if (!SGUID::TryParse(text, cuid))
            throw ISubsystem::Error(ErrorNumbers::InvalidCuid, 0, "Invalid CUID", {text.ToUtf8()});
        auto id = m_store.FindByCuid(cuid);
        return id ? std::vector<OBJECT_ID>{*id} : std::vector<OBJECT_ID>{};
    }
    case QueryFields::ByName:
        return m_store.FindByName(TextKey(args));
    case QueryFields::ByType: {
        int64_t type = NumericKey(args);
        // Type 0, negative keys and values above UINT16_MAX give an empty result; e.g. key 70000
        // finds nothing.
        if (type <= 0 || type > UINT16_MAX)
            return {};
        return m_store.FindByType(static_cast<ObjectType>(type));
    }
    default:
        // Fields not handled above are refused, with the field number as the error parameter.
        throw HostError(HostErrorNumbers::UnsupportedQuery, SFormat("Unsupported query field %1", args.field),
                        {std::to_string(args.field)});
    }
}

std::vector<ConstInfoObjectPtr> ObjectSubsystem::QueryObjects(const QueryArgs& args) {
    std::vector<ConstInfoObjectPtr> out;
    for (OBJECT_ID id : QueryIds(args))
        if (auto object = m_store.Get(id))  // may have gone in between
            out.push_back(std::move(object));
    return out;
}

std::set<OBJECT_ID> ObjectSubsystem::CollectDescendants(OBJECT_ID id) {
    // Breadth first with a visited set: a parent cycle in a damaged repository
    // ends the walk instead of looping.
    std::set<OBJECT_ID> found;
    std::deque<OBJECT_ID> pending;
    // The start id is in the result only when it exists, but its children are looked up either
    // way. Example: id 5 with children 6 and 7 and grandchild 8 gives {5, 6, 7, 8}.
    if (m_store.Contains(id))
        found.insert(id);
    pending.push_back(id);
    while (!pending.empty()) {
        OBJECT_ID parent = pending.front();
        pending.pop_front();
        for (OBJECT_ID child : m_store.ChildrenOf(parent))
            if (found.insert(child).second)
                pending.push_back(child);
    }
    return found;
}

bool ObjectSubsystem::DeleteObjects(const std::set<OBJECT_ID>& ids, std::string& errorInfo) {
    // All or nothing: a missing object, or a child that would be left without
    // its parent, refuses the whole deletion.
    for (OBJECT_ID id : ids) {
        if (!m_store.Contains(id)) {
            errorInfo = SFormat("Object %1 cannot be deleted: it does not exist", id);
            return false;
        }
        // Example: deleting {5} while 6 sits below 5 is refused; {5, 6} passes if nothing else
        // lies below either.
        for (OBJECT_ID child : m_store.ChildrenOf(id)) {
            if (!ids.count(child)) {
                errorInfo = SFormat("Object %1 cannot be deleted: object %2 below it is not deleted with it", id, child);
                return false;
            }
        }
    }
    StoreWrite write;
    write.deletes.assign(ids.begin(), ids.end());
    try {
        // All ids go to the store as one write; if the store refuses it, the log stays unchanged.
        m_store.Apply(write);
    } catch (const StoreError& e) {
        errorInfo = SFormat("Objects cannot be deleted: %1", e.what());
        return false;
    }
    std::lock_guard lock(m_stateMutex);
    // Only a successful deletion is logged; lastWritten keeps the deleted objects' last snapshots.
    m_log.deleted.insert(ids.begin(), ids.end());
    return true;
}

// ---- miscellaneous -----------------------------------------------------------------

void ObjectSubsystem::RegisterRootFolders(const std::set<OBJECT_ID>& ids) {
    std::lock_guard lock(m_stateMutex);
    // Ids are added to those already registered; nothing here removes one.
    m_rootFolders.insert(ids.begin(), ids.end());
}

std::set<OBJECT_ID> ObjectSubsystem::RootFolders() const {
    std::lock_guard lock(m_stateMutex);
    return m_rootFolders;
}

std::string ObjectSubsystem::ErrorText(const ISubsystem::Error& error) {
    return error.text();
}

void ObjectSubsystem::BeginBatchBracket() {
    m_brackets.OpenInner();
}

void ObjectSubsystem::EndBatchBracket() {
    m_brackets.CloseInner();
}

WriteLog ObjectSubsystem::Log() const {
    std::lock_guard lock(m_stateMutex);
    // Copies the whole log, including every snapshot in lastWritten; ReadLog avoids that copy.
    return m_log;
}

void ObjectSubsystem::ResetLog() {
    std::lock_guard lock(m_stateMutex);
    // Clears every set and lastWritten at once.
    m_log = WriteLog{};
}

}  // namespace host
