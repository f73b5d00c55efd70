// The host's string resources: names and descriptions of the built-in objects
// and the texts of the event-log messages.
#pragma once

#include "foundation/wstring.h"

#include <cstdint>
#include <map>
#include <string>

namespace host {

std::map<uint32_t, SWCharString> DefaultResources();

// Reads a JSON object {"number": "text", ...} and lays its entries over `table`.
// Throws std::runtime_error naming the file and what is wrong with it.
void LoadResourceOverrides(const std::string& jsonFile, std::map<uint32_t, SWCharString>& table);

}  // namespace host
