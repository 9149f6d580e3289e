#include "messaging/link_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/kv_line.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::link {
namespace {

// A key file is a few short lines; anything larger is not one.
constexpr size_t kMaxKeyFileSize = 4096;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <size_t N>
bool ParseHex(std::string_view text, std::array<uint8_t, N>* out) {
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

template <size_t N>
bool ReadKey(std::string_view text, const char* name, const std::string& path, std::array<uint8_t, N>* out) {
  const auto value = kv::FindValue(text, name, false);
  if (!value || !ParseHex(*value, out)) {
    DYO_ERR("Link key file %s: \"%s\" missing or not %zu hex digits", path.c_str(), name, 2 * N);
    return false;
  }
  return true;
}

}  // namespace

const LinkKeys& DefaultLinkKeys() {
  static const LinkKeys keys = [] {
    LinkKeys k;
    ParseHex<16>("6b49764f2d44594f2d4c696e6b2d4b31", &k.aes_key);
    ParseHex<16>("44594f2d4c696e6b2d49562d30303031", &k.aes_iv);
    ParseHex<32>("44594f2d4c696e6b2d4d41432d4b65792d303030312d6b69766f2d6479302d31", &k.mac_key);
    return k;
  }();
  return keys;
}

std::optional<LinkKeys> LoadLinkKeys(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      static std::once_flag noticed;
      std::call_once(noticed,
                     [&] { DYO_NOTICE("No link key file %s, using the default keys", path.c_str()); });
      return DefaultLinkKeys();
    }
    DYO_ERR("Cannot open link key file %s: %m", path.c_str());
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    DYO_ERR("Link key file %s is not a regular file", path.c_str());
    return std::nullopt;
  }
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 077) != 0) {
    DYO_ERR("Link key file %s must belong to root and be readable by root only (mode %04o), refused",
            path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return std::nullopt;
  }
  if (static_cast<size_t>(st.st_size) > kMaxKeyFileSize) {
    DYO_ERR("Link key file %s is too large, refused", path.c_str());
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != text.size()) {
    DYO_ERR("Cannot read link key file %s", path.c_str());
    return std::nullopt;
  }
  LinkKeys keys;
  if (!ReadKey(text, "aes_key", path, &keys.aes_key) || !ReadKey(text, "aes_iv", path, &keys.aes_iv) ||
      !ReadKey(text, "mac_key", path, &keys.mac_key))
    return std::nullopt;
  return keys;
}

std::optional<LinkKeys> NodeLinkKeys() {
  static std::mutex mu;
  static std::string loaded_path;
  static std::optional<LinkKeys> loaded;
  const std::string path = RootPath(kLinkKeyFile);
  std::lock_guard<std::mutex> lock(mu);
  if (path != loaded_path) {
    loaded = LoadLinkKeys(path);
    loaded_path = path;
  }
  return loaded;
}

}  // namespace dyo::link
