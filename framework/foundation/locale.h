// The server's locale.
#pragma once

#include "foundation/wstring.h"

#include <cstdint>

class SLocale {
public:
    // The full language id of the server (from LC_ALL / LC_MESSAGES / LANG), e.g. "en_US".
    static SWCharString GetFullLanguageId();
    static uint32_t Rfc1766ToLcid(const SWCharString& tag);  // 0 when unknown
    static SWCharString LcidToRfc1766(uint32_t lcid);         // "en-US"; empty when unknown
    static void SetOverride(const SWCharString& languageId);  // for tests and hosts; empty removes it
};
