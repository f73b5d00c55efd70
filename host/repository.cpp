/*
 * Opens a repository file for reading and writing through SqliteStore.
 */
#include "repository.h"

namespace host {

std::unique_ptr<SqliteStore> OpenRepositoryFile(const std::string& path) {
    return SqliteStore::Open(path, SqliteStore::Access::ReadWrite);
}

}  // namespace host
