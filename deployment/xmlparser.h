// The XML parser of the descriptor files: a streaming (SAX2) reader behind three
// small classes. CXmlParser owns the reader and parses one file at a time;
// CXmlHandlerBase receives simplified events (trimmed names, values and text,
// errors as ready-made lines); CXmlHandlerWrapper adapts the library's handler
// interfaces to it.
#pragma once

#include "foundation/wstring.h"

#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

// One attribute of a start tag; all three texts trimmed.
struct XmlAttribute {
    SWCharString name;   // the qualified name, prefix included
    SWCharString value;
    SWCharString type;   // the attribute type the library reports, e.g. "CDATA"
};

// The attributes of one start tag, in document order.
using XmlAttributeList = std::list<XmlAttribute>;

// One attribute of a start tag as views into the parser's buffers, trimmed.
struct XmlAttributeView {
    std::u16string_view name;
    std::u16string_view value;
    std::u16string_view type;
};

// What the library reported about one document. Sets: a message that occurs
// twice is kept once, and the summary lists them in ascending order.
struct ParseDiagnostics {
    std::set<SWCharString> m_warnings;
    std::set<SWCharString> m_errors;
    std::set<SWCharString> m_fatalErrors;

    // "warnings:\n" + each warning + "\n", then the same for "errors:" and
    // "fatal errors:"; the three headers are always present.
    SWCharString GetErrorSummary() const;
};

// The events a content handler of the descriptor files receives. Every
// operation does nothing unless overridden.
class CXmlHandlerBase {
public:
    virtual ~CXmlHandlerBase() = default;

    virtual void StartDocument() {}
    virtual void EndDocument() {}
    virtual void StartElement(const SWCharString& name, const XmlAttributeList& attributes) {}
    virtual void EndElement(const SWCharString& name) {}
    // Character data, trimmed; never empty.
    virtual void Characters(const SWCharString& text) {}
    virtual void IgnorableWhitespace(const SWCharString& text) {}
    // The library's locator, valid for the duration of the parse.
    virtual void SetDocumentLocator(const xercesc::Locator* locator) {}
    // "<kind> in file: <system id>, line: <n>, col: <n>, Message: <text>"
    virtual void Warning(const SWCharString& message) {}
    virtual void Error(const SWCharString& message) {}
    virtual void FatalError(const SWCharString& message) {}

    // A handler that copies what it is given may take start tags, end tags and
    // character data as views, valid during the call, through the three
    // operations below instead of StartElement, EndElement and Characters: the
    // parser then builds no strings for them. Asked once, when the handler is set.
    virtual bool TakesViews() const { return false; }
    virtual void StartElementView(std::u16string_view name, const std::vector<XmlAttributeView>& attributes) {}
    virtual void EndElementView(std::u16string_view name) {}
    virtual void CharactersView(std::u16string_view text) {}
};

// Forwards the library's content and error events to a CXmlHandlerBase.
//
// Character data that the library delivers in several pieces (around entity
// and character references, CDATA sections, buffer boundaries) is collected and
// forwarded as one text when the next element, ignorable white space or the end
// of the document arrives, so that "a &amp; b" reaches the handler as "a & b"
// and not as the trimmed fragments "a" and "& b". The collected text is capped
// (MaxTextLength); a longer text is cut there and reported as an error.
//
// Limits that end the parse of a document with a reported error at the place
// that breaks them, so that a document costs no more than one at the limit:
// - elements nest at most MaxElementDepth deep: the repository stores bags
//   nested at most 256 deep, and a descriptor's bags sit below the plugin
//   element and the object's wrapper bag, with a property as the innermost;
// - element and attribute names are at most MaxNameLength characters long,
//   attribute values at most MaxAttributeValueLength;
// - what entity references expand to in content (character data and the
//   names and attribute values of the elements they hold, nested entities
//   included) is at most MaxEntityTextLength characters per document.
class CXmlHandlerWrapper : public xercesc::DefaultHandler {
public:
    static constexpr size_t MaxTextLength = size_t{8} << 20;
    static constexpr int MaxElementDepth = 256;
    static constexpr size_t MaxNameLength = 1024;
    static constexpr size_t MaxAttributeValueLength = 65536;
    static constexpr size_t MaxEntityTextLength = size_t{1} << 20;

    explicit CXmlHandlerWrapper(std::shared_ptr<CXmlHandlerBase> handler);
    ~CXmlHandlerWrapper() override;

    const std::shared_ptr<CXmlHandlerBase>& Handler() const { return m_handler; }

    void startDocument() override;
    void endDocument() override;
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;
    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override;
    void setDocumentLocator(const xercesc::Locator* const locator) override;
    void startEntity(const XMLCh* const name) override;
    void endEntity(const XMLCh* const name) override;

    void warning(const xercesc::SAXParseException& exc) override;
    void error(const xercesc::SAXParseException& exc) override;
    void fatalError(const xercesc::SAXParseException& exc) override;

    // An error found outside the library (a refused external entity, an
    // overlong text): forwarded as an error line and counted here, since the
    // library does not count it.
    void ReportError(const SWCharString& systemId, const xercesc::Locator* locator, const SWCharString& message);
    // A document that could not be opened at all (not a regular file, no permission).
    void ReportUnreadable(const SWCharString& path, const SWCharString& reason);
    // A document refused before parsing for what its first bytes say.
    void ReportRefused(const SWCharString& path, const SWCharString& reason);
    // A parse that ended outside the library's own error reporting (it ran out
    // of memory), at the last place the library reached in `path`.
    void ReportParseEnded(const SWCharString& path, const SWCharString& reason);
    int OwnErrorCount() const { return m_ownErrors; }
    void ResetOwnErrors() { m_ownErrors = 0; }

    // "<prefix><system id>, line: <n>, col: <n>, Message: <text>"
    static SWCharString ErrorLine(const char* prefix, const SWCharString& systemId, uint64_t line, uint64_t column,
                                  const SWCharString& message);

private:
    void FlushCharacters();
    // Reports `message` as an error at the current place and ends the parse.
    [[noreturn]] void EndParse(const SWCharString& message);
    void CheckStartTag(std::u16string_view name, const std::vector<XmlAttributeView>& attributes);
    // Counts `length` characters against the entity limit when they come
    // from an entity's expansion.
    void CountEntityText(size_t length);

    std::shared_ptr<CXmlHandlerBase> m_handler;
    const xercesc::Locator* m_locator = nullptr;
    std::u16string m_pendingText;
    std::u16string m_flushing;  // the text being handed on
    bool m_textCut = false;
    int m_ownErrors = 0;
    int m_depth = 0;  // elements open now
    int m_openEntities = 0;        // entity expansions being read now
    size_t m_entityText = 0;       // characters they have produced in this document
    // The attribute list handed to StartElement, and nodes kept from earlier
    // start tags: each start tag refills kept nodes, whose strings keep their
    // storage, instead of allocating a list node and strings per attribute.
    XmlAttributeList m_attributes;
    XmlAttributeList m_spareAttributes;
    // Element names and texts handed on, refilled event by event for the same reason.
    SWCharString m_name;
    SWCharString m_text;
    // The attributes of the start tag at hand, as views into the library's buffers.
    const bool m_views;
    std::vector<XmlAttributeView> m_attributeViews;
};

class CPluginDirEntityResolver;
class CXmlMemoryBudget;

// Parses descriptor files with one SAX2 reader.
//
// External entities, external DTDs and schema locations are read only from
// files inside the directory of the file being parsed (after resolving links);
// any other system id (a URL of any scheme, an absolute path elsewhere, a
// relative path leading out) is refused: the document receives an error line
// naming the file and the refused id, and the error counts. Entity expansion is
// bounded, so an entity bomb ends the parse of that file with a fatal error,
// and so is the memory the library may take (ReaderMemoryBudget): a document
// that needs more ends its parse with a fatal error naming the limit.
class CXmlParser {
public:
    // Most entity expansions one document may make.
    static constexpr unsigned EntityExpansionLimit = 10000;
    static constexpr size_t ReaderMemoryBudget = size_t{256} << 20;

    CXmlParser();
    ~CXmlParser();
    CXmlParser(const CXmlParser&) = delete;
    CXmlParser& operator=(const CXmlParser&) = delete;

    // Initialises the library once per process and creates the reader; true when
    // the reader exists. A second call does nothing.
    bool Init();
    // Installs the handler for the next parse (releasing the previous one) and
    // sets the reader's features; false when the library refuses.
    bool SetHandler(std::shared_ptr<CXmlHandlerBase> handler);
    // Parses one file synchronously. `errorCount` receives the number of errors
    // and fatal errors (warnings do not count). False when the file does not
    // exist or the library could not parse it at all.
    bool ParseFile(const SWCharString& path, int16_t& errorCount);

    bool IsInitialised() const { return m_initialised; }

private:
    void ReportRefusedEntity(const SWCharString& systemId, const xercesc::Locator* locator, const SWCharString& reason);
    // Creates the reader, with the guards, and hands it the current handler.
    void CreateReader();
    void InstallEntityGuard();
    bool ApplyHandler();
    // After the library ran out of memory for a document: reports it and
    // replaces the reader, whose state the library no longer vouches for.
    void RecoverFromOutOfMemory(const SWCharString& path);

    std::unique_ptr<CXmlMemoryBudget> m_memory;  // outlives the reader
    xercesc::SAX2XMLReader* m_reader = nullptr;
    std::shared_ptr<CXmlHandlerWrapper> m_wrapper;
    bool m_initialised = false;

    std::unique_ptr<CPluginDirEntityResolver> m_entityResolver;
    std::unique_ptr<xercesc::SecurityManager> m_securityManager;
    SWCharString m_currentPath;   // the file being parsed, for error lines
    int m_refusedEntities = 0;    // refusals while no handler was installed
    std::vector<char> m_document;  // holds the file being parsed, when read beforehand
};
