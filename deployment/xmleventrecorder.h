// A content handler that keeps the events of one parsed document, to hand them
// to the real handler later, on another thread.
//
// The descriptor files are scanned by the XML library on helper threads while
// the thread that owns the start-up builds objects from the files already
// scanned. The handler that builds them must run on the owning thread, in file
// order: it registers property names (whose ids and first spellings must not
// depend on thread timing) and it reports. A recorder stands in for it during
// the scan and replays every event, with the position the library gave for it,
// exactly as the handler would have received it.
#pragma once

#include "xmlparser.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CXmlEventRecorder : public CXmlHandlerBase {
public:
    void StartDocument() override;
    void EndDocument() override;
    void StartElement(const SWCharString& name, const XmlAttributeList& attributes) override;
    void EndElement(const SWCharString& name) override;
    void Characters(const SWCharString& text) override;
    void IgnorableWhitespace(const SWCharString& text) override;
    void SetDocumentLocator(const xercesc::Locator* locator) override;
    void Warning(const SWCharString& message) override;
    void Error(const SWCharString& message) override;
    void FatalError(const SWCharString& message) override;
    // The recorder copies what it is given: the parser hands it views.
    bool TakesViews() const override { return true; }
    void StartElementView(std::u16string_view name, const std::vector<XmlAttributeView>& attributes) override;
    void EndElementView(std::u16string_view name) override;
    void CharactersView(std::u16string_view text) override;

    CXmlEventRecorder();
    ~CXmlEventRecorder() override;

    // Hands every recorded event to `handler`, in order, and drops them. While
    // an event is handled, the locator the handler was given reports that
    // event's position; the locator lives as long as the recorder. An
    // exception from the handler ends the replay: the events after it are
    // dropped, as the parse would have stopped there.
    void Replay(CXmlHandlerBase& handler);

private:
    enum class Kind : uint8_t {
        StartDocument, EndDocument, StartElement, EndElement, Characters,
        IgnorableWhitespace, SetLocator, ClearLocator, Warning, Error, FatalError
    };
    static constexpr uint32_t kNoSystemId = UINT32_MAX;
    // A text kept in m_texts: all texts of a document share one buffer.
    struct TextRef {
        size_t offset;
        size_t length;
    };
    struct Event {
        Kind kind;
        uint32_t systemId;        // index into m_systemIds; kNoSystemId without one
        uint64_t line;
        uint64_t column;
        TextRef text;             // element name, character data or message
        uint32_t attributeCount;  // the next ones of m_attributes (start tags)
    };
    struct AttributeRecord {
        TextRef name;
        TextRef value;
        TextRef type;
    };
    class ReplayLocator;

    TextRef Keep(std::u16string_view text);
    void Add(Kind kind, std::u16string_view text);

    const xercesc::Locator* m_locator = nullptr;
    std::u16string m_texts;
    std::vector<Event> m_events;
    std::vector<AttributeRecord> m_attributes;
    std::vector<SWCharString> m_systemIds;  // distinct system ids, in order of first use
    std::unique_ptr<ReplayLocator> m_replayLocator;
};
