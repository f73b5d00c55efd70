// Opening the repository file that --repo names.
#pragma once

#include "objectstore.h"

#include <memory>
#include <string>

namespace host {

// The store kept in `path` (created when missing). Throws StoreError when the
// file cannot be opened or is not a repository.
std::unique_ptr<ObjectStore> OpenRepositoryFile(const std::string& path);

}  // namespace host
