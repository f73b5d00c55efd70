// Conversion of binary file contents to text (icons stored in string properties).
#pragma once

#include "foundation/wstring.h"

#include <string>

namespace SStringHelper {
// Lossless text form of arbitrary bytes (base64, RFC 4648 alphabet, padded).
SWCharString toString(const std::string& bytes);
bool fromString(const SWCharString& text, std::string& bytes);
}  // namespace SStringHelper
