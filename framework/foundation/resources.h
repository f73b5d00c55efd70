// String resources: numbered texts (names and descriptions of built-in objects,
// event-log texts). The host installs the table.
#pragma once

#include "foundation/wstring.h"

#include <cstdint>
#include <map>
#include <vector>

class SResManager {
public:
    static void Initialize();
    static void Terminate();
    static bool IsInitialized();
    // Replaces the table. Safe before Initialize; the table survives Terminate.
    static void SetTable(std::map<uint32_t, SWCharString> table);
    // The text of a resource; empty when the number is unknown.
    static SWCharString LoadString(uint32_t number, const SWCharString& language = {});
};

// A resource text with %1... arguments filled in ('%' alone stands for %1, "%%"
// is a literal '%'). For an unknown number the text is "Resource <number>: "
// followed by the arguments, so that what they carry is not lost.
SWCharString SResString(uint32_t number, const std::vector<SWCharString>& args);
