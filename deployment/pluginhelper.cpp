// PluginHelper: the parser it owns and the readers of the descriptor files in
// the plugin directory. One file, one info object; a bad file is reported and
// skipped, and the scan goes on.
#include "pluginhelper.h"

#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/trace.h"
#include "pluginhandler.h"
#include "propbag/propids.h"
#include "xmlparser.h"

#include <new>
#include <utility>

namespace {
const SWCharString kLegacyPinPattern = u"*.pin";
const SWCharString kPinPattern = u"*_pin.xml";
const SWCharString kDefaultObjectPattern = u"*_dfo.xml";
const SWCharString kIndexObjectPattern = u"*_idx.xml";

// The name a default or index object is reported under.
SWCharString DisplayName(const CInfoObject& object) {
    SWCharString name = object.GetName();
    int32_t resourceId = 0;
    if (object.GetPropLong(PropIds::SI_NAME_RESOURCE_ID, resourceId))
        name = u"<RESOURCE ID: " + SWCharString::FromInt(resourceId) + u">";
    if (name.empty()) name = u"<Unknown name>";
    return name;
}

// A new shared object; running out of memory raises the host's error.
template <typename T, typename... Args>
std::shared_ptr<T> MakeShared(Args&&... args) {
    try {
        return std::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        throw HostErrors::OutOfMemory();
    }
}

SWCharString LastCharacters(const SWCharString& text, size_t count) {
    return text.size() <= count ? text : SWCharString(text.substr(text.size() - count));
}
// A plugin directory that is missing, not a folder or not readable is reported
// and read as holding nothing.
bool IsOpenableFolder(const SWCharString& directory) {
    try {
        if (SFileSys::isDir(directory)) return true;
    } catch (const SFileSysException&) {
    }
    DEPLOY_TRACE(0, "Unable to open folder path %s", directory);
    return false;
}

}  // namespace

PluginHelper::PluginHelper() = default;

PluginHelper::~PluginHelper() = default;

bool PluginHelper::Init() {
    std::lock_guard parserInUse(m_parserLock);
    m_parser.reset();
    m_parser = MakeShared<CXmlParser>();
    return m_parser->Init();
}

bool PluginHelper::ReadXmlFile(const SWCharString& path, const VersionedInfoObjectPtr& output) {
    std::lock_guard parserInUse(m_parserLock);
    try {
        auto handler = MakeShared<CPluginHandler>(output);
        int16_t errorCount = 0;
        const bool parsed = m_parser && m_parser->SetHandler(handler) && m_parser->ParseFile(path, errorCount);
        if (!parsed || errorCount > 0) {
            DEPLOY_ASSERT_MSG("parsed without errors", "%1",
                              u"Error reading pin file " + path + handler->GetErrorSummary());
            return false;
        }
        if (!output->m_obj || output->m_obj->GetCUID().IsNULL()) {
            DEPLOY_ASSERT_MSG("object has a CUID", "%1",
                              u"Object defined by file " + path +
                                  u" does not have the required SI_CUID property.  Skipping file.");
            return false;
        }
        return true;
    } catch (const ISubsystem::Error& error) {
        if (error.number() != ErrorNumbers::InvalidCuid) throw;
        DEPLOY_ASSERT_MSG("valid CUID", "%1", u"Invalid CUID found reading XML file: " + path);
        return false;
    }
}

bool PluginHelper::ReadPinFile(const SWCharString& path, const InfoObjectPtr& target) {
    return ReadXmlFile(path, MakeShared<CPluginHandlerTypes::VersionedInfoObject>(path, target));
}

bool PluginHelper::ReadPluginFiles(IObjectSubsystem& objSys, const SWCharString& directory,
                                   std::vector<MutablePluginInfoPtr>& output) {
    if (!IsOpenableFolder(directory)) return false;
    try {
        std::vector<SFileSysEntry> entries;
        SFileSys::listing(directory, kLegacyPinPattern, entries);
        SFileSys::listing(directory, kPinPattern, entries);
        for (const SFileSysEntry& entry : entries) {
            if (entry.isDirectory) continue;
            const SWCharString path = MakePath(directory, entry.name);
            const SWCharString extension = LastCharacters(path, 4);
            auto info = MakeShared<DeploymentSubsystem::PluginInfo>();
            if (extension == u".pin") {
                DEPLOY_ASSERT_MSG("descriptor file is XML", "Error reading %1: Legacy line-based .pin files no longer supported",
                                  path);
            } else if (extension == u".xml") {
                auto object = MakeShared<CInfoObject>();
                if (!ReadPinFile(path, object)) {
                    DEPLOY_TRACE(0, "Error reading plugin in file %s.", path);
                } else if (BuildPluginInfo(objSys, *info, *object, false)) {
                    output.push_back(info);
                    DEPLOY_TRACE(0, "Plugin %s/%s has been found in file %s.", info->m_kind, info->m_progId, path);
                }
            } else {
                DEPLOY_ASSERT_MSG("extension is .xml", "Invalid file extention for pin file");
            }
        }
    } catch (const SFileSysException& e) {
        DEPLOY_TRACE(0, "File exception reading plugins : %s", e.what());
        return false;
    }
    return true;
}

bool PluginHelper::ReadDescriptorObjects(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output,
                                         const SWCharString& pattern) {
    output.clear();
    if (!IsOpenableFolder(directory)) return false;
    try {
        std::vector<SFileSysEntry> entries;
        SFileSys::listing(directory, pattern, entries);
        for (const SFileSysEntry& entry : entries) {
            if (entry.isDirectory) continue;
            const SWCharString path = MakePath(directory, entry.name);
            auto object = MakeShared<CInfoObject>();
            auto file = MakeShared<CPluginHandlerTypes::VersionedInfoObject>(path, object);
            if (!ReadXmlFile(path, file)) {
                DEPLOY_TRACE(2, "Error reading default object in file %s.", path);
                continue;
            }
            output.push_back(file);
            DEPLOY_TRACE(0, "default object: %1 has been found in file %2.", DisplayName(*object), path);
        }
    } catch (const SFileSysException& e) {
        DEPLOY_TRACE(0, "File exception reading default objects : %s", e.what());
        return false;
    }
    return true;
}

bool PluginHelper::ReadDefaultObjectFiles(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output) {
    return ReadDescriptorObjects(directory, output, kDefaultObjectPattern);
}

bool PluginHelper::ReadIndexObjectFiles(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output) {
    return ReadDescriptorObjects(directory, output, kIndexObjectPattern);
}
