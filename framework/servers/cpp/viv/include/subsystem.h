// The host server's subsystem interfaces that the deployment module is compiled against.
#pragma once

#include "foundation/wstring.h"
#include "objmodel/infoobject.h"
#include "rightspecs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class IInfoStoreSubsystem;

// The base interface of every server subsystem.
class ISubsystem {
public:
    // The one exception type that subsystems throw.
    class Error {
    public:
        Error(int32_t number, int32_t category, std::string message, std::vector<std::string> args = {});
        int32_t number() const { return m_number; }
        int32_t category() const { return m_category; }
        const std::vector<std::string>& args() const { return m_args; }
        const std::string& message() const { return m_message; }
        const std::string& stackDump() const { return m_stackDump; }
        void attachStackDump(std::string dump) { m_stackDump = std::move(dump); }
        // "<message> (<number>, <category>) [arg, ...]"
        std::string text() const;

    private:
        int32_t m_number;
        int32_t m_category;
        std::vector<std::string> m_args;
        std::string m_message;
        std::string m_stackDump;
    };

    virtual ~ISubsystem() = default;
    virtual bool Init(class ISubsystemManager* manager) = 0;
    virtual bool Terminate() = 0;
};

// Message numbers and categories of ISubsystem::Error.
namespace ErrorNumbers {
constexpr int32_t SubsystemNotAvailable = 42253;  // category 9
constexpr int32_t OutOfMemory = 42502;            // category 1
constexpr int32_t BadDefaultObject = 42503;       // category 3
constexpr int32_t ObjectNotFound = 42025;         // category 4
constexpr int32_t NullInfoObject = 42194;         // category 0
constexpr int32_t UnknownPlugin = 42027;          // category 5122
constexpr int32_t InvalidPluginObject = 49849;    // category 0
constexpr int32_t InvalidCuid = 50072;            // raised by the object model
}  // namespace ErrorNumbers

// Helpers that build the errors every subsystem raises.
namespace HostErrors {
ISubsystem::Error SubsystemNotAvailable();
ISubsystem::Error OutOfMemory();
ISubsystem::Error ObjectNotFound(OBJECT_ID id, const std::string& text = "Object not found");
ISubsystem::Error UnknownPlugin(const std::string& message, const std::string& key);
}  // namespace HostErrors

// Arguments of an object-subsystem query: a tuple of numbers and at most one text.
// The deployment module uses these forms:
//   {1, 2, 25}            ids of the objects directly under object 25
//   {1, 2, id, 1, 0}      the objects directly under object `id`
//   {13, 2, "CUID", 1}    the object with that CUID
//   {5, 2, "name", 1}     the objects with that name
//   {6, 2, 57}            the objects of type 57 (custom roles)
struct QueryArgs {
    int32_t field = 0;
    int32_t op = 0;
    std::variant<int64_t, SWCharString> key;
    int32_t a = 0;
    int32_t b = 0;
};

namespace QueryFields {
constexpr int32_t ChildrenOf = 1;
constexpr int32_t ByName = 5;
constexpr int32_t ByType = 6;
constexpr int32_t ByCuid = 13;
}  // namespace QueryFields

// One failed object of a batch commit.
struct CommitFailure {
    OBJECT_ID id = 0;
    std::string text;
};

// The repository.
class IObjectSubsystem {
public:
    class CallbackBase {
    public:
        virtual ~CallbackBase() = default;
        long m_word = 0;
    };
    // Called for every object that is about to be written; may refuse it by throwing.
    class Filter : public CallbackBase {
    public:
        virtual void FilterObject(void* context, InfoObjectPtr& object) = 0;
    };
    // Called after an object was written.
    class Callback : public CallbackBase {
    public:
        virtual void Notify(int a, int b, ConstInfoObjectPtr& object, int d, int e) = 0;
    };

    virtual ~IObjectSubsystem() = default;

    virtual void RegisterFilter(Filter* filter, int options) = 0;
    virtual void UnregisterFilter(Filter* filter, int options) = 0;
    virtual void RegisterCallback(Callback* callback, int options) = 0;
    virtual void UnregisterCallback(Callback* callback, int options) = 0;

    // The object, read-only; empty when there is none.
    virtual ConstInfoObjectPtr GetObject(OBJECT_ID id, int a = 1, int b = 1, int c = 0, int d = 0) = 0;
    // A writable copy into `out` (empty when the object cannot be written); returns out.
    virtual InfoObjectPtr& GetWritableCopy(InfoObjectPtr& out, const ConstInfoObjectPtr& object, int options = 0) = 0;
    // Stores a new or writable object: its version goes up and its last-modify time is
    // set. `out` receives the stored object (empty when the commit failed). An empty
    // object raises 42194; the filter's refusal passes on.
    virtual ConstInfoObjectPtr& Commit(ConstInfoObjectPtr& out, const InfoObjectPtr& object) = 0;
    // Stores all objects that can be stored; false when any failed (listed in failures).
    virtual bool CommitBatch(const std::vector<InfoObjectPtr>& objects, std::vector<CommitFailure>& failures) = 0;
    // Drops a writable copy: `out` receives the stored object again.
    virtual ConstInfoObjectPtr& Rollback(ConstInfoObjectPtr& out, const InfoObjectPtr& writable) = 0;

    virtual OBJECT_ID NewObjectId() = 0;
    virtual ObjectType NewObjectType() = 0;

    // Each CUID that names an existing object, mapped to that object's id.
    virtual std::map<SGUID, OBJECT_ID> TranslateCUIDs(const std::set<SGUID>& cuids) = 0;

    virtual std::vector<OBJECT_ID> QueryIds(const QueryArgs& args) = 0;
    virtual std::vector<ConstInfoObjectPtr> QueryObjects(const QueryArgs& args) = 0;

    // The object and every object below it.
    virtual std::set<OBJECT_ID> CollectDescendants(OBJECT_ID id) = 0;
    virtual bool DeleteObjects(const std::set<OBJECT_ID>& ids, std::string& errorInfo) = 0;

    virtual void RegisterRootFolders(const std::set<OBJECT_ID>& ids) = 0;
    virtual std::string ErrorText(const ISubsystem::Error& error) = 0;

    // The second commit bracket (opened inside the info store's, closed before it).
    virtual void BeginBatchBracket() = 0;
    virtual void EndBatchBracket() = 0;
};

class ISecurityContext {
public:
    virtual ~ISecurityContext() = default;
};
using SecurityContextPtr = std::shared_ptr<ISecurityContext>;

// Access control: rights and roles stored on an object's access list.
class ISecuritySubsystem {
public:
    virtual ~ISecuritySubsystem() = default;
    virtual SecurityContextPtr GetSecurityContext() = 0;
    virtual void SetRight(ISecurityContext& context, OBJECT_ID object, uint32_t rightId, OBJECT_ID principal, uint32_t scope,
                          ObjectType appliesTo, bool value) = 0;
    virtual void SetLongRight(ISecurityContext& context, OBJECT_ID object, const LongRightSpec& right, OBJECT_ID principal) = 0;
    // Writes the context's rights onto the objects' access lists and sets their flag bit 2.
    virtual void Apply(ISecurityContext& context) = 0;
    virtual void SetRole(OBJECT_ID principal, OBJECT_ID object, OBJECT_ID role) = 0;
    // Takes every access-list entry, long right and role off the object and
    // clears its flag bit 2, in one write.
    virtual void ClearAccessList(OBJECT_ID object) = 0;
};

// The host's knowledge of plugin files and plugin types.
class IPluginSubsystem {
public:
    virtual ~IPluginSubsystem() = default;
    virtual SWCharString GetPluginBaseDirectory() = 0;
    virtual SWCharString GetPlatformDirectoryName(int32_t platform) = 0;
    // The two directory parts of the plugin libraries (joined with MakePath).
    virtual std::pair<SWCharString, SWCharString> GetPluginLibraryDirectory() = 0;
    virtual std::set<OBJECT_ID> GetTopLevelContainers() = 0;
    virtual bool KnowsProgId(const SWCharString& progId) = 0;
    virtual void SetProgIdType(const SWCharString& progId, ObjectType type) = 0;
};

// The object types the host knows (those of the plugin objects in the repository).
class ITypeSubsystem {
public:
    virtual ~ITypeSubsystem() = default;
    virtual std::vector<ObjectType> GetObjectTypes() = 0;
};

class ICluster {
public:
    virtual ~ICluster() = default;
    virtual std::vector<SWCharString> GetServers() = 0;
};

// Owns the host's subsystems and hands out one of each. Accessors throw
// ISubsystem::Error 42253 "Programmer error subsystem not available before use"
// when the subsystem is absent.
class ISubsystemManager {
public:
    virtual ~ISubsystemManager() = default;

    IObjectSubsystem& GetObjSys();
    ISecuritySubsystem& GetSecuritySys();
    IPluginSubsystem& GetPluginSys();
    ITypeSubsystem& GetTypeSys();
    IInfoStoreSubsystem& GetInfoStoreSys();
    ICluster& GetCluster();
    virtual SWCharString GetServerName() = 0;

protected:
    virtual IObjectSubsystem* FindObjSys() = 0;
    virtual ISecuritySubsystem* FindSecuritySys() = 0;
    virtual IPluginSubsystem* FindPluginSys() = 0;
    virtual ITypeSubsystem* FindTypeSys() = 0;
    virtual IInfoStoreSubsystem* FindInfoStoreSys() = 0;
    virtual ICluster* FindCluster() = 0;
};
