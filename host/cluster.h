// The host's cluster: the servers that share the repository. The list lives in
// the store (a repository file remembers it); a server without a list is a
// cluster of its own.
#pragma once

#include "objectstore.h"
#include "subsystem.h"

namespace host {

class Cluster : public ICluster {
public:
    Cluster(const ObjectStore& store, std::string serverName) : m_store(store), m_serverName(std::move(serverName)) {}

    std::vector<SWCharString> GetServers() override {
        std::vector<std::string> names = m_store.ClusterServers();
        if (names.empty())
            names.push_back(m_serverName);
        return std::vector<SWCharString>(names.begin(), names.end());
    }

private:
    const ObjectStore& m_store;
    std::string m_serverName;
};

}  // namespace host
