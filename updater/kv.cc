/*
 * Reads one key of a key/value file through the core library into a bounded buffer, and parses
 * decimal values; ReadNumber chains ReadKey with a 32-character bound and ParseNumber.
 */
#include "updater/kv.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/kv_file.h"

namespace dyo::updater {

std::optional<std::string> ReadKey(const std::string& path, const char* key, size_t max_len) {
  std::vector<char> buf(max_len + 1, '\0');
  const int rc = KLIBCFileGetKeyValue(path.c_str(), key, buf.data(), static_cast<int>(buf.size()), 0);
  // Forces termination even when the library fills the whole buffer, so at most max_len characters
  // survive.
  buf.back() = '\0';
  if (rc <= 0 || buf[0] == '\0') return std::nullopt;
  return std::string(buf.data());
}

std::optional<long long> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  // Errno catches overflow, and the end checks reject both "" and trailing text such as "12x".
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::optional<long long> ReadNumber(const std::string& path, const char* key) {
  const std::optional<std::string> v = ReadKey(path, key, 32);
  if (!v) return std::nullopt;
  return ParseNumber(*v);
}

}  // namespace dyo::updater
