// The text form of a property bag ("URL form", version 3): canonical, lossless,
// printable ASCII.
//
//   text    := "3:" entries
//   entries := "" | entry ("&" entry)*
//   entry   := name "=" type flags ":" value
//   name    := encoded              a property name (UTF-16, see below)
//            | "#" int32            a property id that has no name in this process
//   type    := "S" String | "L" Long | "B" Bool | "D" Double | "H" Short
//            | "I" Int64 | "T" DateTime (milliseconds) | "P" nested bag
//   flags   := unsigned 32-bit decimal
//   value   := encoded (S) | decimal (L, H, I, T) | "0" / "1" (B)
//            | shortest round-trip decimal, "inf", "-inf" or "nan." + 16 hex
//              digits of the bits (D) | "(" entries ")" (P)
//
// Text is encoded as UTF-8 and percent-encoded: every byte outside
// [A-Za-z0-9_.-] becomes %XX (upper-case hex). A lone surrogate code unit is
// encoded as the three-byte sequence of its code point, so that any UTF-16
// string survives; a surrogate pair always becomes one four-byte sequence.
//
// Canonical order, independent of ids (which differ between processes for
// names registered at run time): array elements first in numeric order, then
// named properties by case-folded name (UTF-16 code unit order), then unnamed
// ids in numeric order. Names are written as registered: the fixed vocabulary
// as spelled there, names registered at run time in the first spelling the
// process met, so that a plugin's "Acme_Color" reads back as "Acme_Color".
// Matching stays without regard to case; texts written with case-folded names
// by earlier versions load as they are.
//
// Loading is strict where it matters for safety: any malformed input (bad
// escape, invalid UTF-8, unknown type, number out of range, duplicate
// property, nesting deeper than MaxTextNesting) throws PropError naming the
// offset; the bag keeps its content and no name is registered.
#include "propbag/propertymap.h"
#include "propbag/wireobject.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

namespace {

constexpr std::string_view kVersionPrefix = "3:";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// ---- writing -------------------------------------------------------------------

void AppendByte(std::string& out, unsigned char byte) {
    static const char* hex = "0123456789ABCDEF";
    if (IsUnreserved(byte)) {
        out += static_cast<char>(byte);
    } else {
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
}

void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        AppendByte(out, static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        AppendByte(out, static_cast<unsigned char>(0xC0 | (cp >> 6)));
        AppendByte(out, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        AppendByte(out, static_cast<unsigned char>(0xE0 | (cp >> 12)));
        AppendByte(out, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        AppendByte(out, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        AppendByte(out, static_cast<unsigned char>(0xF0 | (cp >> 18)));
        AppendByte(out, static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
        AppendByte(out, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        AppendByte(out, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendEncoded(std::string& out, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        AppendCodePoint(out, c);
    }
}

std::string FormatDouble(double v) {
    if (std::isnan(v)) {
        static const char* hex = "0123456789abcdef";
        uint64_t bits = std::bit_cast<uint64_t>(v);
        std::string text = "nan.";
        for (int shift = 60; shift >= 0; shift -= 4)
            text += hex[(bits >> shift) & 15];
        return text;
    }
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

struct Writer {
    std::string out;

    void Bag(const CWireObject& bag, int depth) {
        if (depth > CWireObject::MaxTextNesting)
            throw CWireObject::PropError(0, "Bag nesting deeper than " + std::to_string(CWireObject::MaxTextNesting) +
                                                " levels has no text form");
        struct Item {
            PropId id;
            PropertyMap::TextName name;
            const WireProp* prop;
            auto Key() const { return std::tie(name.kind, name.element, name.folded, id); }
        };
        std::vector<Item> items;
        items.reserve(bag.size());
        for (const auto& [id, prop] : bag)
            items.push_back(Item{id, PropertyMap::DescribeForText(id), &prop});
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Key() < b.Key(); });
        bool first = true;
        for (const Item& item : items) {
            if (!first)
                out += '&';
            first = false;
            Entry(item.name, item.id, *item.prop, depth);
        }
    }

    void Entry(const PropertyMap::TextName& name, PropId id, const WireProp& prop, int depth) {
        switch (name.kind) {
        case PropertyMap::TextName::Kind::Element: out += std::to_string(name.element); break;
        case PropertyMap::TextName::Kind::Named: AppendEncoded(out, name.spelling); break;
        case PropertyMap::TextName::Kind::Unnamed: out += '#' + std::to_string(id); break;
        }
        out += '=';
        Value(prop, depth);
    }

    void Value(const WireProp& prop, int depth) {
        static constexpr char kTypeChars[] = {'S', 'L', 'B', 'D', 'H', 'I', 'T', 'P'};
        out += kTypeChars[static_cast<size_t>(prop.type())];
        out += std::to_string(prop.flags);
        out += ':';
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, SWCharString>) {
                    AppendEncoded(out, value);
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += value ? '1' : '0';
                } else if constexpr (std::is_same_v<T, double>) {
                    out += FormatDouble(value);
                } else if constexpr (std::is_same_v<T, SDateTime>) {
                    out += std::to_string(value.Milliseconds());
                } else if constexpr (std::is_same_v<T, WireProp::BagPtr>) {
                    out += '(';
                    if (value)
                        Bag(*value, depth + 1);
                    out += ')';
                } else {
                    out += std::to_string(value);
                }
            },
            prop.value);
    }
};

// ---- reading -------------------------------------------------------------------

// A text that names a property the map does not know yet is loaded in two
// passes: a check that resolves names without registering them, then the
// build. So a malformed text registers no names and costs the property map
// nothing. Most texts (a stored repository after its first objects) name only
// known properties; those are built in one pass, and any surprise in it (a new
// name, a malformed entry) sends the text through the two passes, which decide
// the result and the error exactly as they would have alone.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    CWireObject Parse() {
        if (std::optional<CWireObject> bag = BuildWithKnownNamesOnly())
            return std::move(*bag);
        Run(nullptr);
        CWireObject bag;
        Run(&bag);
        return bag;
    }

private:
    struct NameNotKnown {};

    std::optional<CWireObject> BuildWithKnownNamesOnly() {
        m_knownNamesOnly = true;
        std::optional<CWireObject> result;
        try {
            CWireObject bag;
            Run(&bag);
            result = std::move(bag);
        } catch (const NameNotKnown&) {
        } catch (const CWireObject::PropError&) {
        }
        m_knownNamesOnly = false;
        return result;
    }

    // Within one bag during the check: a name the map knows is identified by its
    // id, one it does not know by its case-folded text.
    using SeenKeys = std::set<std::tuple<bool, PropId, std::u16string>>;

    struct ResolvedName {
        bool known = true;
        PropId id = 0;
        std::u16string folded;  // when not known
    };

    void Run(CWireObject* bag) {
        m_pos = 0;
        if (m_text.substr(0, kVersionPrefix.size()) != kVersionPrefix)
            Fail("the text does not start with the version prefix \"3:\"");
        m_pos = kVersionPrefix.size();
        Entries(bag, 1);
        if (m_pos != m_text.size())
            Fail("unexpected character");
    }

    [[noreturn]] void Fail(const std::string& why, PropId id = 0) const {
        throw CWireObject::PropError(id, "Malformed bag text at offset " + std::to_string(m_pos) + ": " + why);
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    void Expect(char c, const char* what) {
        if (AtEnd() || m_text[m_pos] != c)
            Fail(std::string("expected ") + what);
        ++m_pos;
    }

    // Characters up to (not including) the next delimiter of an entry.
    std::string_view Token() {
        size_t start = m_pos;
        while (!AtEnd() && m_text[m_pos] != '&' && m_text[m_pos] != ')' && m_text[m_pos] != '(' && m_text[m_pos] != '=' &&
               m_text[m_pos] != ':')
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    // `bag` is null during the check.
    void Entries(CWireObject* bag, int depth) {
        if (AtEnd() || Peek() == ')')
            return;  // an empty bag
        SeenKeys seen;
        for (;;) {
            Entry(bag, seen, depth);
            if (Peek() != '&')
                return;
            ++m_pos;
        }
    }

    void Entry(CWireObject* bag, SeenKeys& seen, int depth) {
        size_t entryStart = m_pos;
        ResolvedName name = Name(bag != nullptr);
        const PropId id = name.id;
        Expect('=', "'=' after the property name");
        bool duplicate = bag ? bag->isExistingPropName(id) : !seen.emplace(name.known, id, name.folded).second;
        if (duplicate) {
            m_pos = entryStart;
            Fail("property " + (name.known ? CWireObject::PropertyName(id).ToUtf8() : ToUtf8(name.folded)) + " appears twice", id);
        }
        if (AtEnd())
            Fail("missing property type", id);
        char type = m_text[m_pos++];
        uint32_t flags = 0;
        if (!ParseUnsigned(Token(), flags))
            Fail("invalid flags", id);
        Expect(':', "':' after the flags");
        if (type == 'P') {
            // Filled in place: copying each level into its parent would cost
            // time quadratic in the nesting depth.
            Expect('(', "'(' opening a nested bag");
            if (depth >= CWireObject::MaxTextNesting)
                Fail("bags nested deeper than " + std::to_string(CWireObject::MaxTextNesting) + " levels", id);
            Entries(bag ? &bag->SetPropBag(id, flags) : nullptr, depth + 1);
            Expect(')', "')' closing a nested bag");
            return;
        }
        WireProp prop;
        prop.flags = flags;
        size_t valueStart = m_pos;
        if (!Scalar(type, Token(), prop.value)) {
            m_pos = valueStart;
            Fail(std::string("invalid value of type '") + PrintableChar(type) + "'", id);
        }
        if (bag)
            bag->SetPropWireProp(id, prop);
    }

    static std::string PrintableChar(char c) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            return std::string(1, c);
        static const char* hex = "0123456789ABCDEF";
        return std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }

    ResolvedName Name(bool registerNew) {
        ResolvedName result;
        if (Peek() == '#') {
            ++m_pos;
            if (!ParseSigned(Token(), result.id))
                Fail("invalid property number after '#'");
            return result;
        }
        std::u16string name;
        if (!Decode(Token(), name))
            Fail("invalid property name encoding");
        if (registerNew && m_knownNamesOnly) {
            if (!CWireObject::FindProperty(name, result.id))
                throw NameNotKnown{};
        } else if (registerNew) {
            result.id = CWireObject::LookupProperty(name);
        } else if (!CWireObject::FindProperty(name, result.id)) {
            result.known = false;
            result.folded = SWCharString(name).Folded();
        }
        return result;
    }

    bool Scalar(char type, std::string_view text, WireProp::Value& value) const {
        switch (type) {
        case 'S': {
            std::u16string s;
            if (!Decode(text, s))
                return false;
            value = SWCharString(std::move(s));
            return true;
        }
        case 'L': return Integer<int32_t>(text, value);
        case 'H': return Integer<int16_t>(text, value);
        case 'I': return Integer<int64_t>(text, value);
        case 'T': {
            int64_t ms = 0;
            if (!ParseSigned(text, ms))
                return false;
            value = SDateTime(ms);
            return true;
        }
        case 'B':
            if (text != "0" && text != "1")
                return false;
            value = text == "1";
            return true;
        case 'D': {
            double d = 0;
            if (!ParseDouble(text, d))
                return false;
            value = d;
            return true;
        }
        default: return false;
        }
    }

    template <typename T>
    static bool Integer(std::string_view text, WireProp::Value& value) {
        T n = 0;
        if (!ParseSigned(text, n))
            return false;
        value = n;
        return true;
    }

    template <typename T>
    static bool ParseSigned(std::string_view text, T& out) {
        if (text.empty() || text.size() > 24)
            return false;
        auto result = std::from_chars(text.data(), text.data() + text.size(), out, 10);
        return result.ec == std::errc() && result.ptr == text.data() + text.size();
    }

    static bool ParseUnsigned(std::string_view text, uint32_t& out) {
        if (text.empty() || text[0] == '-')
            return false;
        return ParseSigned(text, out);
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static bool ParseDouble(std::string_view text, double& out) {
        if (text == "inf" || text == "-inf") {
            out = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return true;
        }
        if (text.substr(0, 4) == "nan.") {
            std::string_view digits = text.substr(4);
            if (digits.size() != 16)
                return false;
            uint64_t bits = 0;
            for (char c : digits) {
                int d = HexDigit(c);
                if (d < 0)
                    return false;
                bits = (bits << 4) | static_cast<uint64_t>(d);
            }
            out = std::bit_cast<double>(bits);
            return std::isnan(out);
        }
        // Plain decimal only: from_chars would also take "nan", "infinity" and hex forms.
        if (text.empty() || text.size() > 64 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }))
            return false;
        auto result = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
        return result.ec == std::errc() && result.ptr == text.data() + text.size();
    }

    // Percent-decoding followed by UTF-8 decoding (lone surrogates allowed as
    // three-byte sequences, a surrogate pair only as one four-byte sequence).
    static bool Decode(std::string_view text, std::u16string& out) {
        // Names and most values are plain unreserved ASCII: one code unit per byte.
        if (std::all_of(text.begin(), text.end(), [](char c) { return IsUnreserved(static_cast<unsigned char>(c)); })) {
            out.assign(text.begin(), text.end());
            return true;
        }
        std::string bytes;
        bytes.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c == '%') {
                if (i + 2 >= text.size())
                    return false;
                int hi = HexDigit(text[i + 1]);
                int lo = HexDigit(text[i + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else if (IsUnreserved(c)) {
                bytes += static_cast<char>(c);
            } else {
                return false;
            }
        }
        return DecodeUtf8(bytes, out);
    }

    static bool DecodeUtf8(std::string_view bytes, std::u16string& out) {
        out.clear();
        bool previousWasHighSurrogate = false;
        for (size_t i = 0; i < bytes.size();) {
            auto lead = static_cast<unsigned char>(bytes[i]);
            size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
            if (length == 0 || i + length > bytes.size())
                return false;
            uint32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
            for (size_t k = 1; k < length; ++k) {
                auto next = static_cast<unsigned char>(bytes[i + k]);
                if ((next & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (next & 0x3Fu);
            }
            static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMinimum[length] || cp > 0x10FFFF)
                return false;  // overlong or out of range
            if (IsLowSurrogate(cp) && previousWasHighSurrogate)
                return false;  // a pair must be one four-byte sequence
            previousWasHighSurrogate = IsHighSurrogate(cp);
            if (cp >= 0x10000) {
                out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
            i += length;
        }
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    bool m_knownNamesOnly = false;  // the build may not register names
};

}  // namespace

std::string CWireObject::MakeURLA(int, int) const {
    Writer writer;
    writer.out = kVersionPrefix;
    writer.Bag(*this, 1);
    return std::move(writer.out);
}

void CWireObject::LoadURLA(std::string_view text) {
    CWireObject loaded = Parser(text).Parse();
    m_props = std::move(loaded.m_props);
}
