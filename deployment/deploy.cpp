// CDeploy: entry point, lifecycle, the start-up sequence and the two hooks that
// the module registers with the object subsystem.
#include "deploy.h"

#include "defobjects.h"
#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/logger.h"
#include "foundation/resources.h"
#include "foundation/trace.h"

#include <new>

namespace {
constexpr const char* kInvalidPluginObject = "Error: the plugin InfoObject must have a valid objectId, typeId, and name.\n";
}

// The module's version, for a host that shows what it loaded.
extern "C" __attribute__((visibility("default"))) const char* DeploymentModuleVersion() { return DEPLOY_VERSION; }

extern "C" __attribute__((visibility("default"))) ISubsystem* GetDeploymentSubsystem() {
    try {
        return new CDeploy();
    } catch (...) {
        return nullptr;
    }
}

CDeploy::CDeploy() : m_callback(this) {}

CDeploy::~CDeploy() = default;

bool CDeploy::Init(ISubsystemManager* manager) {
    if (manager == nullptr) return false;

    CWireObject::InitializeStaticPropertyMap();
    SResManager::Initialize();
    SLogger::Initialize();

    m_pSubsystemManager = manager;

    if (!m_pluginHelper.Init()) {
        DEPLOY_TRACE(0, "CDeploy::Init(): Failed to init Plugin Manager");
        return false;
    }

    m_pluginInfoMaps.m_Kind_ObjectType.Clear();
    m_pluginInfoMaps.m_ProgId_ObjectType.Clear();
    m_pluginInfoMaps.m_ObjectId_ObjectType.Clear();
    m_typeToRootFolders.clear();
    m_rootFolders.clear();
    m_rootFolderUses.clear();
    m_postProcessing.clear();

    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    objSys.RegisterFilter(&m_pluginFilter, 0);
    objSys.RegisterCallback(&m_callback, 0);
    StartReadingDefaultObjectFilesAhead();
    return true;
}

// A host that is still opening its repository when the module is initialised
// lets helper threads read the default-object files meanwhile; the start-up
// takes what they read. Nothing is reported or changed before then.
void CDeploy::StartReadingDefaultObjectFilesAhead() {
    try {
        m_pluginHelper.ReadDefaultObjectFilesAhead(PluginDirectory());
    } catch (...) {
        // Only a head start (no plugin subsystem yet, no thread): the start-up
        // reads the files and meets any failure itself.
    }
}

bool CDeploy::Terminate() {
    m_pluginHelper.DropReadAhead();  // its helpers stop before the services they may use
    if (m_pSubsystemManager != nullptr) {
        IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
        objSys.UnregisterFilter(&m_pluginFilter, 0);
        objSys.UnregisterCallback(&m_callback, 0);
    }
    CWireObject::TerminateStaticPropertyMap();
    SLogger::Terminate();
    SResManager::Terminate();
    delete this;
    return true;
}

void CDeploy::Init_LoadPluginsAndDFOs() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::Init_LoadPluginsAndDFOs");
    // A read-ahead of the plugin descriptors that loading the plugins did not
    // take (a host's own plugin loading, an exception) stops here.
    struct ReadAheadScope {
        PluginHelper& helper;
        ~ReadAheadScope() { helper.DropReadAhead(); }
    } readAhead{m_pluginHelper};
    m_createdBuiltIns.clear();
    BuildDefaultObjs(*m_pSubsystemManager, m_newObjects, &m_createdBuiltIns);
    LoadPendingWork();
    CreateDefaultObjects();
    LoadPluginInfo();  // virtual: a host may extend plugin loading
    UpdateObjectTypesAndParent();
    BuildObjectTypeToRightCollectionMapAndInitPluginCache();
}

void CDeploy::LoadRelationships() {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::LoadRelationships");
    try {
        LoadDefaultRelationships();
    } catch (...) {
        KeepPendingWorkAfterFailure();
        throw;
    }
    AddRelationshipsForDefaultObjects();
    FinishPendingWork();
    m_relationshipsLoaded = true;
}

bool CDeploy::AreRelationshipsLoaded() { return m_relationshipsLoaded; }

SWCharString CDeploy::PluginDirectory() {
    SWCharString directory;
    return GetPluginDirectory(directory, -1);
}

bool CDeploy::TakeReadAhead(const SWCharString& name, const SWCharString& resolved, std::string& bytes) {
    return m_pluginFilePrefetch && m_pluginFilePrefetch->Take(name, resolved, bytes);
}

void CDeploy::ListFiles(const SWCharString& pattern, std::vector<SFileSysEntry>& out) {
    if (!m_indexPluginListings) {
        IPluginLocation::ListFiles(pattern, out);
        return;
    }
    if (!m_pluginDirectoryIndex) {
        // The index read ahead, or, when none was started, read here; either way
        // a directory that cannot be read throws SFileSysException here.
        if (m_pluginDirectoryIndexBeingRead.valid())
            m_pluginDirectoryIndex = m_pluginDirectoryIndexBeingRead.get();
        else
            m_pluginDirectoryIndex = std::make_unique<SDirectoryIndex>(PluginDirectory());
    }
    m_pluginDirectoryIndex->listing(pattern, out);
}

void CDeploy::PluginFilter::FilterObject(void* /*context*/, InfoObjectPtr& object) {
    if (!object || !object->IsPluginObject()) return;
    const bool valid = object->GetId() != 0 && object->GetType() != 0 && !object->GetName().empty();
    if (valid) return;
    DEPLOY_ASSERT_MSG(kInvalidPluginObject, "%1", kInvalidPluginObject);
    throw ISubsystem::Error(ErrorNumbers::InvalidPluginObject, 0, kInvalidPluginObject);
}

void CDeploy::DepSSCallback::Notify(int, int, ConstInfoObjectPtr& object, int, int) {
    // A plugin object that the registry does not know for its type (a new
    // plugin is registered once its commit succeeded) has no record to refresh.
    if (!object || !object->IsPluginObject() || !m_owner->IsRegisteredPluginObject(*object)) return;
    m_owner->RefreshCachedInfo(*object);
}

SWCharString& CDeploy::GetPluginDirectory(SWCharString& out, int32_t platform) {
    IPluginSubsystem& plugins = m_pSubsystemManager->GetPluginSys();
    out = plugins.GetPluginBaseDirectory();
    if (platform != -1) out = MakePath(out, plugins.GetPlatformDirectoryName(platform));
    return out;
}

void CDeploy::AddDeferredBag(OBJECT_ID object, const CWireObject& bag, bool flag) {
    m_deferredBags.push_back(DeferredBag{object, bag.MakeURLA(0, 0), flag, false, std::nullopt});
}

void CDeploy::AddDeferredBagIfChanged(OBJECT_ID object, const CWireObject& bag) {
    m_deferredBags.push_back(DeferredBag{object, bag.MakeURLA(0, 0), false, true, std::nullopt});
}
