/*
 * Checks that keys and values fit on one line, and fills a line format holding two "%s" with a key
 * and then a value by scanning the format by hand.
 */
#include "core/kv_format.h"

namespace dyo::kv {

bool IsOneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

bool WritableEntry(const char* key, const char* value) {
  return key != nullptr && key[0] != '\0' && value != nullptr && IsOneLine(key) && IsOneLine(value);
}

std::optional<std::string> RenderEntry(std::string_view format, std::string_view key,
                                       std::string_view value) {
  const std::string_view args[] = {key, value};
  size_t used = 0;
  std::string out;
  out.reserve(format.size() + key.size() + value.size());
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 >= format.size()) return std::nullopt;
    const char conv = format[++i];
    if (conv == '%') {
      out += '%';
    } else if (conv == 's' && used < 2) {
      out += args[used++];
    } else {
      return std::nullopt;
    }
  }
  // Fewer than two "%s" is refused as well, so "%s\n" gives nothing; "%d" or a lone trailing "%"
  // has already failed above.
  if (used != 2) return std::nullopt;
  return out;
}

}  // namespace dyo::kv
