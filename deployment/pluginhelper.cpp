// PluginHelper: the parser it owns and the readers of the descriptor files in
// the plugin directory. One file, one info object; a bad file is reported and
// skipped, and the scan goes on.
#include "pluginhelper.h"

#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/trace.h"
#include "descriptorscanner.h"
#include "pluginhandler.h"
#include "propbag/propids.h"
#include "xmleventrecorder.h"
#include "xmlparser.h"

#include <algorithm>
#include <sched.h>
#include <new>
#include <thread>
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
// Runs the read of one file: a CUID that does not parse (the handler throws)
// rejects that file only.
template <typename Read>
bool SkippingInvalidCuid(const SWCharString& path, Read read) {
    try {
        return read();
    } catch (const ISubsystem::Error& error) {
        if (error.number() != ErrorNumbers::InvalidCuid) throw;
        DEPLOY_ASSERT_MSG("valid CUID", "%1", u"Invalid CUID found reading XML file: " + path);
        return false;
    }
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

// Helpers pay off when the process has processors to spare (those it may run
// on, not those the machine has). At most four threads: past that, the owner's
// own share (handing each file to its handler) bounds the read anyway.
static unsigned DefaultReadThreads() {
    unsigned processors = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::clamp(processors, 1u, 4u);
}

PluginHelper::PluginHelper() : m_readThreads(DefaultReadThreads()) {}

PluginHelper::~PluginHelper() = default;

bool PluginHelper::Init() {
    DropReadAhead();  // it holds the scan parsers
    std::scoped_lock parsersInUse(m_parserLock, m_scanLock);
    m_scanParsers.clear();
    m_parser.reset();
    m_parser = MakeShared<CXmlParser>();
    return m_parser->Init();
}

bool PluginHelper::CheckParsedFile(const SWCharString& path, const VersionedInfoObjectPtr& output,
                                   const CPluginHandler& handler, bool parsed, int16_t errorCount) {
    if (!parsed || errorCount > 0) {
        DEPLOY_ASSERT_MSG("parsed without errors", "%1", u"Error reading pin file " + path + handler.GetErrorSummary());
        return false;
    }
    if (!output->m_obj || output->m_obj->GetCUID().IsNULL()) {
        DEPLOY_ASSERT_MSG("object has a CUID", "%1",
                          u"Object defined by file " + path +
                              u" does not have the required SI_CUID property.  Skipping file.");
        return false;
    }
    return true;
}

bool PluginHelper::ReadXmlFile(const SWCharString& path, const VersionedInfoObjectPtr& output) {
    std::lock_guard parserInUse(m_parserLock);
    return SkippingInvalidCuid(path, [&] {
        auto handler = MakeShared<CPluginHandler>(output);
        int16_t errorCount = 0;
        const bool parsed = m_parser && m_parser->SetHandler(handler) && m_parser->ParseFile(path, errorCount);
        return CheckParsedFile(path, output, *handler, parsed, errorCount);
    });
}

// The handler sees the scan's events, then the parser's traces follow, in the
// order a parse with the handler installed makes them.
bool PluginHelper::ReadScannedFile(const SWCharString& path, ScannedFile& scanned, const VersionedInfoObjectPtr& output) {
    return SkippingInvalidCuid(path, [&] {
        auto handler = MakeShared<CPluginHandler>(output);
        if (scanned.events) scanned.events->Replay(*handler);
        scanned.reports.Replay();
        if (scanned.error) std::rethrow_exception(scanned.error);
        return CheckParsedFile(path, output, *handler, scanned.parsed, scanned.errorCount);
    });
}

void PluginHelper::SetReadAhead(unsigned threads, size_t minFiles) {
    DropReadAhead();  // it holds the scan parsers
    std::lock_guard parsersInUse(m_scanLock);
    m_readThreads = std::max(threads, 1u);
    m_readAheadMinFiles = minFiles;
}

bool PluginHelper::WouldReadAhead(size_t files) {
    std::unique_lock settings(m_scanLock, std::try_to_lock);  // held by a read-ahead: it has the helpers
    return settings.owns_lock() && m_readThreads >= 2 && files >= m_readAheadMinFiles;
}

std::vector<CXmlParser*> PluginHelper::ScanParsers() {
    // A parser that cannot be had only means fewer threads read ahead.
    try {
        while (m_scanParsers.size() < m_readThreads) {
            auto parser = std::make_unique<CXmlParser>();
            if (!parser->Init()) break;
            m_scanParsers.push_back(std::move(parser));
        }
    } catch (const std::bad_alloc&) {
    }
    std::vector<CXmlParser*> parsers;
    for (size_t i = 0; i < m_scanParsers.size() && i < m_readThreads; ++i) parsers.push_back(m_scanParsers[i].get());
    return parsers;
}

// A list being scanned on helper threads: the scanner, the parsers it holds and
// the list it scans (declared first, so that it outlives the scanner).
struct PluginHelper::ReadAhead {
    std::vector<SWCharString> paths;
    SWCharString pattern;  // of the listing the paths come from
    std::unique_lock<std::mutex> scanning;
    std::unique_ptr<CDescriptorScanner> scanner;
    unsigned threads = 1;
};

std::unique_ptr<PluginHelper::ReadAhead> PluginHelper::StartReadAhead(std::vector<SWCharString> paths, size_t window) {
    auto ahead = std::make_unique<ReadAhead>();
    ahead->scanning = std::unique_lock(m_scanLock, std::try_to_lock);
    // The settings are read with the parsers held: SetReadAhead changes them under the same lock.
    if (!ahead->scanning.owns_lock() || !m_parser || m_readThreads < 2 || paths.size() < m_readAheadMinFiles)
        return nullptr;
    const std::vector<CXmlParser*> parsers = ScanParsers();
    if (parsers.size() < 2) return nullptr;
    ahead->paths = std::move(paths);
    ahead->scanner = std::make_unique<CDescriptorScanner>(ahead->paths, parsers, window);
    ahead->threads = static_cast<unsigned>(parsers.size());
    return ahead;
}

PluginHelper::FileSequence::FileSequence(PluginHelper& helper, const std::vector<SWCharString>& paths)
    : FileSequence(helper, paths, nullptr) {}

PluginHelper::FileSequence::FileSequence(PluginHelper& helper, const std::vector<SWCharString>& paths,
                                         std::unique_ptr<ReadAhead> started)
    : m_helper(helper), m_paths(paths), m_ahead(std::move(started)) {
    if (!m_ahead) m_ahead = m_helper.StartReadAhead(paths, CDescriptorScanner::DefaultWindow);
    m_helper.m_lastReadThreads.store(m_ahead ? m_ahead->threads : 1, std::memory_order_relaxed);
}

PluginHelper::FileSequence::~FileSequence() = default;

bool PluginHelper::FileSequence::ReadNext(const VersionedInfoObjectPtr& output) {
    const SWCharString& path = m_paths.at(m_next++);
    if (!m_ahead) return m_helper.ReadXmlFile(path, output);
    ScannedFile scanned = m_ahead->scanner->TakeNext();
    return ReadScannedFile(path, scanned, output);
}

namespace {

// The plugin descriptors of a directory in the order they are read: every
// listed file, and among them the XML ones.
void ListPluginDescriptors(const SWCharString& directory, std::vector<SWCharString>& paths,
                           std::vector<SWCharString>& xmlPaths) {
    std::vector<SFileSysEntry> entries;
    SFileSys::listing(directory, {kLegacyPinPattern, kPinPattern}, entries);
    for (const SFileSysEntry& entry : entries) {
        if (entry.isDirectory) continue;
        paths.push_back(MakePath(directory, entry.name));
        if (LastCharacters(paths.back(), 4) == u".xml") xmlPaths.push_back(paths.back());
    }
}

// The files of a directory that match `pattern`, in the order of the listing.
void ListDescriptorFiles(const SWCharString& directory, const SWCharString& pattern, std::vector<SWCharString>& paths) {
    std::vector<SFileSysEntry> entries;
    SFileSys::listing(directory, pattern, entries);
    for (const SFileSysEntry& entry : entries)
        if (!entry.isDirectory) paths.push_back(MakePath(directory, entry.name));
}

}  // namespace

void PluginHelper::ReadPluginFilesAhead(const SWCharString& directory) {
    DropReadAhead();
    // Only a head start: whatever fails here, ReadPluginFiles meets again and reports.
    try {
        std::vector<SWCharString> paths, xmlPaths;
        ListPluginDescriptors(directory, paths, xmlPaths);
        // Far enough ahead to scan a good part of the list while the caller
        // works; each scan waiting to be taken holds about 20 KiB.
        KeepStartedReadAhead(StartReadAhead(std::move(xmlPaths), CDescriptorScanner::LongWindow), kPinPattern);
    } catch (const std::exception&) {
    }
}

void PluginHelper::ReadDefaultObjectFilesAhead(const SWCharString& directory) {
    DropReadAhead();
    // Only a head start, like ReadPluginFilesAhead.
    try {
        std::vector<SWCharString> paths;
        ListDescriptorFiles(directory, kDefaultObjectPattern, paths);
        KeepStartedReadAhead(StartReadAhead(std::move(paths), CDescriptorScanner::WaitingWindow), kDefaultObjectPattern);
    } catch (const std::exception&) {
    }
}

void PluginHelper::KeepStartedReadAhead(std::unique_ptr<ReadAhead> ahead, const SWCharString& pattern) {
    if (ahead) ahead->pattern = pattern;
    std::lock_guard guard(m_startedLock);
    m_started = std::move(ahead);
}

std::unique_ptr<PluginHelper::ReadAhead> PluginHelper::TakeStartedReadAheadOf(const SWCharString& pattern,
                                                                              const std::vector<SWCharString>& paths) {
    std::unique_ptr<ReadAhead> taken;
    {
        std::lock_guard guard(m_startedLock);
        if (!m_started || m_started->pattern != pattern) return nullptr;
        taken = std::move(m_started);
    }
    if (taken->paths != paths) taken.reset();  // stops it, outside the lock
    return taken;
}

void PluginHelper::DropReadAhead() {
    std::unique_ptr<ReadAhead> dropped;  // stops the read-ahead once the lock is let go
    std::lock_guard guard(m_startedLock);
    dropped = std::move(m_started);
}

bool PluginHelper::ReadPluginFiles(IObjectSubsystem& objSys, const SWCharString& directory,
                                   std::vector<MutablePluginInfoPtr>& output, std::vector<SWCharString>* filesOfRecords) {
    if (!IsOpenableFolder(directory)) return false;
    try {
        // The XML descriptors are read as one sequence, in the order of the listing.
        std::vector<SWCharString> paths, xmlPaths;
        ListPluginDescriptors(directory, paths, xmlPaths);
        // A read-ahead of other files (a start-up that did not read them) would
        // hold the parsers: it goes.
        std::unique_ptr<ReadAhead> started = TakeStartedReadAheadOf(kPinPattern, xmlPaths);
        if (!started) DropReadAhead();
        FileSequence xmlFiles(*this, xmlPaths, std::move(started));
        for (const SWCharString& path : paths) {
            const SWCharString extension = LastCharacters(path, 4);
            auto info = MakeShared<DeploymentSubsystem::PluginInfo>();
            if (extension == u".pin") {
                DEPLOY_ASSERT_MSG("descriptor file is XML", "Error reading %1: Legacy line-based .pin files no longer supported",
                                  path);
            } else if (extension == u".xml") {
                auto object = MakeShared<CInfoObject>();
                if (!xmlFiles.ReadNext(MakeShared<CPluginHandlerTypes::VersionedInfoObject>(path, object))) {
                    DEPLOY_TRACE(0, "Error reading plugin in file %s.", path);
                } else if (BuildPluginInfo(objSys, *info, *object, false)) {
                    output.push_back(info);
                    if (filesOfRecords) filesOfRecords->push_back(path);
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
    return ReadDescriptorObjects(directory, pattern, [&](const VersionedInfoObjectPtr& file) { output.push_back(file); });
}

bool PluginHelper::ReadDescriptorObjects(const SWCharString& directory, const SWCharString& pattern, const ObjectTaker& take) {
    if (!IsOpenableFolder(directory)) return false;
    try {
        std::vector<SWCharString> paths;
        ListDescriptorFiles(directory, pattern, paths);
        FileSequence files(*this, paths, TakeStartedReadAheadOf(pattern, paths));
        for (const SWCharString& path : paths) {
            auto object = MakeShared<CInfoObject>();
            auto file = MakeShared<CPluginHandlerTypes::VersionedInfoObject>(path, object);
            if (!files.ReadNext(file)) {
                DEPLOY_TRACE(2, "Error reading default object in file %s.", path);
                continue;
            }
            DEPLOY_TRACE(0, "default object: %1 has been found in file %2.", DisplayName(*object), path);
            take(file);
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

bool PluginHelper::ReadDefaultObjectFiles(const SWCharString& directory, const ObjectTaker& take) {
    return ReadDescriptorObjects(directory, kDefaultObjectPattern, take);
}

bool PluginHelper::ReadIndexObjectFiles(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output) {
    return ReadDescriptorObjects(directory, output, kIndexObjectPattern);
}
