/*
 * Records each handler call of one parse as a compact Event (kind, index into a list of system
 * ids, line, column and a TextRef into one shared text buffer), with the attributes of start tags
 * appended in order to a separate vector. Every callback goes through Add, which reads the
 * position from the locator the parser set. Replay moves all recorded state out, then walks the
 * events in order, points one ReplayLocator at each event's position and calls the handler, taking
 * attribute records in the order they were appended.
 */
#include "xmleventrecorder.h"

#include <xercesc/sax/Locator.hpp>

#include <utility>

// Gives the handler the position recorded with the event being replayed.
class CXmlEventRecorder::ReplayLocator : public xercesc::Locator {
public:
    // Holds a reference to the recorder's system-id list, so ids added after construction are
    // seen; the locator must not outlive the recorder.
    explicit ReplayLocator(const std::vector<SWCharString>& systemIds) : m_systemIds(systemIds) {}

    void MoveTo(const Event& event) {
        m_systemId = event.systemId;
        m_line = event.line;
        m_column = event.column;
    }

    const XMLCh* getPublicId() const override { return nullptr; }
    // Events recorded without a system id report null here.
    const XMLCh* getSystemId() const override {
        return m_systemId == kNoSystemId ? nullptr : m_systemIds[m_systemId].c_str();
    }
    XMLFileLoc getLineNumber() const override { return m_line; }
    XMLFileLoc getColumnNumber() const override { return m_column; }

private:
    const std::vector<SWCharString>& m_systemIds;
    uint32_t m_systemId = kNoSystemId;
    XMLFileLoc m_line = 0;
    XMLFileLoc m_column = 0;
};

CXmlEventRecorder::CXmlEventRecorder() : m_replayLocator(std::make_unique<ReplayLocator>(m_systemIds)) {}

CXmlEventRecorder::~CXmlEventRecorder() = default;

CXmlEventRecorder::TextRef CXmlEventRecorder::Keep(std::u16string_view text) {
    // The offset is taken before appending, so the ref covers just the new characters: with 10
    // characters kept, "abc" becomes {10, 3}. Refs hold offsets, not pointers, so they stay valid
    // as the buffer grows.
    const TextRef kept{m_texts.size(), text.size()};
    m_texts += text;
    return kept;
}

namespace {

// `kept` == `text` (NUL-terminated), in one pass over the characters.
bool SameText(const SWCharString& kept, const XMLCh* text) {
    for (char16_t c : kept)
        if (*text++ != c) return false;  // also stops at the end of a shorter `text`
    return *text == 0;
}

}  // namespace

void CXmlEventRecorder::Add(Kind kind, std::u16string_view text) {
    // attributeCount starts at 0; StartElementView sets it once Add has pushed the event.
    Event event{kind, kNoSystemId, 0, 0, Keep(text), 0};
    if (m_locator) {
        if (const XMLCh* systemId = m_locator->getSystemId()) {
            // Nearly every event of a document has the same system id as the one before.
            if (m_systemIds.empty() || !SameText(m_systemIds.back(), systemId)) m_systemIds.emplace_back(systemId);
            // Indexes the last entry, whether it was just appended or matched.
            event.systemId = static_cast<uint32_t>(m_systemIds.size() - 1);
        }
        // Without a locator, line and column stay 0 and the event has no system id.
        event.line = m_locator->getLineNumber();
        event.column = m_locator->getColumnNumber();
    }
    m_events.push_back(event);
}

void CXmlEventRecorder::StartDocument() { Add(Kind::StartDocument, {}); }
void CXmlEventRecorder::EndDocument() { Add(Kind::EndDocument, {}); }

void CXmlEventRecorder::StartElement(const SWCharString& name, const XmlAttributeList& attributes) {
    // Owned attributes become views so both entry points record the same way; the views point into
    // `attributes`, which outlives the call.
    std::vector<XmlAttributeView> views;
    for (const XmlAttribute& attribute : attributes)
        views.push_back(XmlAttributeView{attribute.name, attribute.value, attribute.type});
    StartElementView(name, views);
}

void CXmlEventRecorder::StartElementView(std::u16string_view name, const std::vector<XmlAttributeView>& attributes) {
    Add(Kind::StartElement, name);
    for (const XmlAttributeView& attribute : attributes)
        m_attributes.push_back(AttributeRecord{Keep(attribute.name), Keep(attribute.value), Keep(attribute.type)});
    // back() is the event Add just pushed; its attributes are the records appended just above,
    // which Replay reads back in the same order.
    m_events.back().attributeCount = static_cast<uint32_t>(attributes.size());
}

void CXmlEventRecorder::EndElement(const SWCharString& name) { Add(Kind::EndElement, name); }
void CXmlEventRecorder::EndElementView(std::u16string_view name) { Add(Kind::EndElement, name); }
void CXmlEventRecorder::Characters(const SWCharString& text) { Add(Kind::Characters, text); }
void CXmlEventRecorder::CharactersView(std::u16string_view text) { Add(Kind::Characters, text); }
void CXmlEventRecorder::IgnorableWhitespace(const SWCharString& text) { Add(Kind::IgnorableWhitespace, text); }

void CXmlEventRecorder::SetDocumentLocator(const xercesc::Locator* locator) {
    // Stored before Add, so the SetLocator event carries the position the new locator reports; a
    // cleared locator records no position.
    m_locator = locator;
    Add(locator ? Kind::SetLocator : Kind::ClearLocator, {});
}

void CXmlEventRecorder::Warning(const SWCharString& message) { Add(Kind::Warning, message); }
void CXmlEventRecorder::Error(const SWCharString& message) { Add(Kind::Error, message); }
void CXmlEventRecorder::FatalError(const SWCharString& message) { Add(Kind::FatalError, message); }

void CXmlEventRecorder::Replay(CXmlHandlerBase& handler) {
    // Everything is moved out before the first handler call, so the recorder is empty whatever the
    // handler does, and a stale parser locator is never read again.
    std::vector<Event> events;
    events.swap(m_events);
    std::vector<AttributeRecord> attributes;
    attributes.swap(m_attributes);
    std::u16string texts;
    texts.swap(m_texts);
    m_locator = nullptr;

    // The same locator object is handed over on every SetLocator and moved to each event, so a
    // handler that keeps the pointer sees the current event's position.
    ReplayLocator& locator = *m_replayLocator;
    // The handler receives texts in strings and list nodes that are reused from
    // one event to the next, so the replay allocates little.
    const auto assign = [&texts](SWCharString& target, TextRef text) {
        target.assign(std::u16string_view(texts).substr(text.offset, text.length));
    };
    SWCharString text;
    XmlAttributeList attributeList;
    XmlAttributeList spareNodes;
    size_t nextAttribute = 0;
    for (const Event& event : events) {
        locator.MoveTo(event);
        // Every event's text is assigned, empty for kinds that carry none.
        assign(text, event.text);
        switch (event.kind) {
        case Kind::StartDocument: handler.StartDocument(); break;
        case Kind::EndDocument: handler.EndDocument(); break;
        case Kind::StartElement:
            // Returns the previous element's nodes to the spares, then takes one per attribute,
            // creating a node only when none is left: three attributes then two leaves one spare.
            spareNodes.splice(spareNodes.begin(), attributeList);
            for (uint32_t i = 0; i < event.attributeCount; ++i) {
                if (spareNodes.empty()) spareNodes.emplace_back();
                attributeList.splice(attributeList.end(), spareNodes, spareNodes.begin());
                // The index runs across all start tags, matching the order StartElementView
                // appended them.
                const AttributeRecord& record = attributes[nextAttribute++];
                XmlAttribute& attribute = attributeList.back();
                assign(attribute.name, record.name);
                assign(attribute.value, record.value);
                assign(attribute.type, record.type);
            }
            handler.StartElement(text, attributeList);
            break;
        case Kind::EndElement: handler.EndElement(text); break;
        case Kind::Characters: handler.Characters(text); break;
        case Kind::IgnorableWhitespace: handler.IgnorableWhitespace(text); break;
        case Kind::SetLocator: handler.SetDocumentLocator(&locator); break;
        case Kind::ClearLocator: handler.SetDocumentLocator(nullptr); break;
        case Kind::Warning: handler.Warning(text); break;
        case Kind::Error: handler.Error(text); break;
        case Kind::FatalError: handler.FatalError(text); break;
        }
    }
}
