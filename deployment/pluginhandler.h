// CPluginHandler: the content handler of the descriptor files. Turns one parsed
// file of the descriptor vocabulary (plugin, property, propertybag) into one
// info object plus the versions of its properties.
#pragma once

#include "objmodel/infoobject.h"
#include "xmlparser.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace CPluginHandlerTypes {

// An info object read from a descriptor file, with the version of every
// property path that the file gives a version.
struct VersionedInfoObject {
    VersionedInfoObject(SWCharString path, InfoObjectPtr obj) : m_path(std::move(path)), m_obj(std::move(obj)) {}

    SWCharString m_path;                        // the file it was read from
    InfoObjectPtr m_obj;                        // the target object; may be null
    std::map<SMapString, int32_t> m_versions;   // property path -> version
};

}  // namespace CPluginHandlerTypes

class CPluginHandler : public CXmlHandlerBase {
public:
    using VersionedInfoObject = CPluginHandlerTypes::VersionedInfoObject;

    // One open property or propertybag element.
    struct PluginElement {
        CWireObject* savedBag = nullptr;  // the bag that was current before this one opened its own
        SWCharString name;
        SWCharString value;
        SWCharString type;
        bool isBag = false;
        int32_t flags = 0;
        int32_t version = 0;
        // False for an element that takes no part in the bag structure: an
        // "Infoobject" wrapper or an element without name or type. Such an
        // element is kept on the stack only so that its end tag closes it and
        // not its enclosing element.
        bool entered = true;
    };

    explicit CPluginHandler(std::shared_ptr<VersionedInfoObject> output);
    ~CPluginHandler() override;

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

    SWCharString GetErrorSummary() const { return m_diagnostics.GetErrorSummary(); }
    const ParseDiagnostics& Diagnostics() const { return m_diagnostics; }

private:
    static PluginElement ReadAttributes(const XmlAttributeList& attributes);
    // The stack position of the innermost entered element below position `end`.
    std::optional<size_t> InnermostEnteredBelow(size_t end) const;
    // The property path of an element ("bag.name"), built from the entered
    // elements on the stack; only versioned elements need one.
    SWCharString PathOf(const PluginElement& element, size_t end) const;
    void StoreProperty(const PluginElement& element);
    SWCharString PositionText() const;

    ParseDiagnostics m_diagnostics;
    const xercesc::Locator* m_locator = nullptr;
    std::deque<PluginElement> m_stack;
    CWireObject* m_currentBag = nullptr;
    InfoObjectPtr m_scratch;
    std::shared_ptr<VersionedInfoObject> m_output;
};
