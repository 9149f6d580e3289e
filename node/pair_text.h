// Text fields of the hand-over records: bounded, NUL-terminated, printable.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dyo::pairing {

// True for a serial that fits a record: 1 to 35 printable ASCII characters
// without blanks.
bool SerialFits(std::string_view serial);

// The text of a `size`-byte field: nullopt unless a NUL ends it within the
// field and every character before it is printable ASCII.
std::optional<std::string> FieldText(const char* field, size_t size);

// Copies `text` into a `size`-byte field, NUL-padded (cut to size - 1).
void PutField(std::string_view text, char* field, size_t size);

}  // namespace dyo::pairing
