// Joining file names taken from plugin descriptors to the plugin directory.
//
// Descriptor files name icon and XSD files that are read into plugin objects,
// which every client of the repository may read. A name must therefore never
// reach a file outside the plugin directory: absolute names, names that climb
// out with "..", and symbolic links that point elsewhere are refused.
#pragma once

#include "foundation/wstring.h"

#include <cstddef>

// The file that `name` names inside `directory`, or false when the name is
// empty, absolute, or resolves (after "..", "." and symbolic links) to a path
// that is not strictly below the directory. `resolved` is the resolved path;
// it is left untouched when false is returned.
bool ResolvePluginFile(const SWCharString& directory, const SWCharString& name, SWCharString& resolved);

// The largest icon or schema file read into a plugin object. Icons are small
// pictures and schemas a few hundred kilobytes; a larger file is refused with
// a report naming it, so that one file cannot exhaust the memory of the start-up.
constexpr size_t kPluginFileSizeLimit = 16 * 1024 * 1024;
