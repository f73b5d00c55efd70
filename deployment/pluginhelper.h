// Descriptor work of the deployment module: reading descriptor files, building and
// writing plugin records, XSD and icon files. Owns the one XML parser.
#pragma once

#include "DeploymentSubsystem.h"
#include "foundation/filesys.h"
#include "foundation/wstring.h"

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CDescriptorScanner;
class CPluginHandler;
class CXmlParser;
class IObjectSubsystem;
struct ScannedFile;
namespace CPluginHandlerTypes {
struct VersionedInfoObject;
}
using VersionedInfoObjectPtr = std::shared_ptr<CPluginHandlerTypes::VersionedInfoObject>;
using MutablePluginInfoPtr = std::shared_ptr<DeploymentSubsystem::PluginInfo>;

// Where icon and XSD files are looked up: the plugin directory of the host.
class IPluginLocation {
public:
    virtual ~IPluginLocation() = default;
    virtual SWCharString PluginDirectory() = 0;
    // Appends the plugin directory's entries that match `pattern`, as
    // SFileSys::listing gives them; throws SFileSysException when the directory
    // cannot be read. A location may answer from an index of the directory.
    virtual void ListFiles(const SWCharString& pattern, std::vector<SFileSysEntry>& out) {
        SFileSys::listing(PluginDirectory(), pattern, out);
    }
    // The bytes of the file `name` (resolved to `resolved`) when they were read
    // ahead; false when the caller reads the file itself.
    virtual bool TakeReadAhead(const SWCharString& name, const SWCharString& resolved, std::string& bytes) { return false; }
};

class PluginHelper {
public:
    PluginHelper();
    ~PluginHelper();

    // Releases any parser, creates a new one and initialises it; false when that fails.
    bool Init();
    bool HasParser() const { return m_parser != nullptr; }

    // ---- descriptor files ----------------------------------------------------
    bool ReadXmlFile(const SWCharString& path, const VersionedInfoObjectPtr& output);

    // Reads the files of a list one after the other, in list order, each as
    // ReadXmlFile would (same result, same reports in the same order). When the
    // list is long enough, helper threads scan the files ahead (see
    // CDescriptorScanner); otherwise each file is read when asked for.
    struct ReadAhead;
    class FileSequence {
    public:
        FileSequence(PluginHelper& helper, const std::vector<SWCharString>& paths);
        // `started`: a read-ahead of exactly `paths` begun earlier
        // (TakeStartedReadAheadOf); without one, the sequence starts its own.
        FileSequence(PluginHelper& helper, const std::vector<SWCharString>& paths, std::unique_ptr<ReadAhead> started);
        ~FileSequence();
        FileSequence(const FileSequence&) = delete;
        FileSequence& operator=(const FileSequence&) = delete;
        // Reads the next file of the list into `output`.
        bool ReadNext(const VersionedInfoObjectPtr& output);

    private:
        PluginHelper& m_helper;
        const std::vector<SWCharString>& m_paths;
        size_t m_next = 0;
        std::unique_ptr<ReadAhead> m_ahead;  // none: each file is read when asked for
    };
    // How many threads read a file list (the caller's included; 1: no helpers)
    // and from how many files on. Defaults: up to 4 threads, as the machine has
    // processors, from 64 files.
    void SetReadAhead(unsigned threads, size_t minFiles);
    // Whether a list of `files` files would be read ahead with the present settings.
    bool WouldReadAhead(size_t files);
    // Threads that read the last list: 1 when it was read file by file.
    unsigned LastReadThreads() const { return m_lastReadThreads.load(std::memory_order_relaxed); }

    // `filesOfRecords`, when given, receives the file of each record, in the same order.
    bool ReadPluginFiles(IObjectSubsystem& objSys, const SWCharString& directory, std::vector<MutablePluginInfoPtr>& output,
                         std::vector<SWCharString>* filesOfRecords = nullptr);
    // Starts scanning the plugin descriptor files of `directory` on helper
    // threads while the caller goes on with other work; the next ReadPluginFiles
    // takes the scans when it lists the same files. Nothing is reported or
    // changed before then. Does nothing when the read-ahead is off, the list is
    // short, or another read-ahead holds the parsers.
    void ReadPluginFilesAhead(const SWCharString& directory);
    // The same for the default-object files of `directory`, far enough ahead to
    // keep a helper busy while the caller waits for other work (the host's
    // repository); the next reading of the same files takes the scans.
    void ReadDefaultObjectFilesAhead(const SWCharString& directory);
    // Stops a read-ahead that ReadPluginFiles did not take; its scans are lost.
    void DropReadAhead();
    bool ReadDescriptorObjects(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output,
                               const SWCharString& pattern);
    // Hands each object read to `take` as soon as its file is read, in the order
    // the vector form gives them, while helper threads read the files after it.
    // `take` must not throw: the reading would stop at that file.
    using ObjectTaker = std::function<void(const VersionedInfoObjectPtr&)>;
    bool ReadDescriptorObjects(const SWCharString& directory, const SWCharString& pattern, const ObjectTaker& take);
    bool ReadDefaultObjectFiles(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output);
    bool ReadDefaultObjectFiles(const SWCharString& directory, const ObjectTaker& take);
    bool ReadIndexObjectFiles(const SWCharString& directory, std::vector<VersionedInfoObjectPtr>& output);

    // ---- plugin records ---------------------------------------------------------
    static OBJECT_ID ParentFromCategory(uint32_t category);
    static uint32_t CategoryFromParent(OBJECT_ID parent);
    bool BuildPluginInfo(IObjectSubsystem& objSys, DeploymentSubsystem::PluginInfo& info, const CInfoObject& object,
                         bool includeXsd);
    void CommitPluginInfo(IObjectSubsystem& objSys, CInfoObject* object, const DeploymentSubsystem::PluginInfo& info);
    static bool ReadIconFileNames(std::vector<SWCharString>& names, const CInfoObject& object);
    static void ReadIconContents(std::vector<SWCharString>& contents, const CInfoObject& object, size_t count);
    // Whether property `id` of a plugin object is one that BuildPluginInfo reads
    // into a record field and CommitPluginInfo writes from it (identity fields
    // included): such properties are compared field by field, not as properties.
    static bool IsRecordProperty(PropId id);
    static bool UpdateBag(std::shared_ptr<const CWireObject>& stored, const std::shared_ptr<const CWireObject>& fresh);
    static bool GetRootFolderIds(IObjectSubsystem& objSys, std::vector<SWCharString>& cuids,
                                 std::map<SGUID, OBJECT_ID>& cuidToId, const CInfoObject& object);

    // ---- XSD and icon files -------------------------------------------------------
    static bool AnyIconNewer(IPluginLocation& location, const std::vector<SWCharString>& names, SDateTime time);
    static bool AnyXsdNewer(IPluginLocation& location, const SWCharString& base, SDateTime time);
    static void ReadIconFiles(IPluginLocation& location, CInfoObject& object, const std::vector<SWCharString>& names,
                              size_t previousCount);
    static void ReadXsdFiles(IPluginLocation& location, CInfoObject& object);
    // The XSD and icon files that creating the plugin of `record` reads, in the
    // order it reads them (names relative to the plugin directory).
    static void FilesReadForNewPlugin(IPluginLocation& location, const DeploymentSubsystem::PluginInfo& record,
                                      std::vector<SWCharString>& names);

private:
    // The verdict on a parsed file, reported as ReadXmlFile reports it.
    static bool CheckParsedFile(const SWCharString& path, const VersionedInfoObjectPtr& output,
                                const CPluginHandler& handler, bool parsed, int16_t errorCount);
    static bool ReadScannedFile(const SWCharString& path, ScannedFile& scanned, const VersionedInfoObjectPtr& output);
    // The parsers of a read-ahead, created on first use; fewer when some fail
    // to initialise. Called with m_scanLock held.
    std::vector<CXmlParser*> ScanParsers();
    // A read-ahead of `paths` on helper threads, or none when the read-ahead is
    // off, the list is short or another read-ahead holds the parsers.
    std::unique_ptr<ReadAhead> StartReadAhead(std::vector<SWCharString> paths, size_t window);
    // The read-ahead of the files matching `pattern` begun earlier, when it
    // scans exactly `paths` (when the directory changed since, it is dropped);
    // else none, and a read-ahead of other files stays for its reader.
    std::unique_ptr<ReadAhead> TakeStartedReadAheadOf(const SWCharString& pattern, const std::vector<SWCharString>& paths);
    // Keeps `ahead` (of the files matching `pattern`) for the next reader of
    // those files, in place of any earlier one.
    void KeepStartedReadAhead(std::unique_ptr<ReadAhead> ahead, const SWCharString& pattern);

    std::shared_ptr<CXmlParser> m_parser;
    // The parser reads one file at a time; index objects may be asked for from any thread.
    std::mutex m_parserLock;
    // One read-ahead at a time owns the scan parsers; another reads file by file.
    std::mutex m_scanLock;
    std::vector<std::unique_ptr<CXmlParser>> m_scanParsers;
    unsigned m_readThreads;
    size_t m_readAheadMinFiles = 64;
    std::atomic<unsigned> m_lastReadThreads{1};
    // A read-ahead begun by Read...FilesAhead. Declared after the parsers
    // it uses, so that it stops before they go.
    std::mutex m_startedLock;
    std::unique_ptr<ReadAhead> m_started;
};
