/*
 * Checks and fills the records' bounded text fields. Printable accepts only 0x21 to 0x7e, so
 * SerialFits rejects blanks, while FieldText also lets a space through and accepts an empty field.
 * PutField zero-fills the field and cuts the text, so a NUL always ends it.
 */
#include "node/pair_text.h"

#include <cstring>

#include "node/pair_records.h"

namespace dyo::pairing {
namespace {

bool Printable(char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

bool SerialFits(std::string_view serial) {
  if (serial.empty() || serial.size() >= kSerialSize) return false;
  for (char c : serial)
    if (!Printable(c)) return false;
  return true;
}

std::optional<std::string> FieldText(const char* field, size_t size) {
  const size_t len = strnlen(field, size);
  if (len >= size) return std::nullopt;
  for (size_t i = 0; i < len; ++i)
    if (!Printable(field[i]) && field[i] != ' ') return std::nullopt;
  return std::string(field, len);
}

void PutField(std::string_view text, char* field, size_t size) {
  std::memset(field, 0, size);
  // At most size - 1 bytes are copied: with a size of 36, a 40-character text keeps 35 characters
  // and the last byte stays NUL.
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace dyo::pairing
