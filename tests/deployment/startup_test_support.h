// Helpers of the end-to-end start-up tests: a plugin directory copied from the
// source tree, the start-up run as a server runs it, and snapshots of the whole
// repository that can be compared between two starts.
#pragma once

#include "deploy.h"
#include "host.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace startuptest {

// ---- the source tree and plugin directories ------------------------------------------

// The source tree: DEPLOY_SOURCE_DIR when the test runner sets it, else the tree
// the tests were built from.
inline std::filesystem::path SourceDirectory() {
    if (const char* fromEnvironment = std::getenv("DEPLOY_SOURCE_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return DEPLOY_TEST_SOURCE_DIR;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fixed modification time for copied files, well before any object the start-up
// commits, so that no schema or icon file ever looks newer than its plugin object.
constexpr int64_t kCopiedFileTime = 1577836800000;  // 2020-01-01

// Copies every file below `from` into the host's plugin directory (keeping
// subdirectories such as lib/). Fails the test when the source is missing.
inline void CopyIntoPluginDirectory(testsupport::TestHost& host, const std::filesystem::path& from) {
    ASSERT_TRUE(std::filesystem::is_directory(from)) << from << " is missing (DEPLOY_SOURCE_DIR names the source tree)";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), from).string();
        host.WriteFile(relative, ReadWholeFile(entry.path()));
        host.SetFileTime(relative, kCopiedFileTime);
    }
}

// Replaces the one occurrence of `from` in a file of the plugin directory.
inline void EditPluginFile(testsupport::TestHost& host, const std::string& name, const std::string& from,
                           const std::string& to) {
    std::string text = ReadWholeFile(std::filesystem::path(host.PluginDir()) / name);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << name << " does not contain: " << from;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << name << " contains more than once: " << from;
    text.replace(at, from.size(), to);
    host.WriteFile(name, text);
}

// ---- the start-up as a server runs it ---------------------------------------------------

struct StartupObservations {
    bool relationshipsLoadedBeforeLoad = true;
    bool relationshipsLoadedAfterLoad = false;
};

// Creates the subsystem and drives it through its whole life in the order a
// server does. `whileRunning` sees the started subsystem before it terminates
// (queries are answered then). An exception that escapes a step fails the test;
// the subsystem is terminated all the same, so its hooks never outlive it.
inline StartupObservations RunServerStartup(testsupport::TestHost& host,
                                            const std::function<void(CDeploy&)>& whileRunning = {}) {
    StartupObservations seen;
    auto* d = new CDeploy();
    try {
        EXPECT_TRUE(d->Init(&host.Manager()));
        d->Init_LoadPluginsAndDFOs();
        d->UpdateDefaultObjectRights();
        seen.relationshipsLoadedBeforeLoad = d->AreRelationshipsLoaded();
        d->LoadRelationships();
        seen.relationshipsLoadedAfterLoad = d->AreRelationshipsLoaded();
        if (whileRunning) whileRunning(*d);
    } catch (const ISubsystem::Error& error) {
        ADD_FAILURE() << "the start-up threw: " << error.text();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the start-up threw: " << error.what();
    }
    d->Terminate();
    return seen;
}

// ---- the repository ----------------------------------------------------------------------

inline ConstInfoObjectPtr FindByCuid(testsupport::TestHost& host, const char* cuid) {
    const std::vector<ConstInfoObjectPtr> found =
        host.ObjSys().QueryObjects(QueryArgs{QueryFields::ByCuid, 2, SWCharString(cuid), 1, 0});
    return found.empty() ? nullptr : found.front();
}

// Access-list, limit and role entries as comparable tuples.
using AclTuple = std::tuple<OBJECT_ID, uint32_t, uint32_t, ObjectType, bool>;        // principal, right, scope, appliesTo, value
using LimitTuple = std::tuple<OBJECT_ID, uint32_t, uint32_t, ObjectType, int32_t>;   // principal, right, scope, appliesTo, value
using RoleTuple = std::pair<OBJECT_ID, OBJECT_ID>;                                   // principal, role

inline std::vector<AclTuple> AclOf(testsupport::TestHost& host, OBJECT_ID id) {
    std::vector<AclTuple> out;
    for (const auto& e : host.Acl(id)) out.emplace_back(e.principal, e.right, e.scope, e.appliesTo, e.value);
    return out;
}

inline std::vector<LimitTuple> LimitsOf(testsupport::TestHost& host, OBJECT_ID id) {
    std::vector<LimitTuple> out;
    for (const auto& e : host.LongRights(id)) out.emplace_back(e.principal, e.right, e.scope, e.appliesTo, e.value);
    return out;
}

inline std::vector<RoleTuple> RolesOf(testsupport::TestHost& host, OBJECT_ID id) {
    std::vector<RoleTuple> out;
    for (const auto& e : host.Roles(id)) out.emplace_back(e.principal, e.role);
    return out;
}

// One object as stored, with its access list, limits and roles.
struct StoredObject {
    ConstInfoObjectPtr object;
    std::vector<AclTuple> acl;
    std::vector<LimitTuple> limits;
    std::vector<RoleTuple> roles;
};
using RepositorySnapshot = std::map<OBJECT_ID, StoredObject>;

inline RepositorySnapshot Snapshot(testsupport::TestHost& host) {
    RepositorySnapshot snapshot;
    for (OBJECT_ID id : host.Raw().Store().AllIds())
        snapshot[id] = StoredObject{host.Get(id), AclOf(host, id), LimitsOf(host, id), RolesOf(host, id)};
    return snapshot;
}

// What differs between two snapshots, one line per difference, such as
// "1003 version" or "1003 property SI_DESCRIPTION". A commit shows as a version
// change; a last-modify time that moves without one is reported on its own.
inline std::set<std::string> Differences(const RepositorySnapshot& before, const RepositorySnapshot& after) {
    std::set<std::string> out;
    for (const auto& [id, was] : before)
        if (!after.count(id)) out.insert(std::to_string(id) + " removed");
    for (const auto& [id, now] : after) {
        const std::string object = std::to_string(id);
        const auto previous = before.find(id);
        if (previous == before.end()) {
            out.insert(object + " added");
            continue;
        }
        const StoredObject& was = previous->second;
        const CInfoObject& a = *was.object;
        const CInfoObject& b = *now.object;
        const auto note = [&](bool differs, const std::string& what) {
            if (differs) out.insert(object + " " + what);
        };
        note(a.GetVersion() != b.GetVersion(), "version");
        note(a.GetVersion() == b.GetVersion() && a.GetLastModifyTime() != b.GetLastModifyTime(), "last-modify time");
        note(a.GetName() != b.GetName(), "name");
        note(a.GetType() != b.GetType(), "type");
        note(a.GetParent() != b.GetParent(), "parent");
        note(a.GetOwnerId() != b.GetOwnerId(), "owner");
        note(a.GetFlags() != b.GetFlags(), "flags");
        note(a.GetCUID() != b.GetCUID() || a.GetGUID() != b.GetGUID() || a.GetRUID() != b.GetRUID(), "identity");
        note(a.IsSystemObject() != b.IsSystemObject() || a.IsApplicationObject() != b.IsApplicationObject(), "category");
        std::set<PropId> ids;
        for (const auto& [prop, value] : a.Props()) ids.insert(prop);
        for (const auto& [prop, value] : b.Props()) ids.insert(prop);
        for (PropId prop : ids) {
            const WireProp* x = a.Props().GetPropWireProp(prop);
            const WireProp* y = b.Props().GetPropWireProp(prop);
            note(!x || !y || !(*x == *y), "property " + CWireObject::PropertyName(prop).ToUtf8());
        }
        note(was.acl != now.acl, "access list");
        note(was.limits != now.limits, "limits");
        note(was.roles != now.roles, "roles");
    }
    return out;
}

}  // namespace startuptest
