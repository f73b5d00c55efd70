/*
 * Builds, from the scanned descriptor files and the run's objects, one map per kind of mention,
 * each leading to the file that defines it. It then scores every mention found in a report text
 * and keeps the best. FileFor runs the matchers and each one feeds Consider, which holds the
 * current best Candidate. The Rank order is the priority, and the lower value wins. The only state
 * that changes after construction is the count of refused-extension reports already handed out, so
 * FileFor calls must come in the order the reports were made.
 */
#include "attribution.h"

#include <regex>
#include <set>
#include <tuple>

namespace deployhost {
namespace {

// Lower values win in Consider. Nothing (8) is the starting candidate, so any real match replaces
// it, and a text with no match keeps the empty file.
enum Rank { FileName = 1, Cuid, ProgId, ObjectId, NameOrKind, TypeNumber, Reference, Nothing };

// The module refuses a plugin file with an upper-case extension without naming
// it; such reports are given to those files in the order the module reads them.
constexpr const char* UnnamedRefusal = "Invalid file extention for pin file";

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Occurrences of `key` that stand as a word of their own (a file name only
// needs a clean start: the module sometimes glues text to its end).
size_t FindWord(const std::string& text, const std::string& key, bool checkEnd) {
    // The search restarts one past each hit, so a key glued to a word at its first occurrence can
    // still match a later clean occurrence.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        bool cleanStart = at == 0 || !IsWordChar(text[at - 1]);
        size_t end = at + key.size();
        // A sentence may end right after a key: "... in file x_dfo.xml."
        bool cleanEnd = !checkEnd || end == text.size() || !IsWordChar(text[end]) ||
                        (text[end] == '.' && (end + 1 == text.size() || !IsWordChar(text[end + 1])));
        if (cleanStart && cleanEnd)
            return at;
    }
    return std::string::npos;
}

}  // namespace

ReportAttributor::ReportAttributor(const std::vector<DescriptorFile>& files, const std::map<OBJECT_ID, ConstInfoObjectPtr>& objects)
    : m_files(files) {
    std::map<std::string, std::set<std::string>> referencedBy;
    for (const DescriptorFile& file : files) {
        m_fileNames[file.name] = file.name;
        if (file.refusedExtension)
            m_refusedExtensions.push_back(file.name);
        // std::map::emplace keeps an existing entry, so when two files claim the same CUID, ProgID
        // or name, the file scanned first wins.
        if (!file.cuid.empty())
            m_cuids.emplace(file.cuid, file.name);
        if (file.kind == DescriptorKind::Plugin) {
            if (!file.objectName.empty())
                m_progIds.emplace(file.objectName, file.name);
            if (!file.kindName.empty())
                m_names.emplace(file.kindName, file.name);
        } else if (!file.objectName.empty()) {
            m_names.emplace(file.objectName, file.name);
        }
        for (const std::string& value : file.references)
            referencedBy[value].insert(file.name);
    }
    for (const auto& [value, users] : referencedBy)
        if (users.size() == 1 && value.size() >= 3)
            m_references.emplace(value, *users.begin());
    for (const auto& [id, object] : objects) {
        // Objects whose CUID no file defines get no id or type entry.
        auto file = m_cuids.find(object->GetCUID().ToUtf8());
        if (file == m_cuids.end())
            continue;
        m_objectFiles[id] = file->second;
        if (object->IsPluginObject())
            m_typeFiles[object->GetType()] = file->second;
    }
}

void ReportAttributor::Consider(Candidate& best, Candidate candidate) const {
    // Example: {ProgId at 40} beats {NameOrKind at 0} because rank is compared first. Two
    // NameOrKind hits at position 12 keep the longer key.
    if (std::tie(candidate.rank, candidate.position) < std::tie(best.rank, best.position) ||
        (candidate.rank == best.rank && candidate.position == best.position && candidate.length > best.length))
        best = std::move(candidate);
}

void ReportAttributor::MatchKeys(Candidate& best, const std::string& text, const std::map<std::string, std::string>& keys,
                                 int rank) const {
    for (const auto& [key, file] : keys) {
        size_t at = FindWord(text, key, rank != FileName);
        if (at != std::string::npos)
            Consider(best, {rank, at, key.size(), file});
    }
}

void ReportAttributor::MatchNumbers(Candidate& best, const std::string& text) const {
    static const std::regex objectId(R"((?:\bobject(?:\s+id|\s+number|\s+ID)?|\bID|\bid|\bnumber|\[)\s*[:=]?\s*(\d{1,10})\b)",
                                     std::regex::icase);
    static const std::regex objectType(R"(\b(?:obtype|object\s+type|type)\s*[:=]?\s*(\d{1,5})\b)", std::regex::icase);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), objectId); it != std::sregex_iterator(); ++it) {
        // The capture has at most 10 digits, so stoull cannot overflow. A number that matches no
        // mapped object is ignored.
        auto found = m_objectFiles.find(static_cast<OBJECT_ID>(std::stoull((*it)[1].str())));
        if (found != m_objectFiles.end())
            Consider(best, {ObjectId, static_cast<size_t>(it->position(1)), static_cast<size_t>((*it)[1].length()), found->second});
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), objectType); it != std::sregex_iterator(); ++it) {
        // The capture has at most 5 digits, and only types of plugin objects whose CUID a file
        // defines are in m_typeFiles.
        auto found = m_typeFiles.find(static_cast<ObjectType>(std::stoul((*it)[1].str())));
        if (found != m_typeFiles.end())
            Consider(best, {TypeNumber, static_cast<size_t>(it->position(1)), static_cast<size_t>((*it)[1].length()), found->second});
    }
}

std::string ReportAttributor::WithoutNames(const std::string& text) const {
    std::string out = text;
    for (const auto* keys : {&m_fileNames, &m_cuids, &m_progIds, &m_names, &m_references}) {
        for (const auto& [key, file] : *keys) {
            std::string rest;
            size_t from = 0;
            // Every occurrence is replaced, even inside longer words, and scanning resumes after
            // each key. Maps run in the listed order, so file names are masked before any shorter
            // name they contain.
            for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, from)) {
                rest.append(out, from, at - from).append("#");
                from = at + key.size();
            }
            rest.append(out, from, std::string::npos);
            out.swap(rest);
        }
    }
    return out;
}

std::string ReportAttributor::FileFor(const std::string& text) {
    // The n-th report with this unnamed wording goes to the n-th refused file. Once all have been
    // handed out, further ones fall through to normal matching.
    if (text.find(UnnamedRefusal) != std::string::npos && m_refusedReported < m_refusedExtensions.size())
        return m_refusedExtensions[m_refusedReported++];
    Candidate best{Nothing, std::string::npos, 0, {}};
    // Consider decides the winner, not this call order. The order only means that, between two
    // candidates equal in rank, position and length, the first one found stays.
    MatchKeys(best, text, m_fileNames, FileName);
    MatchKeys(best, text, m_cuids, Cuid);
    MatchKeys(best, text, m_progIds, ProgId);
    MatchNumbers(best, text);
    MatchKeys(best, text, m_names, NameOrKind);
    MatchKeys(best, text, m_references, Reference);
    return best.file;
}

}  // namespace deployhost
