#include "pluginhandler.h"

#include "foundation/assertion.h"
#include "foundation/trace.h"
#include "propbag/propids.h"

#include <xercesc/sax/Locator.hpp>

// The descriptor vocabulary, compared with regard to case.
namespace {
const SWCharString kPluginElement = u"plugin";
const SWCharString kPropertyElement = u"property";
const SWCharString kPropertyBagElement = u"propertybag";

const SWCharString kNameAttribute = u"name";
const SWCharString kTypeAttribute = u"type";
const SWCharString kFlagsAttribute = u"flags";
const SWCharString kVersionAttribute = u"version";

const SWCharString kStringType = u"String";
const SWCharString kBoolType = u"Bool";
const SWCharString kLongType = u"Long";
const SWCharString kDoubleType = u"Double";
const SWCharString kInfoObjectType = u"Infoobject";
const SWCharString kBagType = u"Bag";
const SWCharString kArrayType = u"Array";

const SWCharString kPathSeparator = u".";

// Decimal attribute value; text that does not convert gives 0.
int32_t DecimalAttribute(const SWCharString& text) {
    int32_t value = 0;
    return text.ToInt32(value) ? value : 0;
}

bool IsNestedBagType(const SWCharString& type) { return type == kBagType || type == kArrayType; }
}  // namespace

CPluginHandler::CPluginHandler(std::shared_ptr<VersionedInfoObject> output) : m_output(std::move(output)) {}

CPluginHandler::~CPluginHandler() = default;

void CPluginHandler::SetDocumentLocator(const xercesc::Locator* locator) { m_locator = locator; }

void CPluginHandler::StartDocument() {
    m_scratch = std::make_shared<CInfoObject>();
    m_currentBag = &m_scratch->Props();
    m_stack.clear();
}

CPluginHandler::PluginElement CPluginHandler::ReadAttributes(const XmlAttributeList& attributes) {
    PluginElement element;
    for (const XmlAttribute& attribute : attributes) {
        if (attribute.name == kNameAttribute)
            element.name = attribute.value;
        else if (attribute.name == kTypeAttribute)
            element.type = attribute.value;
        else if (attribute.name == kFlagsAttribute)
            element.flags = DecimalAttribute(attribute.value);
        else if (attribute.name == kVersionAttribute)
            element.version = DecimalAttribute(attribute.value);
    }
    return element;
}

std::optional<size_t> CPluginHandler::InnermostEnteredBelow(size_t end) const {
    for (size_t i = end; i-- > 0;)
        if (m_stack[i].entered) return i;
    return std::nullopt;
}

// The path of `element` as if it sat at position `end` of the stack: the path
// of the innermost entered element below it, a separator and its name. With
// no entered element below, its name alone (an "Infoobject" has no path).
SWCharString CPluginHandler::PathOf(const PluginElement& element, size_t end) const {
    if (const std::optional<size_t> enclosing = InnermostEnteredBelow(end))
        return PathOf(m_stack[*enclosing], *enclosing) + kPathSeparator + element.name;
    return element.type == kInfoObjectType ? SWCharString() : element.name;
}

void CPluginHandler::StartElement(const SWCharString& name, const XmlAttributeList& attributes) {
    const bool isPlugin = name == kPluginElement;
    if (!isPlugin && name != kPropertyElement && name != kPropertyBagElement) return;
    if (!m_scratch) StartDocument();

    PluginElement element = ReadAttributes(attributes);
    if (isPlugin) {
        if (element.version > 0) m_scratch->Props().SetPropLong(PropIds::SI_DESCRIPTOR_VERSION, element.version, 0);
        return;
    }
    element.isBag = name == kPropertyBagElement;
    if (element.name.empty() || element.type.empty()) {
        element.entered = false;
        m_stack.push_back(std::move(element));
        return;
    }

    if (element.version != 0 && m_output) m_output->m_versions[PathOf(element, m_stack.size())] = element.version;

    if (element.isBag) {
        if (element.type == kInfoObjectType) {
            // A transparent wrapper: its children go into the current bag.
            element.entered = false;
        } else {
            element.savedBag = m_currentBag;
            m_currentBag = &m_currentBag->SetPropBag(element.name, static_cast<uint32_t>(element.flags));
        }
    }
    m_stack.push_back(std::move(element));
}

void CPluginHandler::EndElement(const SWCharString& name) {
    if (name != kPropertyElement && name != kPropertyBagElement) return;
    if (m_stack.empty()) return;
    const PluginElement element = std::move(m_stack.back());
    m_stack.pop_back();
    if (!element.entered) return;
    if (element.savedBag) {
        m_currentBag = element.savedBag;
        return;
    }
    StoreProperty(element);
}

// Converts the element's text by its type; a text that does not convert, and a
// type that is not known, store nothing.
void CPluginHandler::StoreProperty(const PluginElement& element) {
    const PropId id = CWireObject::LookupProperty(element.name);
    const uint32_t flags = static_cast<uint32_t>(element.flags);
    if (element.type == kStringType) {
        m_currentBag->SetPropString(id, element.value, flags);
    } else if (element.type == kLongType) {
        int32_t value = 0;
        if (element.value.ToInt32(value)) m_currentBag->SetPropLong(id, value, flags);
    } else if (element.type == kBoolType) {
        m_currentBag->SetPropBoolean(id, element.value.EqualsNoCase(u"true"), flags);
    } else if (element.type == kDoubleType) {
        double value = 0;
        if (element.value.ToDouble(value)) m_currentBag->SetPropDouble(id, value, flags);
    }
}

void CPluginHandler::Characters(const SWCharString& text) {
    const std::optional<size_t> innermost = InnermostEnteredBelow(m_stack.size());
    if (!innermost) {
        DEPLOY_ASSERT_MSG("character data outside any property", "Redundant character data '%1' %2", text, PositionText());
        return;
    }
    PluginElement& element = m_stack[*innermost];
    if (element.isBag && IsNestedBagType(element.type)) return;
    element.value = text;
}

void CPluginHandler::IgnorableWhitespace(const SWCharString& text) {}

// "before column <c> line <l> in file <system id>", or empty when the locator
// cannot say.
SWCharString CPluginHandler::PositionText() const {
    if (!m_locator || !m_locator->getSystemId()) return {};
    const XMLFileLoc unknown = static_cast<XMLFileLoc>(-1);
    const XMLFileLoc line = m_locator->getLineNumber();
    const XMLFileLoc column = m_locator->getColumnNumber();
    if (line == unknown || column == unknown) return {};
    return u"before column " + SWCharString::FromUInt(column) + u" line " + SWCharString::FromUInt(line) + u" in file " +
           SWCharString(m_locator->getSystemId());
}

// Moves the identity fields out of the bag into the object (an invalid CUID
// throws 50072 here) and hands the object to the output.
void CPluginHandler::EndDocument() {
    if (!m_scratch) return;
    m_scratch->CopyMembersFromPropertyBag();
    // The scratch object is finished with: StartDocument makes a new one.
    if (m_output && m_output->m_obj) *m_output->m_obj = std::move(*m_scratch);
    m_scratch.reset();
    m_currentBag = nullptr;
    m_stack.clear();
}

void CPluginHandler::Warning(const SWCharString& message) {
    DEPLOY_TRACE(0, "%1", message);
    m_diagnostics.m_warnings.insert(message);
}

void CPluginHandler::Error(const SWCharString& message) {
    DEPLOY_TRACE(0, "%1", message);
    m_diagnostics.m_errors.insert(message);
}

void CPluginHandler::FatalError(const SWCharString& message) {
    DEPLOY_TRACE(0, "%1", message);
    m_diagnostics.m_fatalErrors.insert(message);
}
