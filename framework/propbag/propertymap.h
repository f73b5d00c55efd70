// Internal to the property bag library: how the static property map describes
// an id to the text form, which must name properties the same way in every
// process.
#pragma once

#include "foundation/wstring.h"
#include "propbag/propids.h"

#include <cstdint>
#include <string_view>

namespace PropertyMap {

// "0" or a decimal number without leading zeros, at most ArrayElementMax:
// the names that denote array elements.
bool ParseElementName(std::u16string_view name, uint32_t& n);

// How an id is written in the text form.
struct TextName {
    enum class Kind : uint8_t { Element, Named, Unnamed };
    Kind kind = Kind::Unnamed;
    uint32_t element = 0;  // Element: the element number
    // Named: the spelling to write, as the name was registered: the fixed
    // vocabulary's own, or the first spelling the process met (a stored bag's
    // text is loaded before any descriptor is read, so a name keeps the
    // spelling it was first stored with).
    SWCharString spelling;
    SWCharString folded;  // Named: the sort key
};
TextName DescribeForText(PropId id);

}  // namespace PropertyMap
