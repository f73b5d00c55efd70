// A quick look at the descriptor files of a plugin directory, independent of
// the module: which file defines which CUID, ProgID, kind and object name, and
// which values it refers to. `check` uses it to tie the module's reports (which
// name objects, CUIDs and ProgIDs far more often than files) to the file that
// caused them. The scan is tolerant on purpose: a file that does not parse as
// XML still yields what can be read from it.
#pragma once

#include <string>
#include <vector>

namespace deployhost {

enum class DescriptorKind { Plugin, DefaultObject, IndexObject, LegacyPlugin };

struct DescriptorFile {
    std::string name;  // file name inside the plugin directory
    DescriptorKind kind = DescriptorKind::Plugin;
    // A plugin descriptor whose extension is not written ".xml" in lower case:
    // the module refuses it without naming it.
    bool refusedExtension = false;
    std::string cuid;      // SI_CUID of the described object (empty when missing)
    std::string objectName;     // SI_NAME: the ProgID of a plugin, the name of a default object
    std::string kindName;  // SI_PLUGIN_KIND of a plugin
    // Every other property value of the file (referenced CUIDs, ProgIDs, kinds, file names ...).
    std::vector<std::string> references;
};

// The descriptor files directly in `directory` (*_pin.xml, *_dfo.xml, *_idx.xml,
// *.pin; names compared without regard to case), in the module's reading order.
std::vector<DescriptorFile> ScanDescriptorFiles(const std::string& directory);

// Property values of one descriptor text (exposed for tests).
DescriptorFile ScanDescriptorText(const std::string& fileName, DescriptorKind kind, const std::string& text);

}  // namespace deployhost
