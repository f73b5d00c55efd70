// The deployment subsystem's interface, as the host and the other subsystems see it.
#pragma once

#include "foundation/sortedset.h"
#include "subsystem.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace DeploymentSubsystem {

// The record of one plugin type, built from its plugin object. Shared between
// the plugin info cache and every caller that holds a pointer; immutable once
// handed out.
struct PluginInfo {
    // In-class defaults are the values of any field a constructor leaves unset: ids, type and
    // counts start at zero, strings and vectors empty.
    SGUID m_CUID;
    OBJECT_ID m_objectId = 0;
    uint32_t m_category = 0;
    SWCharString m_progId;
    SWCharString m_kind;
    SWCharString m_string399;
    ObjectType m_type = 0;
    SWCharString m_descriptorFile;   // property 400
    SWCharString m_xsdFileName;      // SI_PLUGIN_XSD_FILENAME (deprecated single XSD)
    SWCharString m_xsdFileNameBase;  // SI_PLUGIN_XSD_FILENAME_BASE
    SWCharString m_pluginString;     // property 1 (SI_VALUE)
    SWCharString m_string405;
    // Icon file names and icon contents are two separate vectors; nothing in the type ties their
    // lengths together, so code pairing them by index must check both sizes.
    std::vector<SWCharString> m_iconFileNames;
    std::vector<SWCharString> m_iconContents;
    std::vector<SWCharString> m_rootFolderCuids;
    std::vector<SWCharString> m_unusedStrings;
    std::vector<uint32_t> m_rootFolderIds;
    // Plugin Boolean properties 567, 680, 572, 578, 2609, 1951, 613, 144, 145.
    bool m_flag567 = false;
    bool m_auditable = false;        // 680
    bool m_schedulable = false;      // 572
    int32_t m_long21 = 0;            // property 21
    // Unlike the other flags this one defaults to true, so a record that never sets it reads as
    // true.
    bool m_flag1951 = true;
    bool m_destinationable = false;  // 578
    bool m_hasUrl = false;           // 2609, the URL flag of plugin loading
    bool m_isLeaf = false;           // 613
    bool m_flag144 = false;
    bool m_flag145 = false;
    // Copied bags: roles 621, rights 620, property rights 2493, limits 624, the
    // whole property bag of the plugin object, parent types 3222, child types 3225.
    std::shared_ptr<const CWireObject> m_rolesBag;
    std::shared_ptr<const CWireObject> m_rightsBag;
    std::shared_ptr<const CWireObject> m_propertyRightsBag;
    std::shared_ptr<const CWireObject> m_limitsBag;
    std::shared_ptr<const CWireObject> m_wholeBag;
    std::shared_ptr<const CWireObject> m_parentTypesBag;
    std::shared_ptr<const CWireObject> m_childTypesBag;
    bool m_existsUnderAllTypes = false;
    bool m_existsAboveAllTypes = false;
    int32_t m_rightCollection = 0;   // property 3248
};

}  // namespace DeploymentSubsystem

using PluginInfoPtr = std::shared_ptr<const DeploymentSubsystem::PluginInfo>;
// The ProgIDs of an answer, in case-insensitive order, each once.
using ProgIdSet = SSortedSet<SWCharStringCI>;

// Every method is pure virtual and the declaration order fixes the virtual-table slots, so adding,
// removing or reordering a method shifts every later slot for code built against the old layout.
class IDeploymentSubsystem : public ISubsystem {
public:
    // One right or limit as reported to callers.
    struct RightInfo {
        int32_t m_rightId = 0;
        int32_t m_value = 0;
        // Orders by right id, then by value, so a RightInfoSet keeps one entry per distinct pair:
        // {5,1} and {5,2} are both kept with {5,1} first, while a second {5,1} is dropped.
        friend bool operator<(const RightInfo& a, const RightInfo& b) {
            return a.m_rightId != b.m_rightId ? a.m_rightId < b.m_rightId : a.m_value < b.m_value;
        }
        // The defaulted equality compares both fields, so it agrees with operator<: two entries
        // are equal exactly when neither orders before the other.
        friend bool operator==(const RightInfo&, const RightInfo&) = default;
    };
    using RightInfoSet = std::set<RightInfo>;

    // Rights that protect one property.
    struct PropertyRule {
        SWCharString m_propertyName;
        int32_t m_propertyId = 0;
        // Several right ids may protect one property; the vector keeps them in the order they were
        // added, with nothing removing repeats.
        std::vector<int32_t> m_rightIds;
    };

    // Lifecycle (after Init and Terminate of ISubsystem).
    virtual void LoadPluginInfo() = 0;
    virtual void LoadRelationships() = 0;
    virtual void Init_LoadPluginsAndDFOs() = 0;
    virtual void UpdateDefaultObjectRights() = 0;
    virtual bool AreRelationshipsLoaded() = 0;

    // Queries, in virtual-table order.
    virtual void GetPluginInfos(int32_t platform, uint32_t category, std::vector<PluginInfoPtr>& out) = 0;
    // PluginInfoPtr is a shared pointer to const, so the record written to out stays alive while
    // the caller holds it, even after the cache drops its own reference.
    virtual void GetPluginInfo(int32_t platform, ObjectType type, PluginInfoPtr& out, bool bypassCache) = 0;
    virtual void GetPluginInfoByProgId(int32_t platform, const SWCharString& progId, PluginInfoPtr& out) = 0;
    virtual void GetPluginInfoByKind(int32_t platform, const SWCharString& kind, PluginInfoPtr& out) = 0;
    virtual void GetAllObjectTypes(std::set<ObjectType>& out) = 0;
    virtual bool GetTypeRootFolders(ObjectType type, std::set<OBJECT_ID>& out) = 0;
    virtual bool IsSchedulable(ObjectType type) = 0;
    virtual bool IsDestinationable(ObjectType type) = 0;
    virtual bool IsAuditable(ObjectType type) = 0;
    virtual bool GetServiceObjectNameByCuid(const SGUID& cuid, SWCharString& out) = 0;
    virtual bool GetServiceObjectIdByCuid(const SGUID& cuid, OBJECT_ID& out) = 0;
    virtual bool GetServiceObjectIdByName(const SWCharString& name, OBJECT_ID& out) = 0;
    virtual int32_t GetRightCollection(ObjectType type) = 0;
    // Results land in a ProgIdSet, so two ProgIDs that differ only in case, such as Acme.Type and
    // acme.type, arrive as one entry.
    virtual void ProgIdsWithCustomRights(OBJECT_ID object, ProgIdSet& out) = 0;
    virtual void GetAllowedChildTypes(const OBJECT_ID& object, const SWCharString& progId, ProgIdSet& out) = 0;
    virtual SWCharString& GetProgIdByType(SWCharString& out, ObjectType type) = 0;
    virtual SWCharString& GetKindByType(SWCharString& out, ObjectType type) = 0;
    virtual OBJECT_ID& GetPluginObjectIdByType(OBJECT_ID& out, ObjectType type) = 0;
    virtual ObjectType GetTypeByProgId(const SWCharString& progId) = 0;
    virtual ObjectType GetTypeByKind(const SWCharString& kind) = 0;
    virtual SWCharString& GetPluginStringByType(SWCharString& out, ObjectType type) = 0;
    virtual SWCharString& GetPluginStringByProgId(SWCharString& out, const SWCharString& progId) = 0;
    virtual SWCharString& GetPluginStringByKind(SWCharString& out, const SWCharString& kind) = 0;
    virtual SWCharString& GetPluginDirectory(SWCharString& out, int32_t platform) = 0;
    // Rights and limits share the RightInfo shape and the same set, so one id-then-value order
    // applies to both lists.
    virtual void GetRightsList(int32_t type, RightInfoSet& out) = 0;
    virtual void GetLimitsList(int32_t type, RightInfoSet& out) = 0;
    virtual void GetApplicableRightsLists(OBJECT_ID object, RightInfoSet& rights, RightInfoSet& limits) = 0;
    virtual void GetRightsForRoles(std::map<OBJECT_ID, RightInfoSet>& out) = 0;
    // Results are keyed by ObjectType, one RightInfoSet per type, with rights and limits in
    // separate maps; progIds is passed by non-const reference, so the call may fill or change it.
    virtual void GetApplicableRights(OBJECT_ID object, ProgIdSet& progIds, std::map<ObjectType, RightInfoSet>& rights,
                                     std::map<ObjectType, RightInfoSet>& limits) = 0;
    virtual void GetSystemRights(OBJECT_ID object, RightInfoSet& out) = 0;
    virtual void GetRoleSDKStyle(OBJECT_ID object, int32_t roleId, RightInfoSet& out) = 0;
    // The vector keeps whatever order the implementation produces; nothing in this interface sorts
    // or merges rules by property.
    virtual void GetPropertyRules(const CInfoObject& object, int32_t accessCode, std::vector<PropertyRule>& out) = 0;
    virtual void GetRoleRightsList(ObjectType type, int32_t roleId, RightInfoSet& out) = 0;
    virtual void GetIndexObjects(std::vector<InfoObjectPtr>& out) = 0;
    virtual void AddDeferredBag(OBJECT_ID object, const CWireObject& bag, bool flag) = 0;
    virtual void DumpTypeSets() = 0;
    virtual void DumpObjectTypeGraph() = 0;
    virtual bool IsObjectSchedulable(const CInfoObject& object) = 0;
};

// The module's one exported function.
extern "C" ISubsystem* GetDeploymentSubsystem();
using GetDeploymentSubsystemFn = ISubsystem* (*)();
