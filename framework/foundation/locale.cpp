// The server's language: from the environment (or an override), and the
// conversion between language tags and locale numbers.
#include "foundation/locale.h"

#include <cstdlib>
#include <mutex>

namespace {

struct LanguageEntry {
    const char16_t* tag;  // RFC 1766 form, as printed
    uint32_t lcid;
};

// The locale numbers of the languages the server ships texts for.
constexpr LanguageEntry Languages[] = {
    {u"en-US", 1033}, {u"en-GB", 2057}, {u"de-DE", 1031}, {u"de-CH", 2055}, {u"de-AT", 3079},
    {u"fr-FR", 1036}, {u"fr-CA", 3084}, {u"fr-BE", 2060}, {u"es-ES", 3082}, {u"es-MX", 2058},
    {u"it-IT", 1040}, {u"ja-JP", 1041}, {u"zh-CN", 2052}, {u"zh-TW", 1028}, {u"ko-KR", 1042},
    {u"nl-NL", 1043}, {u"nl-BE", 2067}, {u"pt-BR", 1046}, {u"pt-PT", 2070}, {u"sv-SE", 1053},
    {u"da-DK", 1030}, {u"fi-FI", 1035}, {u"nb-NO", 1044}, {u"pl-PL", 1045}, {u"ru-RU", 1049},
    {u"cs-CZ", 1029}, {u"hu-HU", 1038}, {u"tr-TR", 1055}, {u"el-GR", 1032}, {u"th-TH", 1054},
};

constexpr const char16_t* DefaultLanguage = u"en_US";

std::mutex& OverrideLock() {
    static std::mutex lock;
    return lock;
}

SWCharString& Override() {
    static SWCharString languageId;
    return languageId;
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string LanguageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

// "de_DE.UTF-8@euro" -> "de_DE"; the portable "C" locale means US English.
SWCharString NormaliseLanguageId(std::string id) {
    const size_t cut = id.find_first_of(".@");
    if (cut != std::string::npos) id.erase(cut);
    if (id.empty() || id == "C" || id == "POSIX") return SWCharString(DefaultLanguage);
    return SWCharString(id);
}

}  // namespace

SWCharString SLocale::GetFullLanguageId() {
    {
        std::lock_guard guard(OverrideLock());
        if (!Override().empty()) return Override();
    }
    return NormaliseLanguageId(LanguageFromEnvironment());
}

// Takes "en-US" as well as "en_US", in any case.
uint32_t SLocale::Rfc1766ToLcid(const SWCharString& tag) {
    SWCharString dashed = tag.Trimmed();
    for (char16_t& c : dashed) {
        if (c == u'_') c = u'-';
    }
    for (const LanguageEntry& entry : Languages) {
        if (dashed.EqualsNoCase(entry.tag)) return entry.lcid;
    }
    return 0;
}

SWCharString SLocale::LcidToRfc1766(uint32_t lcid) {
    for (const LanguageEntry& entry : Languages) {
        if (entry.lcid == lcid) return SWCharString(entry.tag);
    }
    return {};
}

void SLocale::SetOverride(const SWCharString& languageId) {
    std::lock_guard guard(OverrideLock());
    Override() = languageId;
}
