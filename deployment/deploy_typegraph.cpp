// CDeploy and the object type graph: building the graph from the plugin records at
// the end of plugin loading, and the allowed-child-types query.
#include "deploy.h"

#include "foundation/assertion.h"

#include <iostream>

namespace {

using ProgId = ObjectTypeGraph::ProgId;

// The count starts at 0, so a bag that GetArrayTotal does not fill counts as empty.
int32_t ArrayTotal(const CWireObject& bag) {
    int32_t total = 0;
    bag.GetArrayTotal(total);
    return total;
}

// Callers pass indexes 1 through ArrayTotal, so elements are numbered from 1.
SWCharString ArrayString(const CWireObject& bag, int32_t index) {
    SWCharString text;
    bag.GetPropString(CWireObject::ElementId(static_cast<uint32_t>(index)), text);
    return text;
}

}  // namespace

// Works in a fixed order: nodes and root folders first, then the ancestors of the root folders,
// then edges from every plugin record, and the closure only once all edges are in.
void CDeploy::BuildObjectTypeGraph(const std::vector<PluginInfoPtr>& pluginCache) {
    std::set<ProgId> knownTypes;
    for (const PluginInfoPtr& info : pluginCache)
        if (info) knownTypes.insert(ProgId(info->m_progId));

    const std::set<OBJECT_ID> hostRootSet = m_pSubsystemManager->GetPluginSys().GetTopLevelContainers();

    // Keyed by ProgId, so several object types that map to one ProgId get the union of their
    // folders.
    std::map<ProgId, std::set<OBJECT_ID>> mapping;
    for (const auto& [type, folders] : m_typeToRootFolders) {
        std::set<OBJECT_ID> accepted = folders;
        // A folder set that holds 23 also accepts each of the host's top-level containers.
        if (accepted.count(23)) accepted.insert(hostRootSet.begin(), hostRootSet.end());
        auto progId = m_pluginInfoMaps.m_ProgId_ObjectType.LookupB(type);
        // A type that has root folders but no ProgId gets no entry; the assertion reports it and
        // the loop goes on.
        if (!progId) {
            DEPLOY_ASSERT_MSG("", "CDeploy::BuildObjectTypeGraph: No ProgID for object type %1 with root folders", type);
            continue;
        }
        mapping[*progId].insert(accepted.begin(), accepted.end());
    }
    m_typeGraph.SetTypesAndRootFolders(knownTypes, mapping);

    RecordRootFolderAncestors();

    for (const PluginInfoPtr& plugin : pluginCache) {
        if (!plugin) continue;
        const DeploymentSubsystem::PluginInfo& info = *plugin;
        const ProgId type(info.m_progId);
        // Registration is judged by the ProgId-to-type map, not by knownTypes, so a ProgId that
        // appears only in a plugin record gets no edge.
        auto isRegistered = [this](const SWCharString& progId) {
            return m_pluginInfoMaps.m_ProgId_ObjectType.LookupA(ProgId(progId)).has_value();
        };
        auto reportUnknown = [&](const SWCharString& element) {
            DEPLOY_ASSERT_MSG("", "CDeploy::BuildObjectTypeGraph: Plugin %1 references unknown type %2", info.m_progId, element);
        };

        if (info.m_childTypesBag) {
            const int32_t nChildren = ArrayTotal(*info.m_childTypesBag);
            // A plugin that lists children may not also sit above all types, and below, one that
            // lists parents may not sit under all types.
            DEPLOY_ASSERT(!nChildren || !info.m_existsAboveAllTypes, "Plugin %1", info.m_progId);
            for (int32_t i = 1; i <= nChildren; ++i) {
                const SWCharString child = ArrayString(*info.m_childTypesBag, i);
                // Child lists give an edge from this type to the child, and parent lists give an
                // edge from the parent to this type, so both give edges from container to
                // contained.
                if (isRegistered(child)) m_typeGraph.AddEdge(type, ProgId(child));
                else reportUnknown(child);
            }
        }
        if (info.m_parentTypesBag) {
            const int32_t nParents = ArrayTotal(*info.m_parentTypesBag);
            DEPLOY_ASSERT(!nParents || !info.m_existsUnderAllTypes, "Plugin %1", info.m_progId);
            for (int32_t i = 1; i <= nParents; ++i) {
                const SWCharString parent = ArrayString(*info.m_parentTypesBag, i);
                if (isRegistered(parent)) m_typeGraph.AddEdge(ProgId(parent), type);
                else reportUnknown(parent);
            }
        }
        if (info.m_existsAboveAllTypes) m_typeGraph.LinkToAllTypes(type, true);
        if (info.m_existsUnderAllTypes) m_typeGraph.LinkToAllTypes(type, false);
    }

    // Runs once, after every edge and all-types link is in, so the closure sees the whole graph.
    m_typeGraph.ComputeClosure();
}

void CDeploy::RecordRootFolderAncestors() {
    m_typeGraph.ClearRootFolderAncestors();
    // The ancestor records are cleared and rebuilt, and a folder is never recorded as its own
    // ancestor.
    for (OBJECT_ID rootFolder : m_rootFolders) {
        std::set<OBJECT_ID> ancestors;
        GetAncestors(rootFolder, ancestors);
        for (OBJECT_ID ancestor : ancestors)
            if (ancestor != rootFolder) m_typeGraph.AddRootFolderAncestor(rootFolder, ancestor);
    }
}

void CDeploy::GetAllowedChildTypes(const OBJECT_ID& object, const SWCharString& progId, ProgIdSet& out) {
    OBJECT_ID rootFolder = 0;
    // When a root folder is found the query runs from that folder; otherwise it runs from the
    // object itself.
    if (ComputeRootFolder(object, rootFolder))
        m_typeGraph.CollectChildTypesUnderRootFolder(ProgId(progId), rootFolder, out);
    else
        m_typeGraph.CollectChildTypesAboveObject(ProgId(progId), object, out);
}

void CDeploy::DumpObjectTypeGraph() { m_typeGraph.Dump(std::cout); }
