// Ties a report of the module to the descriptor file it is about.
//
// The module's reports name files only when it reads them; later it names
// objects by id, CUID, ProgID, kind or name. The attributor knows, from the
// scan of the plugin directory and from the objects of the run, which file
// defines each of these, and picks, for one report text, the most specific
// mention it finds (earliest in the text among equally specific ones, the
// longest among those that start at the same place):
//   1. a descriptor file name;
//   2. a CUID a file defines;
//   3. a ProgID a plugin file defines;
//   4. an object id ("object 1005", "[1005]", "id=1005") of an object whose CUID a file defines;
//   5. a kind a plugin file defines, or the name of a default or index object;
//   6. an object type ("type: 1") of a plugin a file defines;
//   7. any value that exactly one file refers to (an unknown ProgID, kind or CUID).
// A report that mentions none of them is not tied to a file.
#pragma once

#include "descriptorscan.h"
#include "objmodel/infoobject.h"

#include <map>
#include <string>
#include <vector>

namespace deployhost {

class ReportAttributor {
public:
    // `objects`: every object known in the run (before, written, after), by id.
    ReportAttributor(const std::vector<DescriptorFile>& files, const std::map<OBJECT_ID, ConstInfoObjectPtr>& objects);

    // The file name, or empty when the text names nothing a file defines.
    std::string FileFor(const std::string& text);
    // The text with every name, CUID, ProgID, kind and file name the descriptor
    // files contain replaced by "#": what is left is the module's own wording
    // (an object named "Unknown things" must not make a report look like a failure).
    std::string WithoutNames(const std::string& text) const;

private:
    struct Candidate {
        int rank;
        size_t position;
        size_t length;  // of the mention: "Report Authors" beats "Report" at the same place
        std::string file;
    };
    void Consider(Candidate& best, Candidate candidate) const;
    void MatchKeys(Candidate& best, const std::string& text, const std::map<std::string, std::string>& keys, int rank) const;
    void MatchNumbers(Candidate& best, const std::string& text) const;

    std::vector<DescriptorFile> m_files;
    std::map<std::string, std::string> m_fileNames, m_cuids, m_progIds, m_names, m_references;
    std::map<OBJECT_ID, std::string> m_objectFiles;   // object id -> file defining its CUID
    std::map<ObjectType, std::string> m_typeFiles;     // plugin type -> file defining the plugin
    std::vector<std::string> m_refusedExtensions;      // in reading order
    size_t m_refusedReported = 0;
};

}  // namespace deployhost
