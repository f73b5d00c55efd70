// Opening the repository file that --repo names.
#pragma once

#include "sqlitestore.h"

#include <memory>
#include <string>

namespace host {

// The store kept in `path`, open for writing (created when missing). Throws
// StoreError when the file cannot be opened, is not a repository or has
// another schema version; such a file is left unchanged.
std::unique_ptr<SqliteStore> OpenRepositoryFile(const std::string& path);

}  // namespace host
