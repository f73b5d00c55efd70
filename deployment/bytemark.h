// The byte-order mark of a document against the encoding its XML declaration
// names. The XML library takes the declaration's word over the mark's, so a
// file saved as UTF-8 with a mark but declared ISO-8859-1 would be read as the
// wrong characters; such a document is refused instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// When the document beginning with these bytes (its first few hundred are
// enough) starts with a UTF-8 or UTF-16 byte-order mark and its XML declaration
// names another encoding: the sentence that says so. Otherwise nothing.
std::optional<std::string> ByteOrderMarkContradiction(const char* head, size_t length);
