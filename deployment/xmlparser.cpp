#include "xmlparser.h"

#include "bytemark.h"
#include "xmlmemorybudget.h"

#include "foundation/assertion.h"
#include "foundation/filesys.h"
#include "foundation/lock.h"
#include "foundation/trace.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/BinMemInputStream.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace xercesc;

namespace {

// One initialisation of the XML library per process, under its own lock.
FndLib400::CS_Wrapper g_xmlLibraryLock;
bool g_xmlLibraryInitialised = false;

SWCharString Text(const XMLCh* text) { return text ? SWCharString(text) : SWCharString(); }

// Whether there is a file of that name to read, as opposed to one that cannot
// be opened: a link in a loop, a directory that may not be searched.
bool NameExists(const SWCharString& path) {
    struct stat info;
    return ::stat(path.ToUtf8().c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Documents up to this size are read into memory before parsing (one open and
// two reads, where the library's own file stream costs an open, a status call
// and three reads); larger ones are left to the library's streaming, so that
// no document is held whole in memory however large it is.
constexpr size_t kInMemoryDocumentLimit = 1 << 20;
constexpr size_t kFirstReadBytes = 64 * 1024;

// Reads the whole file open on `fd` into the start of `buffer` (grown as
// needed, never shrunk, so that one parser reuses it) and sets `length`; false
// when the file cannot be read, is larger than kInMemoryDocumentLimit, or
// there is no memory for it. The descriptor stays open.
bool ReadSmallFile(int fd, std::vector<char>& buffer, size_t& length) {
    length = 0;
    bool complete = false;
    try {
        if (buffer.size() < kFirstReadBytes) buffer.resize(kFirstReadBytes);
        for (;;) {
            if (length == buffer.size()) {
                if (buffer.size() >= kInMemoryDocumentLimit) break;
                buffer.resize(buffer.size() * 2);
            }
            const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                complete = got == 0;
                break;
            }
            length += static_cast<size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        complete = false;  // the stream needs far less
    }
    return complete;
}

// The contradiction between the byte-order mark and the declared encoding of
// the file open on `fd`, from the bytes read already or from its start.
std::optional<std::string> ContradictionAtStart(int fd, bool inMemory, const std::vector<char>& read, size_t length) {
    if (inMemory) return ByteOrderMarkContradiction(read.data(), length);
    char head[1024];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    return got > 0 ? ByteOrderMarkContradiction(head, static_cast<size_t>(got)) : std::nullopt;
}

// Streams a file open on a descriptor the stream owns: the file that was
// checked when it was opened is the file that is read.
class DescriptorInputStream : public BinInputStream {
public:
    explicit DescriptorInputStream(int fd) : m_fd(fd) {}
    ~DescriptorInputStream() override { ::close(m_fd); }
    XMLFilePos curPos() const override { return m_position; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        for (;;) {
            const ssize_t got = ::read(m_fd, toFill, maxToRead);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return 0;  // an error ends the document as its end would: the parser reports what is missing
            m_position += static_cast<XMLFilePos>(got);
            return static_cast<XMLSize_t>(got);
        }
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    int m_fd;
    XMLFilePos m_position = 0;
};

// A local file opened already, under the system id the library gives that file
// itself. The source owns the descriptor until it makes its one stream.
class DescriptorInputSource : public InputSource {
public:
    DescriptorInputSource(const SWCharString& path, int fd) : m_fd(fd) {
        const LocalFileInputSource named(path.c_str());  // names the file; opens nothing
        setSystemId(named.getSystemId());
    }
    ~DescriptorInputSource() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    BinInputStream* makeStream() const override {
        if (m_fd < 0) return nullptr;
        return new DescriptorInputStream(std::exchange(m_fd, -1));
    }

private:
    mutable int m_fd;
};

// A local file's content read beforehand, under the system id the library
// gives that file itself: messages, locators and relative references see no
// difference. The content must outlive the parse.
class InMemoryFileInputSource : public InputSource {
public:
    InMemoryFileInputSource(const SWCharString& path, const char* content, size_t length)
        : m_content(content), m_length(length) {
        const LocalFileInputSource named(path.c_str());  // names the file; opens nothing
        setSystemId(named.getSystemId());
    }

    BinInputStream* makeStream() const override {
        return new BinMemInputStream(reinterpret_cast<const XMLByte*>(m_content), m_length,
                                     BinMemInputStream::BufOpt_Reference);
    }

private:
    const char* m_content;
    size_t m_length;
};
// Trims the library's text before copying it: one string per value, not two.
SWCharString Trimmed(std::u16string_view text) { return SWCharString(TrimmedView(text)); }
std::u16string_view TrimmedOrEmpty(const XMLCh* text) { return text ? TrimmedView(text) : std::u16string_view(); }
void AssignTrimmed(SWCharString& target, const XMLCh* text) {
    if (text) target.assign(TrimmedView(text));
    else target.clear();
}

// RFC 3986 scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
// One letter alone is not taken for a scheme.
bool HasUrlScheme(std::u16string_view text, std::u16string_view& scheme) {
    const size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos || colon < 2) return false;
    auto isAlpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!isAlpha(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char16_t c = text[i];
        if (!isAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
    }
    scheme = text.substr(0, colon);
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file:" URL ("file:///dir/x", "file://localhost/dir/x",
// "file:/dir/x"), percent escapes decoded; empty when it names no local path.
std::string FileUrlToPath(const std::string& url) {
    std::string rest = url.substr(5);  // after "file:"
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
        if (rest.empty() || rest[0] != '/') return {};  // another host
    }
    if (rest.empty() || rest[0] != '/') return {};
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size()) return {};
        const int hi = HexValue(rest[i + 1]);
        const int lo = HexValue(rest[i + 2]);
        if (hi < 0 || lo < 0) return {};
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return path;
}

bool IsInside(const fs::path& candidate, const fs::path& directory) {
    auto [dirEnd, candidateIt] = std::mismatch(directory.begin(), directory.end(), candidate.begin(), candidate.end());
    if (dirEnd != directory.end()) {
        // A trailing empty component ("dir/") matches anything.
        return std::next(dirEnd) == directory.end() && dirEnd->empty();
    }
    return candidateIt != candidate.end();
}

}  // namespace

// Resolves external entities, external DTDs and schema locations of one
// document to files inside the document's own directory, and refuses every
// other system id. A refused resource is replaced by an empty one after the
// refusal has been reported, so the library never falls back to its own
// resolution (which may open network connections).
class CPluginDirEntityResolver : public XMLEntityResolver {
public:
    using RefusalSink = std::function<void(const SWCharString& systemId, const Locator* locator, const SWCharString& reason)>;

    explicit CPluginDirEntityResolver(RefusalSink sink) : m_refuse(std::move(sink)) {}

    void SetDocument(const SWCharString& documentPath) {
        m_documentPath = documentPath;
        m_directory.reset();
    }

    InputSource* resolveEntity(XMLResourceIdentifier* resource) override {
        SWCharString systemId = Text(resource->getSystemId());
        if (systemId.empty()) systemId = Text(resource->getSchemaLocation());
        SWCharString reason;
        const std::optional<fs::path> file = Resolve(systemId, Text(resource->getBaseURI()), reason);
        if (!file) {
            m_refuse(systemId, resource->getLocator(), reason);
            return EmptySource(systemId);
        }
        // Opened here, without blocking, so that a FIFO or a device inside the
        // directory is refused instead of waited on.
        const SWCharString path = SWCharString::FromUtf8(file->string());
        std::string whyNot;
        const int fd = OpenRegularFile(path, whyNot);
        if (fd < 0) {
            // A file that is not there is the library's to report, in its own words.
            if (NameExists(path)) {
                m_refuse(systemId, resource->getLocator(), SWCharString::FromUtf8(whyNot));
                return EmptySource(systemId);
            }
            return new LocalFileInputSource(path.c_str());
        }
        return new DescriptorInputSource(path, fd);
    }

private:
    std::optional<fs::path> Resolve(const SWCharString& systemId, const SWCharString& baseUri, SWCharString& reason) const {
        if (Directory().empty()) {
            reason = u"the directory of the document is unknown";
            return std::nullopt;
        }
        if (systemId.empty()) {
            reason = u"it names no file";
            return std::nullopt;
        }
        std::string target = systemId.ToUtf8();
        std::u16string_view scheme;
        if (HasUrlScheme(systemId, scheme)) {
            if (!SWCharString(scheme).EqualsNoCase(u"file") || (target = FileUrlToPath(target)).empty()) {
                reason = u"only files inside the plugin directory '" + SWCharString::FromUtf8(Directory().string()) +
                         u"' are read, never URLs";
                return std::nullopt;
            }
        }
        fs::path candidate(target);
        if (candidate.is_relative()) candidate = BaseDirectory(baseUri) / candidate;
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(candidate, ec);
        if (ec || !IsInside(canonical, Directory())) {
            reason = u"only files inside the plugin directory '" + SWCharString::FromUtf8(Directory().string()) +
                     u"' are read";
            return std::nullopt;
        }
        return canonical;
    }

    // Relative ids resolve against the resource that names them when it is a
    // local file, else against the document's directory.
    fs::path BaseDirectory(const SWCharString& baseUri) const {
        std::string base = baseUri.ToUtf8();
        std::u16string_view scheme;
        if (HasUrlScheme(baseUri, scheme)) {
            base = SWCharString(scheme).EqualsNoCase(u"file") ? FileUrlToPath(base) : std::string();
        }
        const fs::path basePath(base);
        if (base.empty() || basePath.is_relative()) return Directory();
        return basePath.parent_path();
    }

    static InputSource* EmptySource(const SWCharString& systemId) {
        static const XMLByte nothing[1] = {0};
        return new MemBufInputSource(nothing, 0, systemId.c_str(), false);
    }

    RefusalSink m_refuse;
    // Most documents name no external resource, so the document's directory is
    // found and made canonical (system calls for every component of its path)
    // only when the first one is resolved.
    const fs::path& Directory() const {
        if (!m_directory) m_directory = CanonicalDirectoryOf(m_documentPath);
        return *m_directory;
    }

    static fs::path CanonicalDirectoryOf(const SWCharString& documentPath) {
        if (documentPath.empty()) return {};
        std::error_code ec;
        const fs::path directory = fs::absolute(fs::path(documentPath.ToUtf8()), ec).parent_path();
        if (ec || directory.empty()) return {};
        fs::path canonical = fs::weakly_canonical(directory, ec);
        return ec ? fs::path() : canonical;
    }

    SWCharString m_documentPath;                   // as the parser was given it
    mutable std::optional<fs::path> m_directory;  // canonical, once asked for
};

// ---- ParseDiagnostics -----------------------------------------------------------

SWCharString ParseDiagnostics::GetErrorSummary() const {
    SWCharString summary;
    auto append = [&summary](const char16_t* header, const std::set<SWCharString>& lines) {
        summary += header;
        for (const SWCharString& line : lines) {
            summary += line;
            summary += u'\n';
        }
    };
    append(u"warnings:\n", m_warnings);
    append(u"errors:\n", m_errors);
    append(u"fatal errors:\n", m_fatalErrors);
    return summary;
}

// ---- CXmlHandlerWrapper ---------------------------------------------------------

CXmlHandlerWrapper::CXmlHandlerWrapper(std::shared_ptr<CXmlHandlerBase> handler)
    : m_handler(std::move(handler)), m_views(m_handler && m_handler->TakesViews()) {}

CXmlHandlerWrapper::~CXmlHandlerWrapper() = default;

SWCharString CXmlHandlerWrapper::ErrorLine(const char* prefix, const SWCharString& systemId, uint64_t line,
                                           uint64_t column, const SWCharString& message) {
    SWCharString text(prefix);
    text += systemId;
    text += u", line: ";
    text += SWCharString::FromUInt(line);
    text += u", col: ";
    text += SWCharString::FromUInt(column);
    text += u", Message: ";
    text += message;
    return text;
}

void CXmlHandlerWrapper::ReportError(const SWCharString& systemId, const Locator* locator, const SWCharString& message) {
    ++m_ownErrors;
    const uint64_t line = locator ? locator->getLineNumber() : 0;
    const uint64_t column = locator ? locator->getColumnNumber() : 0;
    m_handler->Error(ErrorLine("Error in file: ", systemId, line, column, message));
}

void CXmlHandlerWrapper::ReportUnreadable(const SWCharString& path, const SWCharString& reason) {
    m_handler->FatalError(ErrorLine("Fatal Error in file: ", path, 0, 0, u"cannot be read: " + reason));
}

void CXmlHandlerWrapper::ReportRefused(const SWCharString& path, const SWCharString& reason) {
    m_handler->FatalError(ErrorLine("Fatal Error in file: ", path, 1, 1, reason + u"; the document is not read"));
}

void CXmlHandlerWrapper::ReportParseEnded(const SWCharString& path, const SWCharString& reason) {
    const uint64_t line = m_locator ? m_locator->getLineNumber() : 0;
    const uint64_t column = m_locator ? m_locator->getColumnNumber() : 0;
    m_handler->FatalError(ErrorLine("Fatal Error in file: ", path, line, column, reason));
}

void CXmlHandlerWrapper::FlushCharacters() {
    if (m_pendingText.empty()) return;
    // The text leaves the collection before the handler sees it, so that a
    // handler that throws leaves no text behind for the next element.
    m_flushing.swap(m_pendingText);
    m_pendingText.clear();  // keeps the capacity of the buffer before
    m_textCut = false;
    const std::u16string_view text = TrimmedView(m_flushing);
    if (text.empty()) return;
    if (m_views) {
        m_handler->CharactersView(text);
        return;
    }
    m_text.assign(text);
    m_handler->Characters(m_text);
}

void CXmlHandlerWrapper::startDocument() {
    m_pendingText.clear();
    m_textCut = false;
    m_depth = 0;
    m_openEntities = 0;
    m_entityText = 0;
    m_handler->StartDocument();
}

void CXmlHandlerWrapper::endDocument() {
    FlushCharacters();
    m_handler->EndDocument();
}

void CXmlHandlerWrapper::EndParse(const SWCharString& message) {
    ReportError(m_locator && m_locator->getSystemId() ? Text(m_locator->getSystemId()) : SWCharString(), m_locator, message);
    throw SAXException(message.c_str());
}

void CXmlHandlerWrapper::CountEntityText(size_t length) {
    if (m_openEntities == 0) return;
    m_entityText += length;
    if (m_entityText > MaxEntityTextLength)
        EndParse(u"Entity references expand to more than " + SWCharString::FromUInt(MaxEntityTextLength) +
                 u" characters in this document; the rest of the document is not read");
}

void CXmlHandlerWrapper::CheckStartTag(std::u16string_view name, const std::vector<XmlAttributeView>& attributes) {
    auto checkName = [this](std::u16string_view text) {
        if (text.size() > MaxNameLength)
            EndParse(u"A name of " + SWCharString::FromUInt(text.size()) + u" characters is longer than " +
                     SWCharString::FromUInt(MaxNameLength) + u"; the rest of the document is not read");
    };
    checkName(name);
    size_t tagLength = name.size();
    for (const XmlAttributeView& attribute : attributes) {
        checkName(attribute.name);
        if (attribute.value.size() > MaxAttributeValueLength)
            EndParse(u"The value of attribute '" + SWCharString(attribute.name) + u"' has " +
                     SWCharString::FromUInt(attribute.value.size()) + u" characters, more than " +
                     SWCharString::FromUInt(MaxAttributeValueLength) + u"; the rest of the document is not read");
        tagLength += attribute.name.size() + attribute.value.size();
    }
    CountEntityText(tagLength);
}

void CXmlHandlerWrapper::startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                                      const Attributes& attrs) {
    FlushCharacters();
    if (++m_depth > MaxElementDepth)
        EndParse(u"Elements nested deeper than " + SWCharString::FromInt(MaxElementDepth) +
                 u" levels; the rest of the document is not read");
    // Views into the library's buffers first: the limits are checked on them
    // before anything is copied.
    const std::u16string_view name = TrimmedOrEmpty(qname);
    m_attributeViews.clear();
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
        m_attributeViews.push_back(XmlAttributeView{TrimmedOrEmpty(attrs.getQName(i)), TrimmedOrEmpty(attrs.getValue(i)),
                                                    TrimmedOrEmpty(attrs.getType(i))});
    CheckStartTag(name, m_attributeViews);
    if (m_views) {
        m_handler->StartElementView(name, m_attributeViews);
        return;
    }
    m_spareAttributes.splice(m_spareAttributes.begin(), m_attributes);
    for (const XmlAttributeView& view : m_attributeViews) {
        if (m_spareAttributes.empty()) m_spareAttributes.emplace_back();
        m_attributes.splice(m_attributes.end(), m_spareAttributes, m_spareAttributes.begin());
        XmlAttribute& attribute = m_attributes.back();
        attribute.name.assign(view.name);
        attribute.value.assign(view.value);
        attribute.type.assign(view.type);
    }
    m_name.assign(name);
    m_handler->StartElement(m_name, m_attributes);
}

void CXmlHandlerWrapper::endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) {
    FlushCharacters();
    --m_depth;
    if (m_views) {
        m_handler->EndElementView(TrimmedOrEmpty(qname));
        return;
    }
    AssignTrimmed(m_name, qname);
    m_handler->EndElement(m_name);
}

void CXmlHandlerWrapper::characters(const XMLCh* const chars, const XMLSize_t length) {
    CountEntityText(length);
    if (m_textCut || length == 0) return;
    const size_t room = MaxTextLength - m_pendingText.size();
    if (length <= room) {
        m_pendingText.append(chars, length);
        return;
    }
    m_pendingText.append(chars, room);
    m_textCut = true;
    const SWCharString systemId = m_locator ? Text(m_locator->getSystemId()) : SWCharString();
    ReportError(systemId, m_locator,
                u"Character data longer than " + SWCharString::FromUInt(MaxTextLength) + u" characters; the rest is dropped");
}

void CXmlHandlerWrapper::ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) {
    CountEntityText(length);
    FlushCharacters();
    m_handler->IgnorableWhitespace(Trimmed(std::u16string_view(chars, length)));
}

void CXmlHandlerWrapper::setDocumentLocator(const Locator* const locator) {
    m_locator = locator;
    m_handler->SetDocumentLocator(locator);
}

// The library announces the expansion of each entity reference in content
// (not of the predefined ones, which stand for one character each).
void CXmlHandlerWrapper::startEntity(const XMLCh* const name) { ++m_openEntities; }

void CXmlHandlerWrapper::endEntity(const XMLCh* const name) {
    if (m_openEntities > 0) --m_openEntities;
}

void CXmlHandlerWrapper::warning(const SAXParseException& exc) {
    m_handler->Warning(ErrorLine("Warning in file: ", Text(exc.getSystemId()), exc.getLineNumber(), exc.getColumnNumber(),
                                 Text(exc.getMessage())));
}

void CXmlHandlerWrapper::error(const SAXParseException& exc) {
    m_handler->Error(ErrorLine("Error in file: ", Text(exc.getSystemId()), exc.getLineNumber(), exc.getColumnNumber(),
                               Text(exc.getMessage())));
}

void CXmlHandlerWrapper::fatalError(const SAXParseException& exc) {
    m_handler->FatalError(ErrorLine("Fatal Error in file: ", Text(exc.getSystemId()), exc.getLineNumber(),
                                    exc.getColumnNumber(), Text(exc.getMessage())));
}

// ---- CXmlParser -----------------------------------------------------------------

CXmlParser::CXmlParser() {
    std::lock_guard<FndLib400::CS_Wrapper> lock(g_xmlLibraryLock);
    g_xmlLibraryInitialised = false;
}

CXmlParser::~CXmlParser() {
    delete m_reader;
    m_reader = nullptr;
}

bool CXmlParser::Init() {
    if (m_initialised) return true;
    std::lock_guard<FndLib400::CS_Wrapper> lock(g_xmlLibraryLock);
    try {
        if (!g_xmlLibraryInitialised) {
            XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale, nullptr, nullptr, nullptr);
            g_xmlLibraryInitialised = true;
        }
        CreateReader();
    } catch (const XMLException& e) {
        DEPLOY_TRACE(0, "CXmlParser::Init(): caught XMLException.  message:%1", Text(e.getMessage()));
        delete m_reader;
        m_reader = nullptr;
        return false;
    } catch (...) {
        DEPLOY_ASSERT_MSG("CXmlParser::Init", "CXMLParser()::Init(): unknown exception caught...");
        delete m_reader;
        m_reader = nullptr;
        return false;
    }
    m_initialised = true;
    return true;
}

void CXmlParser::CreateReader() {
    delete m_reader;
    m_reader = nullptr;
    if (!m_memory) m_memory = std::make_unique<CXmlMemoryBudget>(ReaderMemoryBudget);
    m_reader = XMLReaderFactory::createXMLReader(m_memory.get(), nullptr);
    InstallEntityGuard();
    if (m_wrapper && !ApplyHandler()) throw std::runtime_error("the XML reader refuses its handler");
}

void CXmlParser::RecoverFromOutOfMemory(const SWCharString& path) {
    const bool overBudget = m_memory->Refused();
    m_memory->ClearRefused();
    const SWCharString reason =
        overBudget ? u"parsing it needs more than " + SWCharString::FromUInt(ReaderMemoryBudget >> 20) +
                         u" MiB of memory, the most one document may take; the rest of the document is not read"
                   : SWCharString(u"out of memory; the rest of the document is not read");
    DEPLOY_TRACE(0, "CXmlParser::ParseFile(): Error parsing file: %1, reason: %2", path, reason);
    if (m_wrapper) m_wrapper->ReportParseEnded(path, reason);
    try {
        CreateReader();
    } catch (...) {
        delete m_reader;
        m_reader = nullptr;  // later files report that the parser is not initialised
    }
}

// Keeps the reader from reading anything outside the plugin directory and
// bounds entity expansion.
void CXmlParser::InstallEntityGuard() {
    auto* reader = dynamic_cast<SAX2XMLReaderImpl*>(m_reader);
    if (!reader) throw std::runtime_error("the XML reader does not take an entity resolver");
    m_entityResolver = std::make_unique<CPluginDirEntityResolver>(
        [this](const SWCharString& systemId, const Locator* locator, const SWCharString& reason) {
            ReportRefusedEntity(systemId, locator, reason);
        });
    reader->setXMLEntityResolver(m_entityResolver.get());
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    m_securityManager = std::make_unique<SecurityManager>();
    m_securityManager->setEntityExpansionLimit(EntityExpansionLimit);
    reader->setProperty(XMLUni::fgXercesSecurityManager, m_securityManager.get());
}

void CXmlParser::ReportRefusedEntity(const SWCharString& systemId, const Locator* locator, const SWCharString& reason) {
    const SWCharString message = u"External entity '" + systemId + u"' refused: " + reason;
    if (m_wrapper) {
        m_wrapper->ReportError(m_currentPath, locator, message);
    } else {
        ++m_refusedEntities;
        DEPLOY_TRACE(0, "CXmlParser::ParseFile(): %1 in file %2", message, m_currentPath);
    }
}

bool CXmlParser::SetHandler(std::shared_ptr<CXmlHandlerBase> handler) {
    if (!m_reader) {
        DEPLOY_TRACE(0, "CXmlParser::SetHandler(): the parser is not initialised");
        return false;
    }
    m_wrapper = std::make_shared<CXmlHandlerWrapper>(std::move(handler));
    return ApplyHandler();
}

bool CXmlParser::ApplyHandler() {
    try {
        m_reader->setContentHandler(m_wrapper.get());
        m_reader->setErrorHandler(m_wrapper.get());
        m_reader->setLexicalHandler(m_wrapper.get());
        m_reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        m_reader->setFeature(XMLUni::fgXercesDynamic, true);
        m_reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        m_reader->setFeature(XMLUni::fgXercesSchema, true);
        m_reader->setFeature(XMLUni::fgXercesSchemaFullChecking, true);
        m_reader->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    } catch (const XMLException& e) {
        DEPLOY_TRACE(0, "CXmlParser::SetHandler(): caught XMLException.  message:%1", Text(e.getMessage()));
        return false;
    }
    return true;
}

bool CXmlParser::ParseFile(const SWCharString& path, int16_t& errorCount) {
    errorCount = 0;
    // Reading first spares a status call for every file that is there.
    std::string whyNot;
    const int fd = OpenRegularFile(path, whyNot);
    if (fd < 0) {
        const bool exists = NameExists(path);
        if (exists && m_wrapper) m_wrapper->ReportUnreadable(path, SWCharString::FromUtf8(whyNot));
        DEPLOY_TRACE(0, "CXmlParser::ParseFile(): Error parsing file: %1, reason: %2", path,
                     exists ? whyNot : std::string("File not found"));
        return false;
    }
    size_t length = 0;
    const bool inMemory = ReadSmallFile(fd, m_document, length);
    if (const std::optional<std::string> contradiction = ContradictionAtStart(fd, inMemory, m_document, length)) {
        ::close(fd);
        if (m_wrapper) m_wrapper->ReportRefused(path, SWCharString::FromUtf8(*contradiction));
        DEPLOY_TRACE(0, "CXmlParser::ParseFile(): Error parsing file: %1, reason: %2", path, *contradiction);
        return false;
    }
    if (!m_reader) {
        ::close(fd);
        DEPLOY_TRACE(0, "CXmlParser::ParseFile(): Error parsing file: %1, reason: the parser is not initialised", path);
        return false;
    }
    m_currentPath = path;
    m_refusedEntities = 0;
    if (m_wrapper) m_wrapper->ResetOwnErrors();
    m_entityResolver->SetDocument(path);
    try {
        // The path is handed over as a local file, never as a system id that
        // the library might take for a URL. A larger file is streamed from the
        // descriptor it was checked on, from its start.
        if (inMemory) {
            ::close(fd);
            InMemoryFileInputSource source(path, m_document.data(), length);
            m_reader->parse(source);
        } else {
            ::lseek(fd, 0, SEEK_SET);
            DescriptorInputSource source(path, fd);
            m_reader->parse(source);
        }
    } catch (const XMLException& e) {
        DEPLOY_TRACE(0, "CXmlParser::ParseFile(): caught XMLException.  message:%1", Text(e.getMessage()));
        return false;
    } catch (const SAXException& e) {
        DEPLOY_TRACE(0, "CXmlParser::ParseFile(): caught SAXException.  message:%1", Text(e.getMessage()));
        return false;
    } catch (const OutOfMemoryException&) {
        RecoverFromOutOfMemory(path);
        return false;
    }
    // Saturates rather than wraps: 65536 errors must not read as none.
    const uint64_t total = uint64_t{m_reader->getErrorCount()} + (m_wrapper ? m_wrapper->OwnErrorCount() : 0) +
                           static_cast<uint64_t>(m_refusedEntities);
    errorCount = static_cast<int16_t>(std::min<uint64_t>(total, std::numeric_limits<int16_t>::max()));
    return true;
}
