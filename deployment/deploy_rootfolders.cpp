// Root folders: the folders under which objects of a plugin type must be
// created, recorded per type while plugins are added, and the questions the
// type graph and the queries ask about them.
#include "deploy.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"

namespace {

constexpr OBJECT_ID kTopmostObject = 4;  // climbing for a root folder stops here

// The root folders that the plugin names by CUID and that exist.
std::set<OBJECT_ID> ResolveRootFolderCuids(IObjectSubsystem& objSys, const CInfoObject& plugin, const SWCharString& progId) {
    std::set<OBJECT_ID> ids;
    std::vector<SWCharString> cuids;
    std::map<SGUID, OBJECT_ID> cuidToId;
    if (!PluginHelper::GetRootFolderIds(objSys, cuids, cuidToId, plugin)) return ids;
    for (const SWCharString& text : cuids) {
        SGUID cuid;
        auto found = SGUID::TryParse(text, cuid) ? cuidToId.find(cuid) : cuidToId.end();
        if (found == cuidToId.end()) {
            DEPLOY_ASSERT_MSG("FALSE", "No object with CUID %1 while adding plugin %2", text, progId);
            continue;
        }
        DEPLOY_TRACE(0, "Plugin %1 must be under root folder %2", progId, found->second);
        ids.insert(found->second);
    }
    return ids;
}

}  // namespace

void CDeploy::RegisterPluginRootFolders(const CInfoObject& plugin, ObjectType type, const SWCharString& progId) {
    RegisterPluginRootFolders(type, ResolvePluginRootFolders(plugin, progId));
}

std::optional<std::set<OBJECT_ID>> CDeploy::ResolvePluginRootFolders(const CInfoObject& plugin, const SWCharString& progId) {
    bool mustCreateUnderRootFolder = false;
    if (!plugin.GetPropBoolean(PropIds::SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER, mustCreateUnderRootFolder) ||
        !mustCreateUnderRootFolder)
        return std::nullopt;

    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    std::set<OBJECT_ID> ids = ResolveRootFolderCuids(objSys, plugin, progId);
    if (ids.empty()) {
        int32_t fallback = 0;
        if (!plugin.GetPropLong(PropIds::SI_PLUGIN_ROOTFOLDER_ID, fallback)) {
            DEPLOY_ASSERT_MSG("FALSE",
                              "Object number %1 has WP_SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER set but "
                              "WP_SI_PLUGIN_ROOTFOLDER_CUIDS is missing or ill-formed",
                              plugin.GetId());
            return std::nullopt;
        }
        ids.insert(static_cast<OBJECT_ID>(fallback));
        DEPLOY_TRACE(2,
                     "Object number %1 has WP_SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER set but WP_SI_PLUGIN_ROOTFOLDER_CUIDS "
                     "is missing or ill-formed, using WP_SI_PLUGIN_ROOTFOLDER_ID instead",
                     plugin.GetId());
    }
    return ids;
}

void CDeploy::RegisterPluginRootFolders(ObjectType type, const std::optional<std::set<OBJECT_ID>>& rootFolders) {
    ForgetTypeRootFolders(type);
    if (!rootFolders) return;
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    objSys.RegisterRootFolders(*rootFolders);
    m_typeToRootFolders[type] = *rootFolders;
    for (OBJECT_ID folder : *rootFolders)
        if (m_rootFolderUses[folder]++ == 0) m_rootFolders.insert(folder);
}

// A type registered again (its plugin learnt from the repository, then rewritten
// from a changed descriptor) gives up the folders it named before: a folder that
// no registered type requires any more is no root folder, so the answers do not
// depend on what the repository held before this start-up.
void CDeploy::ForgetTypeRootFolders(ObjectType type) {
    const auto found = m_typeToRootFolders.find(type);
    if (found == m_typeToRootFolders.end()) return;
    for (OBJECT_ID folder : found->second) {
        const auto uses = m_rootFolderUses.find(folder);
        if (uses == m_rootFolderUses.end() || --uses->second > 0) continue;
        m_rootFolderUses.erase(uses);
        m_rootFolders.erase(folder);
    }
    m_typeToRootFolders.erase(found);
}

bool CDeploy::IsRootFolder(OBJECT_ID id) const { return m_rootFolders.count(id) != 0; }

bool CDeploy::GetTypeRootFolders(ObjectType type, std::set<OBJECT_ID>& out) {
    auto found = m_typeToRootFolders.find(type);
    if (found == m_typeToRootFolders.end()) return false;
    out.insert(found->second.begin(), found->second.end());
    return true;
}

bool CDeploy::ComputeRootFolder(const OBJECT_ID& object, OBJECT_ID& rootFolder) {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    ConstInfoObjectPtr current = objSys.GetObject(object);
    if (!current) throw HostErrors::ObjectNotFound(object, "Object or ancestor not found while computing root folder");

    std::set<OBJECT_ID> visited;  // a damaged repository may hold a cycle of parents
    while (current && visited.insert(current->GetId()).second) {
        if (current->GetId() == kTopmostObject) return false;
        std::set<OBJECT_ID> typeFolders;
        if (GetTypeRootFolders(current->GetType(), typeFolders) && typeFolders.size() == 1) {
            rootFolder = *typeFolders.begin();
            return true;
        }
        if (IsRootFolder(current->GetId())) {
            rootFolder = current->GetId();
            return true;
        }
        current = objSys.GetObject(current->GetParent());
    }
    return false;
}

void CDeploy::GetAncestors(const OBJECT_ID& object, std::set<OBJECT_ID>& out) {
    IObjectSubsystem& objSys = m_pSubsystemManager->GetObjSys();
    std::set<OBJECT_ID> visited;  // stops on a cycle of parents
    for (ConstInfoObjectPtr current = objSys.GetObject(object); current && visited.insert(current->GetId()).second;) {
        out.insert(current->GetId());
        if (current->GetParent() == 0) break;
        current = objSys.GetObject(current->GetParent());
    }
}
