// CDeploy: the deployment subsystem. One class; its operations are implemented in
// deploy_*.cpp files by concern (lifecycle, registry, queries, plugins, root
// folders, type graph, right collections, rights, property security, default
// objects, post-processing, relationships, index objects).
#pragma once

#include "DeploymentSubsystem.h"
#include "foundation/lock.h"
#include "nametypemap.h"
#include "pendingwork.h"
#include "pluginfileprefetch.h"
#include "pluginhelper.h"
#include "plugininfocache.h"
#include "twowaymap.h"
#include "typegraph.h"

#include <atomic>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CDeploy : public IDeploymentSubsystem, private IPluginLocation {
public:
    // Refuses plugin objects without id, type or name.
    class PluginFilter : public IObjectSubsystem::Filter {
    public:
        ~PluginFilter() override = default;
        void FilterObject(void* context, InfoObjectPtr& object) override;
    };
    // Refreshes the cached record of a plugin object that changed.
    class DepSSCallback : public IObjectSubsystem::Callback {
    public:
        explicit DepSSCallback(CDeploy* owner) : m_owner(owner) {}
        ~DepSSCallback() override = default;
        void Notify(int a, int b, ConstInfoObjectPtr& object, int d, int e) override;

    private:
        CDeploy* m_owner;
    };

    // A default object waiting for post-processing.
    struct DefObjPostProcessingInfo {
        OBJECT_ID m_objectId = 0;
        ObjectType m_type = 0;
        SWCharString m_progId;
        SWCharString m_kind;
        PrincipalToRightsMap m_rightsById;
        PrincipalToRightsMapByCUID m_rightsByCuid;
        bool m_newObject = false;
        // A newer file version gives the rights of an object deployed from an
        // earlier version anew (its whole SI_ADM_PRINCIPAL_RIGHTS, or its
        // SI_TOTAL, is versioned in): the access list is emptied first and the
        // default group roles apply as to a new object, so the object ends with
        // what a clean start on that file gives it.
        bool m_replacesRights = false;
        // For the record of unfinished work: the object's CUID and the version it
        // had before this start-up (PendingWork::kCreated when it was created).
        SGUID m_cuid;
        int32_t m_fromVersion = PendingWork::kCreated;
    };

    // The rights and relationships of a default object that an earlier start-up
    // left waiting for objects that did not exist yet; written when one of them
    // exists once every object of this start-up does.
    struct WaitingWork {
        DefObjPostProcessingInfo record;
        std::optional<CWireObject> relationships;
        std::set<SGUID> waitingFor;
        std::set<std::string> waitingForKinds;
    };

    // A relationship bag queued for the relationship step.
    struct DeferredBag {
        OBJECT_ID m_objectId = 0;
        std::string m_bagText;  // MakeURLA text form
        bool m_verified = false;
        // The object is written only when the arrays resolve to something other
        // than what it holds (the relationships of a plugin that is not rewritten).
        bool m_onlyWhenDifferent = false;
        // Set for the relationships of a default object (not of a plugin): its CUID
        // and version before this start-up, for the record of unfinished work.
        std::optional<std::pair<SGUID, int32_t>> m_defaultObject;
    };

    // ProgIDs and kinds, compared without regard to case.
    using NameTypeMap = ::NameTypeMap;

    struct PluginInfoMaps {
        NameTypeMap m_ProgId_ObjectType;
        NameTypeMap m_Kind_ObjectType;
        TwoWayMap<OBJECT_ID, ObjectType> m_ObjectId_ObjectType;
    };

    using PropertyRuleTable = std::map<std::pair<ObjectType, int32_t>, std::vector<PropertyRule>>;

    CDeploy();
    ~CDeploy() override;

    // ---- ISubsystem / lifecycle (deploy.cpp) -------------------------------------
    bool Init(ISubsystemManager* manager) override;
    bool Terminate() override;
    void LoadPluginInfo() override;  // deploy_plugins.cpp
    void LoadRelationships() override;
    void Init_LoadPluginsAndDFOs() override;
    void UpdateDefaultObjectRights() override;  // deploy_postprocess.cpp
    bool AreRelationshipsLoaded() override;

    // ---- queries (deploy_queries.cpp unless noted) ---------------------------------
    void GetPluginInfos(int32_t platform, uint32_t category, std::vector<PluginInfoPtr>& out) override;
    void GetPluginInfo(int32_t platform, ObjectType type, PluginInfoPtr& out, bool bypassCache) override;
    void GetPluginInfoByProgId(int32_t platform, const SWCharString& progId, PluginInfoPtr& out) override;
    void GetPluginInfoByKind(int32_t platform, const SWCharString& kind, PluginInfoPtr& out) override;
    void GetAllObjectTypes(std::set<ObjectType>& out) override;
    bool GetTypeRootFolders(ObjectType type, std::set<OBJECT_ID>& out) override;  // deploy_rootfolders.cpp
    bool IsSchedulable(ObjectType type) override;
    bool IsDestinationable(ObjectType type) override;
    bool IsAuditable(ObjectType type) override;
    bool GetServiceObjectNameByCuid(const SGUID& cuid, SWCharString& out) override;
    bool GetServiceObjectIdByCuid(const SGUID& cuid, OBJECT_ID& out) override;
    bool GetServiceObjectIdByName(const SWCharString& name, OBJECT_ID& out) override;
    int32_t GetRightCollection(ObjectType type) override;  // deploy_rightcollections.cpp
    void ProgIdsWithCustomRights(OBJECT_ID object, ProgIdSet& out) override;  // deploy_rights.cpp
    void GetAllowedChildTypes(const OBJECT_ID& object, const SWCharString& progId, ProgIdSet& out) override;  // deploy_typegraph.cpp
    SWCharString& GetProgIdByType(SWCharString& out, ObjectType type) override;
    SWCharString& GetKindByType(SWCharString& out, ObjectType type) override;
    OBJECT_ID& GetPluginObjectIdByType(OBJECT_ID& out, ObjectType type) override;
    ObjectType GetTypeByProgId(const SWCharString& progId) override;
    ObjectType GetTypeByKind(const SWCharString& kind) override;
    SWCharString& GetPluginStringByType(SWCharString& out, ObjectType type) override;
    SWCharString& GetPluginStringByProgId(SWCharString& out, const SWCharString& progId) override;
    SWCharString& GetPluginStringByKind(SWCharString& out, const SWCharString& kind) override;
    SWCharString& GetPluginDirectory(SWCharString& out, int32_t platform) override;
    void GetRightsList(int32_t type, RightInfoSet& out) override;   // deploy_rightcollections.cpp
    void GetLimitsList(int32_t type, RightInfoSet& out) override;   // deploy_rightcollections.cpp
    void GetApplicableRightsLists(OBJECT_ID object, RightInfoSet& rights, RightInfoSet& limits) override;  // deploy_rights.cpp
    void GetRightsForRoles(std::map<OBJECT_ID, RightInfoSet>& out) override;                            // deploy_rights.cpp
    void GetApplicableRights(OBJECT_ID object, ProgIdSet& progIds, std::map<ObjectType, RightInfoSet>& rights,
                             std::map<ObjectType, RightInfoSet>& limits) override;                          // deploy_rights.cpp
    void GetSystemRights(OBJECT_ID object, RightInfoSet& out) override;                                  // deploy_rights.cpp
    void GetRoleSDKStyle(OBJECT_ID object, int32_t roleId, RightInfoSet& out) override;                  // deploy_rights.cpp
    void GetPropertyRules(const CInfoObject& object, int32_t accessCode, std::vector<PropertyRule>& out) override;  // deploy_propsecurity.cpp
    void GetRoleRightsList(ObjectType type, int32_t roleId, RightInfoSet& out) override;                 // deploy_rights.cpp
    void GetIndexObjects(std::vector<InfoObjectPtr>& out) override;                                      // deploy_index.cpp
    void AddDeferredBag(OBJECT_ID object, const CWireObject& bag, bool flag) override;
    // Queues the relationship arrays of a plugin object that is not rewritten:
    // written only when they resolve to something other than what it holds.
    void AddDeferredBagIfChanged(OBJECT_ID object, const CWireObject& bag);
    void DumpTypeSets() override;          // deploy_registry.cpp
    void DumpObjectTypeGraph() override;   // deploy_typegraph.cpp
    bool IsObjectSchedulable(const CInfoObject& object) override;
    virtual bool PluginFileExists(const DeploymentSubsystem::PluginInfo& record);

    // ---- plugin registry (deploy_registry.cpp) ---------------------------------------
    void AddPlugin(const ConstInfoObjectPtr& plugin);
    // The same with the plugin's root folders resolved already (ResolvePluginRootFolders).
    void AddPlugin(const ConstInfoObjectPtr& plugin, const std::optional<std::set<OBJECT_ID>>& rootFolders);
    // Whether the registry knows `plugin` as the plugin object of its type.
    bool IsRegisteredPluginObject(const CInfoObject& plugin) const;
    bool GetCachedInfo(ObjectType type, PluginInfoPtr& out);
    void SetCachedInfo(ObjectType type, const PluginInfoPtr& info);
    void RefreshCachedInfo(const CInfoObject& plugin);
    void BuildInfo(int32_t platform, ObjectType type, PluginInfoPtr& out, bool flag = false);

    // ---- root folders (deploy_rootfolders.cpp) ------------------------------------------
    void RegisterPluginRootFolders(const CInfoObject& plugin, ObjectType type, const SWCharString& progId);
    // The root folders under which objects of the plugin's type must be created,
    // resolved now; none when the plugin needs none or names none that exists.
    std::optional<std::set<OBJECT_ID>> ResolvePluginRootFolders(const CInfoObject& plugin, const SWCharString& progId);
    void RegisterPluginRootFolders(ObjectType type, const std::optional<std::set<OBJECT_ID>>& rootFolders);
    void ForgetTypeRootFolders(ObjectType type);
    bool IsRootFolder(OBJECT_ID id) const;
    bool ComputeRootFolder(const OBJECT_ID& object, OBJECT_ID& rootFolder);
    void GetAncestors(const OBJECT_ID& object, std::set<OBJECT_ID>& out);

    // ---- type graph (deploy_typegraph.cpp) ---------------------------------------------
    void BuildObjectTypeGraph(const std::vector<PluginInfoPtr>& pluginCache);
    // Which objects lie above which root folder; recorded again once the default
    // objects are settled, since a root folder placed by CUID has its parent only then.
    void RecordRootFolderAncestors();

    // ---- right collections (deploy_rightcollections.cpp) ---------------------------------
    int32_t ObjectTypeToRightCollection(const CInfoObject& plugin);
    // A right collection that a plugin gives: values above the highest are reported and give 0.
    int32_t CheckedRightCollection(int32_t value, const SWCharString& pluginName);
    // The right collection of a type bound to `rootFolders` (none: unbound).
    int32_t RightCollectionOfRootFolders(const std::set<OBJECT_ID>* rootFolders);
    void BuildObjectTypeToRightCollectionMapAndInitPluginCache();
    void GetRightsFromBag(const CWireObject& bag, ObjectType type, bool typeIndependent, RightInfoSet& out);

    // ---- rights and roles (deploy_rights.cpp) -----------------------------------------------
    SWCharString SystemFolderProgId(const CInfoObject& object);
    bool HasCustomRights(const SWCharString& progId);
    // A role that names no object yet is noted in `outcome` as waited for; a role
    // the host refuses, as a failure.
    void SetRoleAndRightsHelper(OBJECT_ID principal, const RolePlusRights& rights, const CInfoObject& object,
                                WorkOutcome* outcome = nullptr);
    // A right that names a kind no plugin has is dropped with a report; `outcome`
    // then waits for that kind.
    void SetRights(OBJECT_ID object, OBJECT_ID principal, const std::vector<RightSpec>& rights, WorkOutcome* outcome = nullptr);
    void SetLongRights(OBJECT_ID object, OBJECT_ID principal, const std::vector<LongRightSpec>& rights,
                       WorkOutcome* outcome = nullptr);

    // ---- property-level security (deploy_propsecurity.cpp) ---------------------------------
    void readPropertyLevelSecurity(const CInfoObject& plugin, ObjectType type, const SWCharString& pluginName);
    // While plugins load, property rights are read once every plugin is
    // registered: their SI_KIND may name a plugin registered after them.
    void DeferPropertyLevelSecurity();
    void ReadDeferredPropertyLevelSecurity();
    bool GetPropertyRightsEntry(const CWireObject& bag, const SWCharString& pluginName, int32_t& rightId);

    // ---- default objects from files (deploy_defobjects.cpp) -----------------------------------
    void CreateDefaultObjects();
    // Creates or updates the object of one default-object file (CreateDefaultObjects).
    void CreateDefaultObject(IObjectSubsystem& objSys, const VersionedInfoObjectPtr& file);
    void UpdateObjectProps(CInfoObject& copy, int32_t existingVersion, const CPluginHandlerTypes::VersionedInfoObject& file,
                           int32_t fileVersion);
    static void CopyPropWithPath(CWireObject& destination, const CWireObject& source, const SWCharString& path);
    // Copies the relationship arrays of SI_DEFAULT_RELATIONSHIPS that have a path
    // versioned in (existingVersion, fileVersion], each array whole.
    static void CopyVersionedRelationships(CWireObject& destination, const CWireObject& source,
                                           const std::map<SMapString, int32_t>& versions, int32_t existingVersion,
                                           int32_t fileVersion);

    // ---- unfinished work of earlier start-ups (deploy_pendingwork.cpp) -------------------------
    // Reads what the last start-up left unfinished (after the built-in objects exist).
    void LoadPendingWork();
    // The version before the unfinished start-up that last wrote `existing`, when
    // that start-up did not finish with it; the object is then redone whole.
    std::optional<int32_t> UnfinishedFromVersion(const CInfoObject& existing) const;
    // The waiting entry of a default object, if an earlier start-up left one.
    const PendingWork::Entry* WaitingEntry(const SGUID& cuid) const;
    void QueueWaitingWork(WaitingWork work) { m_waitingWorkQueued.push_back(std::move(work)); }
    // Records, once, before the first mark on a default object is dropped and
    // before the first right is set, every piece of work this start-up has still
    // to do; false when it could not be recorded (the marks then stay).
    bool EnsurePendingWorkRecorded();
    // The built-in objects that have compiled-in rights and no access list yet:
    // this start-up sets their rights, so the record lists them until it is done.
    std::vector<OBJECT_ID> BuiltInsAwaitingRights();
    // Writes what this start-up leaves unfinished, once its last step has run.
    void FinishPendingWork();
    // Keeps the recorded work, and what failed since, when the relationships step
    // ends with an exception.
    void KeepPendingWorkAfterFailure();
    void NoteUnfinished(const SGUID& cuid, int32_t fromVersion, const WorkOutcome& outcome);
    // The CUIDs that waiting work waits for and that name an object now.
    std::set<SGUID> WaitedForThatExist();
    // Due when it waits for nothing, or an object it waits for exists (`existing`),
    // or a kind it waits for has a plugin now.
    bool IsDue(const std::set<SGUID>& waitingFor, const std::set<std::string>& waitingForKinds,
               const std::set<SGUID>& existing) const;
    // The kinds that the rights of `record` name and no plugin has, looked for as
    // applying them would: not for a principal named by a CUID not in `existing`.
    std::set<std::string> MissingKinds(const DefObjPostProcessingInfo& record, const std::set<SGUID>& existing) const;
    bool KnowsKind(const SWCharString& kind) const;
    // Applies the waiting rights and queues the waiting relationships of default
    // objects whose awaited objects now exist (`existing`).
    void RedoWaitingWork(const std::set<SGUID>& existing);
    void QueueWaitingRelationships(const CInfoObject& object, const CWireObject& relationships, const DefObjPostProcessingInfo& record);

    // ---- default object rights and roles (deploy_defobjrights.cpp) -----------------------------
    void CollectPrincipalRights(const CInfoObject& object, bool isNew, int32_t existingVersion, int32_t fileVersion,
                                const std::map<SMapString, int32_t>& versions, DefObjPostProcessingInfo& record);
    void GetRole(const CWireObject& principalBag, const SWCharString& principalCuid, OBJECT_ID principalId,
                 const SWCharString& objectName, DefObjPostProcessingInfo& record);
    void GetRight(const CWireObject& rightBag, const SWCharString& principalCuid, OBJECT_ID principalId,
                  const SWCharString& objectName, int32_t rightNumber, DefObjPostProcessingInfo& record);
    static bool GetRoleCuidFromBag(const CWireObject& bag, PropId cuidProp, PropId legacyProp, SWCharString& out);

    // ---- post-processing (deploy_postprocess.cpp) -----------------------------------------------
    void UpdateObjectTypesAndParent();
    struct Settlement;
    // Deletes a default object that cannot stay (none is returned), or gives the
    // type and parent it settles to.
    std::optional<Settlement> VetDefaultObject(const DefObjPostProcessingInfo& record);
    void WriteSettledObject(const Settlement& settlement);
    void SetDefObjRoleAndRights(const CInfoObject& object, DefObjPostProcessingInfo record, WorkOutcome* outcome = nullptr);
    // The roles a new default object gives groups 1 and 2 unless its file names them.
    static void AddDefaultGroupRoles(DefObjPostProcessingInfo& record);
    // The compiled-in rights step for built-in object `id`; `object` is empty when it
    // is missing. `redo` sets the rights even when the object has an access list.
    void ApplyBuiltInRights(OBJECT_ID id, const ConstInfoObjectPtr& object, bool redo = false, WorkOutcome* outcome = nullptr);
    void DeleteWithDescendants(OBJECT_ID id);

    // ---- relationships (deploy_relationships.cpp) -------------------------------------------------
    void LoadDefaultRelationships();
    void AddRelationshipsForDefaultObjects();

    ISubsystemManager* Manager() const { return m_pSubsystemManager; }
    PluginHelper& Helper() { return m_pluginHelper; }

    // Read-only views for the host's diagnostics and for tests.
    const PluginInfoMaps& Maps() const { return m_pluginInfoMaps; }
    const std::vector<DefObjPostProcessingInfo>& PostProcessingList() const { return m_postProcessing; }
    const std::list<DeferredBag>& DeferredBags() const { return m_deferredBags; }
    const std::list<InfoObjectPtr>& DeferredRelationshipObjects() const { return m_deferredRelationshipObjects; }
    const std::set<OBJECT_ID>& NewObjects() const { return m_newObjects; }
    const std::set<OBJECT_ID>& RootFolders() const { return m_rootFolders; }
    const PropertyRuleTable& PropertyLevelSecurity() const { return m_propertyLevelSecurity; }
    const ObjectTypeGraph& TypeGraph() const { return m_typeGraph; }

    // Test hooks: queue what CreateDefaultObjects would queue, without descriptor files.
    void QueuePostProcessing(DefObjPostProcessingInfo record) { m_postProcessing.push_back(std::move(record)); }
    void QueueRelationshipObject(InfoObjectPtr object) { m_deferredRelationshipObjects.push_back(std::move(object)); }

private:
    SWCharString PluginDirectory() override;  // IPluginLocation
    // IPluginLocation; while plugins load, answered from one index of the plugin directory.
    void ListFiles(const SWCharString& pattern, std::vector<SFileSysEntry>& out) override;
    // IPluginLocation; while new plugins are created, their XSD and icon files are read ahead.
    bool TakeReadAhead(const SWCharString& name, const SWCharString& resolved, std::string& bytes) override;
    void StartReadingPluginFilesAhead(std::vector<SWCharString> names);
    void StartReadingPluginDirectoryIndex();
    void StartReadingDefaultObjectFilesAhead();

    PluginFilter m_pluginFilter;
    DepSSCallback m_callback;
    ISubsystemManager* m_pSubsystemManager = nullptr;
    std::vector<DefObjPostProcessingInfo> m_postProcessing;
    std::list<InfoObjectPtr> m_deferredRelationshipObjects;
    std::list<DeferredBag> m_deferredBags;
    std::set<OBJECT_ID> m_newObjects;
    std::atomic<bool> m_relationshipsLoaded{false};

    // Unfinished work (deploy_pendingwork.cpp), all on the start-up thread.
    std::string m_storedPendingWork;        // the record as the repository holds it
    PendingWork m_dueWork;                  // left by a failure: redone whole
    PendingWork m_waitingWork;              // waiting for objects: decided once all exist
    std::vector<WaitingWork> m_waitingWorkQueued;
    std::set<OBJECT_ID> m_createdBuiltIns;  // built-in objects this start-up created
    PendingWork m_startedWork;              // default objects this start-up wrote
    PendingWork m_unfinished;               // what this start-up leaves unfinished
    bool m_pendingWorkRecorded = false;
    bool m_pendingWorkAttempted = false;
    PendingWork m_recordedWork;             // as recorded before the first mark was dropped
    std::set<SGUID> m_pendingSeen;          // default objects whose file this start-up read
    std::set<OBJECT_ID> m_unsettled;        // default objects whose settling failed: they keep their mark
    // The relationship objects held back, by id: their version before this
    // start-up, and whether they are written only if their target now exists (an
    // earlier start-up wrote them but could not resolve the target).
    struct HeldBackInfo {
        int32_t fromVersion = PendingWork::kCreated;
        bool onlyWhenTargetExists = false;
        std::set<SGUID> waitingFor;  // what the earlier start-up's entry waited for
    };
    std::map<OBJECT_ID, HeldBackInfo> m_heldBack;

    // plugin registry
    std::set<ObjectType> m_schedulableTypes;
    std::set<ObjectType> m_destinationableTypes;
    std::set<ObjectType> m_auditableTypes;
    std::set<OBJECT_ID> m_rootFolders;                  // the folders some registered type requires
    std::map<OBJECT_ID, size_t> m_rootFolderUses;       // how many registered types require each
    std::map<ObjectType, std::set<OBJECT_ID>> m_typeToRootFolders;
    PluginInfoMaps m_pluginInfoMaps;
    PluginInfoCache m_pluginInfoCache;

    // service objects
    FndLib400::CS_Wrapper m_serviceObjectLock;
    std::map<SGUID, SWCharString> m_serviceCuidToName;
    std::map<SGUID, OBJECT_ID> m_serviceCuidToId;
    std::map<SWCharString, OBJECT_ID> m_serviceNameToId;

    PropertyRuleTable m_propertyLevelSecurity;
    // The plugin object added last for each type while property rights wait
    // for the registry to be complete (DeferPropertyLevelSecurity).
    bool m_deferPropertyLevelSecurity = false;
    std::map<ObjectType, ConstInfoObjectPtr> m_pendingPropertyLevelSecurity;
    PluginHelper m_pluginHelper;
    // Loading plugins lists the plugin directory for every plugin with schemas:
    // while LoadPluginInfo runs, those listings come from one index, read on a
    // helper thread while the plugin descriptors are read and dropped when
    // loading ends, so later listings see the directory as it is then.
    bool m_indexPluginListings = false;
    std::future<std::unique_ptr<SDirectoryIndex>> m_pluginDirectoryIndexBeingRead;
    std::unique_ptr<SDirectoryIndex> m_pluginDirectoryIndex;
    std::unique_ptr<CPluginFilePrefetch> m_pluginFilePrefetch;
    ObjectTypeGraph m_typeGraph;
    std::map<ObjectType, int32_t> m_typeToRightCollection;
};
