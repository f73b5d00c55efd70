#include "repository.h"

namespace host {

std::unique_ptr<ObjectStore> OpenRepositoryFile(const std::string& path) {
    // The file-backed store is not part of this build yet; say so rather than
    // silently deploying into memory when the user asked for a file.
    throw StoreError("Cannot open the repository " + path +
                     ": SQLite repository not available yet. Run without --repo for a deployment in memory.");
}

}  // namespace host
