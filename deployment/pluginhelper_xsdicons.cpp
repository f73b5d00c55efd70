// XSD schema files and icon files of plugins: whether any changed since the
// plugin object was last written, and loading their contents into the object.
//
// Every file name here comes from a descriptor file. A name that is absolute or
// leads outside the plugin directory (through "..", or a symbolic link) is
// refused with a report naming the plugin, the name and the descriptor file;
// the rest of the plugin is still loaded.
#include "pluginfilepath.h"
#include "pluginhelper.h"

#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/stringhelper.h"
#include "foundation/trace.h"

#include <list>
#include <new>

namespace {

// Shared by the reports below, which append the descriptor file name after it.
const char* const kAssociatedPinFile = " : Associated pin file is ";

// Must match the names ReadIconContents reads; for example, slot 3 gives SI_PLUGIN_ICON_3_A.
SWCharString IconSlotProperty(size_t slot) { return SWCharString("SI_PLUGIN_ICON_") + SWCharString::FromUInt(slot) + u"_A"; }

// For example, major 2 and minor 10 give SI_PLUGIN_XSD_2_10_TEXT. ReadVersionedXsdFile stores each
// schema under this name and lists it in the index.
SWCharString XsdTextProperty(int32_t major, int32_t minor) {
    return SWCharString("SI_PLUGIN_XSD_") + SWCharString::FromInt(major) + u"_" + SWCharString::FromInt(minor) + u"_TEXT";
}

// For example, base "orders" gives "orders.*.*.xsd", the listing pattern for the versioned
// schemas.
SWCharString XsdPattern(const SWCharString& base) { return base + u".*.*" + u".xsd"; }

// Empty when the plugin names no descriptor file; used only in reports.
SWCharString DescriptorFile(const CInfoObject& object) {
    SWCharString file;
    object.GetPropString(PropIds::SI_PLUGIN_DESCRIPTOR_FILE, file);
    return file;
}

// " : Associated pin file is <file>" when the plugin names its descriptor file.
std::string AssociatedPinFileSuffix(const CInfoObject& object) {
    SWCharString file;
    // An absent property gives an empty suffix, so the report ends after its own text.
    if (!object.GetPropString(PropIds::SI_PLUGIN_DESCRIPTOR_FILE, file)) return {};
    return kAssociatedPinFile + file.ToUtf8();
}

// Resolves a descriptor-given file name inside the plugin directory; reports
// and answers false for a name that is absolute or leads outside it.
bool ResolveOrRefuse(const SWCharString& directory, const SWCharString& name, const CInfoObject& object,
                     SWCharString& resolved) {
    // ResolvePluginFile decides. `resolved` is the path every read below uses, while the joined
    // path serves only the reports.
    if (ResolvePluginFile(directory, name, resolved)) return true;
    DEPLOY_ASSERT_MSG("ResolvePluginFile(pluginDirectory, fileName)",
                      "Plugin %1: file name %2 given by descriptor file %3 is absolute or leads outside the plugin "
                      "directory %4; the file is not read.",
                      object.GetName(), name, DescriptorFile(object), directory);
    return false;
}

// Splits "<base>.<a>.<b>..." into the two decimal version numbers.
bool ParseXsdVersion(const SWCharString& fileName, size_t baseLength, int32_t& major, int32_t& minor) {
    // Worked case: "orders.3.12.xsd" with base length 6 has '.' at index 6. Major "3" runs from 7
    // to the dot at 8, and minor "12" runs up to the dot at 11, giving 3 and 12.
    if (fileName.size() <= baseLength || fileName[baseLength] != u'.') return false;
    const size_t majorStart = baseLength + 1;
    const size_t firstDot = fileName.find(u'.', majorStart);
    // Fewer than two dots after the base, or numbers that are not decimal, fail; the caller then
    // reports the file and skips it.
    if (firstDot == SWCharString::npos) return false;
    const size_t secondDot = fileName.find(u'.', firstDot + 1);
    if (secondDot == SWCharString::npos) return false;
    const SWCharString majorText = fileName.substr(majorStart, firstDot - majorStart);
    const SWCharString minorText = fileName.substr(firstDot + 1, secondDot - firstDot - 1);
    return majorText.ToInt32(major) && minorText.ToInt32(minor);
}

// Reads one icon file whole into its slot property.
void LoadIconFile(IPluginLocation& location, const SWCharString& name, const SWCharString& path, const SWCharString& resolved,
                  const SWCharString& property, CInfoObject& object) {
    DEPLOY_TRACE(0, "PluginHelper::ReadIconFiles: Loading %1 into %2", path, property);
    std::string readAhead;
    // Bytes that were read ahead take the place of reading the file.
    if (location.TakeReadAhead(name, resolved, readAhead)) {
        object.Props().SetPropString(property, SStringHelper::toString(readAhead), 0);
        return;
    }
    // The size is taken before reading so the read can be checked against it.
    SFile file(resolved);
    const uint64_t size = file.size();
    std::string bytes;
    try {
        bytes = file.readAll(kPluginFileSizeLimit);
    } catch (const std::bad_alloc&) {
        // A memory failure while reading is rethrown as the host's out-of-memory error.
        throw HostErrors::OutOfMemory();
    }
    // A mismatch is only reported; the bytes read are stored all the same.
    if (bytes.size() != size) {
        DEPLOY_ASSERT_MSG("(readSize == size)",
                          "Error while processing plugin %1: Read file size does not match expected file size. File = %2",
                          object.GetName(), path);
    }
    object.Props().SetPropString(property, SStringHelper::toString(bytes), 0);
}

// The text of a schema file, read ahead or read now.
SWCharString XsdText(IPluginLocation& location, const SWCharString& name, const SWCharString& resolved) {
    std::string readAhead;
    // Read-ahead bytes are converted with SFile::TextOf; otherwise the file is read as text up to
    // kPluginFileSizeLimit.
    if (location.TakeReadAhead(name, resolved, readAhead)) return SFile::TextOf(readAhead);
    SFile file(resolved);
    return file.readString(kPluginFileSizeLimit);
}

// The deprecated single schema: SI_PLUGIN_XSD_FILENAME into SI_PLUGIN_XSD_TEXT.
void ReadSingleXsdFile(IPluginLocation& location, const SWCharString& directory, CInfoObject& object) {
    SWCharString fileName;
    // When the property is absent, nothing is reported or read.
    if (!object.GetPropString(PropIds::SI_PLUGIN_XSD_FILENAME, fileName)) return;

    // Any plugin that still names a single schema gets this report, even when the name is empty or
    // the file then fails to read.
    DEPLOY_ASSERT_MSG("FALSE", "%1",
                      "SI_PLUGIN_XSD_FILENAME(" + fileName.ToUtf8() +
                          ") is deprecated. Use SI_PLUGIN_XSD_FILENAME_BASE instead and re-version XSDs. "
                          "See the pin files and XSDs in Framework/export/iface/[XMLPinfiles|xsd] for some guidance." +
                          AssociatedPinFileSuffix(object));
    if (fileName.empty()) {
        DEPLOY_ASSERT_MSG("FALSE", "Plugin object has null value for WP_SI_PLUGIN_XSD_FILENAME_N");
        return;
    }
    const SWCharString path = MakePath(directory, fileName);
    SWCharString resolved;
    // A refused name is reported by ResolveOrRefuse and leaves SI_PLUGIN_XSD_TEXT as it was; a
    // read error below does the same.
    if (!ResolveOrRefuse(directory, fileName, object, resolved)) return;
    try {
        object.SetPropString(PropIds::SI_PLUGIN_XSD_TEXT, XsdText(location, fileName, resolved), 0);
    } catch (const SFileException& e) {
        DEPLOY_ASSERT_MSG("FALSE", "%1",
                          "File exception reading XSD file" + path.ToUtf8() + " : " + e.what() + kAssociatedPinFile +
                              DescriptorFile(object).ToUtf8());
    }
}

// Reads one versioned schema file into its text property and adds its index pair.
void ReadVersionedXsdFile(IPluginLocation& location, const SWCharString& directory, const SWCharString& base,
                          const SFileSysEntry& entry, CInfoObject& object, std::list<RelationEdgeStringValue>& index) {
    int32_t major = 0;
    int32_t minor = 0;
    // Files come from a listing, so a match such as "orders.a.b.xsd" reaches here and is reported
    // and skipped.
    if (!ParseXsdVersion(entry.name, base.size(), major, minor)) {
        DEPLOY_ASSERT_MSG("ParseXsdVersion(fileName)", "%1", entry.name);
        return;
    }
    const SWCharString path = MakePath(directory, entry.name);
    SWCharString resolved;
    if (!ResolveOrRefuse(directory, entry.name, object, resolved)) return;
    try {
        const SWCharString property = XsdTextProperty(major, minor);
        // The text is stored before the index pair is added, so a file that fails to read leaves
        // no index entry.
        object.Props().SetPropString(property, XsdText(location, entry.name, resolved), 0);

        CWireObject version;
        version.SetPropLong(PropIds::SI_XSD_MAJOR, major);
        version.SetPropLong(PropIds::SI_XSD_MINOR, minor);
        // The pair holds the text property's name and the text form of a small bag carrying the
        // major and minor numbers.
        index.push_back(RelationEdgeStringValue{property, SWCharString::FromUtf8(version.MakeURLA(0, 0))});
    } catch (const SFileException& e) {
        DEPLOY_ASSERT_MSG("FALSE", "%1",
                          "File exception reading XSD file " + path.ToUtf8() + " : " + e.what() + kAssociatedPinFile +
                              DescriptorFile(object).ToUtf8());
    }
}

// The versioned schemas: every <base>.<a>.<b>.xsd of the plugin directory, and
// the index bag SI_PLUGIN_XSDS that lists them.
void ReadVersionedXsdFiles(IPluginLocation& location, const SWCharString& directory, CInfoObject& object) {
    SWCharString base;
    // Without a base property, no versioned schemas are read and SI_PLUGIN_XSDS is left as it was.
    if (!object.GetPropString(PropIds::SI_PLUGIN_XSD_FILENAME_BASE, base)) return;
    if (base.empty()) {
        DEPLOY_ASSERT_MSG("FALSE", "Plugin object has null value for WP_SI_PLUGIN_XSD_FILENAME_BASE_N");
        return;
    }

    std::list<RelationEdgeStringValue> index;
    try {
        std::vector<SFileSysEntry> entries;
        // The listing goes through the location, which may answer from an index; directories
        // matching the pattern are skipped.
        location.ListFiles(XsdPattern(base), entries);
        for (const SFileSysEntry& entry : entries) {
            if (!entry.isDirectory) ReadVersionedXsdFile(location, directory, base, entry, object, index);
        }
    } catch (const SFileSysException& e) {
        DEPLOY_TRACE(0, "File exception reading XSD files : %s", e.what());
    }

    // A fresh index, so that schemas that are gone leave no entry behind.
    object.Props().RemovePropW(PropIds::SI_PLUGIN_XSDS);
    CWireObject& indexBag = object.Props().SetPropBag(PropIds::SI_PLUGIN_XSDS);
    // Fills the fresh SI_PLUGIN_XSDS bag with the pairs under SI_XSD_VALUE_PROP, the array
    // StripXsdTexts later reads.
    InfoObjectUtil::FillBagPropArrayStringUrlPair(index, PropIds::SI_XSD_VALUE_PROP, false, indexBag);
}

}  // namespace

// True at the first file newer than `time`. Empty names, refused names and files whose time cannot
// be read all count as not newer, and the scan goes on.
bool PluginHelper::AnyIconNewer(IPluginLocation& location, const std::vector<SWCharString>& names, SDateTime time) {
    const SWCharString directory = location.PluginDirectory();
    for (size_t slot = 1; slot <= names.size(); ++slot) {
        const SWCharString& name = names[slot - 1];
        if (name.empty()) {
            DEPLOY_TRACE(0, "No filename was provided for slot %d, skipping", slot);
            continue;
        }
        // A name outside the plugin directory is never looked at; loading the
        // icons reports it.
        SWCharString resolved;
        if (!ResolvePluginFile(directory, name, resolved)) continue;
        try {
            // Compared on the resolved path, the same file ReadIconFiles would load.
            if (SFileSys::getLastModifiedTime(resolved) > time) return true;
        } catch (const SFileSysException& e) {
            DEPLOY_TRACE(0, "File exception examining %1 : %2", MakePath(directory, name), e.what());
        }
    }
    return false;
}

// An empty base means there are no versioned schemas, so nothing can be newer. The single
// SI_PLUGIN_XSD_FILENAME schema is not looked at here.
bool PluginHelper::AnyXsdNewer(IPluginLocation& location, const SWCharString& base, SDateTime time) {
    if (base.empty()) return false;
    const SWCharString directory = location.PluginDirectory();
    try {
        std::vector<SFileSysEntry> entries;
        location.ListFiles(XsdPattern(base), entries);
        for (const SFileSysEntry& entry : entries) {
            if (entry.isDirectory) continue;
            SWCharString resolved;
            if (!ResolvePluginFile(directory, entry.name, resolved)) continue;
            // Unlike AnyIconNewer, a timestamp failure here ends the whole scan with false,
            // because the catch is outside the loop.
            if (SFileSys::getLastModifiedTime(resolved) > time) return true;
        }
    } catch (const SFileSysException& e) {
        DEPLOY_TRACE(0, "File exception examining XSD files : %s", e.what());
    }
    return false;
}

void PluginHelper::ReadIconFiles(IPluginLocation& location, CInfoObject& object, const std::vector<SWCharString>& names,
                                 size_t previousCount) {
    DEPLOY_SCOPE_TRACE(6, "PluginHelper::ReadIconFiles");
    // Slots 1 to previousCount are removed first, so icons no longer listed leave nothing behind;
    // for example, previousCount 3 with two names clears slot 3.
    for (size_t slot = 1; slot <= previousCount; ++slot) object.Props().RemovePropW(IconSlotProperty(slot));

    const SWCharString directory = location.PluginDirectory();
    // Slots follow list positions, so an empty or skipped name leaves its slot unset rather than
    // shifting later icons down.
    for (size_t slot = 1; slot <= names.size(); ++slot) {
        const SWCharString& name = names[slot - 1];
        if (name.empty()) {
            DEPLOY_TRACE(0, "No filename was provided for slot %d, skipping", slot);
            continue;
        }
        const SWCharString path = MakePath(directory, name);
        const SWCharString property = IconSlotProperty(slot);
        SWCharString resolved;
        if (!ResolveOrRefuse(directory, name, object, resolved)) continue;
        // A missing file, or a directory, is reported and its slot left unset.
        if (!SFileSys::isFile(resolved)) {
            DEPLOY_ASSERT_MSG("SFileSys::isFile(path)", "Icon file %1 for plugin %2 is missing or not a file. %3 will not be set.",
                              path, object.GetName(), property);
            continue;
        }
        try {
            LoadIconFile(location, name, path, resolved, property, object);
        } catch (const SFileException& e) {
            DEPLOY_ASSERT_MSG("FALSE", "%1",
                              "File exception reading icon file " + path.ToUtf8() + " : " + e.what() +
                                  AssociatedPinFileSuffix(object));
        }
    }
}

// The single schema is read first, then the versioned ones; each step reads nothing when its
// property is absent.
void PluginHelper::ReadXsdFiles(IPluginLocation& location, CInfoObject& object) {
    const SWCharString directory = location.PluginDirectory();
    ReadSingleXsdFile(location, directory, object);
    ReadVersionedXsdFiles(location, directory, object);
}

// Appends without clearing `names`. Names are not resolved here, so a name that reading would
// refuse is still listed.
void PluginHelper::FilesReadForNewPlugin(IPluginLocation& location, const DeploymentSubsystem::PluginInfo& record,
                                         std::vector<SWCharString>& names) {
    // Same order as ReadXsdFiles, then the icons: the single schema, the versioned schemas in
    // listing order, and the icons in slot order without empty names.
    if (!record.m_xsdFileName.empty()) names.push_back(record.m_xsdFileName);
    if (!record.m_xsdFileNameBase.empty()) {
        try {
            std::vector<SFileSysEntry> entries;
            location.ListFiles(XsdPattern(record.m_xsdFileNameBase), entries);
            for (const SFileSysEntry& entry : entries)
                if (!entry.isDirectory) names.push_back(entry.name);
        } catch (const SFileSysException&) {
            // Reading the schemas meets the same failure and reports it.
        }
    }
    for (const SWCharString& name : record.m_iconFileNames)
        if (!name.empty()) names.push_back(name);
}
