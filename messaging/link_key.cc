/*
 * Loads, checks, makes and stores the peer link's key material. ReadKeyFile opens a key file
 * without following a symlink and accepts it only if it is a small regular file owned by root or
 * the running user with no group or other permission bits. It then parses the file through
 * ParseLinkKeyText and refuses the built-in keys, reporting each refusal as a KeyFault;
 * LoadLinkKeys and CheckLinkKeyFile are two views of that one reader. NewLinkKeys and LinkKeyText
 * produce what StoreLinkKeyFile writes through a temporary file and a rename. NodeLinkKeys keeps
 * this node's keys behind a mutex and reads a refused file again only after it has changed.
 */
#include "messaging/link_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/kv_line.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::link {
namespace {

// A key file is a few short lines; anything larger is not one.
constexpr size_t kMaxKeyFileSize = 4096;

// Either letter case is accepted; any other character gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly 2*N digits, high nibble first: for N = 16 the text must be 32 digits, and "0f"
// gives 0x0f. On a bad digit it returns false, with the bytes before that digit already written
// into `out`.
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

// False when `name` is absent or its value is not exactly 2*N hex digits.
template <size_t N>
bool ReadKey(std::string_view text, const char* name, std::array<uint8_t, N>* out) {
  const auto value = kv::FindValue(text, name, false);
  return value && ParseHex(*value, out);
}

// Lowercase, high nibble first, which is the inverse of ParseHex, so LinkKeyText output parses
// back to the same keys.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * N);
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

// Built once on first use (static local initialisation is thread-safe) and kept for the life of
// the process.
const LinkKeys& DefaultLinkKeys() {
  static const LinkKeys keys = [] {
    LinkKeys k;
    ParseHex<16>("6b131e72f64dcd8b11dfa486732dcd4a", &k.aes_key);
    ParseHex<16>("44594f2d4c696e6b2d49562d30303031", &k.aes_iv);
    ParseHex<32>("44594f2d4c696e6b2d4d41432d4b65792d303030312d6b69766f2d6479302d31", &k.mac_key);
    return k;
  }();
  return keys;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, and all three fields must match.
bool SameKeys(const LinkKeys& a, const LinkKeys& b) {
  return CRYPTO_memcmp(a.aes_key.data(), b.aes_key.data(), a.aes_key.size()) == 0 &&
         CRYPTO_memcmp(a.aes_iv.data(), b.aes_iv.data(), a.aes_iv.size()) == 0 &&
         CRYPTO_memcmp(a.mac_key.data(), b.mac_key.data(), a.mac_key.size()) == 0;
}

std::optional<LinkKeys> ParseLinkKeyText(std::string_view text) {
  LinkKeys keys;
  // All three ReadKey calls run while the list is built, before the loop starts; the loop then
  // logs only the first failing name, in the order aes_key, aes_iv, mac_key.
  for (const auto& [name, ok] : {std::pair{"aes_key", ReadKey(text, "aes_key", &keys.aes_key)},
                                 std::pair{"aes_iv", ReadKey(text, "aes_iv", &keys.aes_iv)},
                                 std::pair{"mac_key", ReadKey(text, "mac_key", &keys.mac_key)}}) {
    if (!ok) {
      DYO_ERR("Link key text: \"%s\" missing or malformed", name);
      return std::nullopt;
    }
  }
  return keys;
}

namespace {

// The file's keys, or why it cannot be used (logged).
std::optional<LinkKeys> ReadKeyFile(const std::string& path, KeyFault* fault) {
  *fault = KeyFault::kUnusable;
  // `fault` was preset to kUnusable, so every refusal below reports that unless it is set
  // otherwise. O_NOFOLLOW makes a symlink at the path fail here and land in the generic "Cannot
  // open" branch.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // Only ENOENT means the node is not paired; every other open error stays kUnusable.
    if (errno == ENOENT) {
      *fault = KeyFault::kAbsent;
      DYO_ERR(
          "No pair key %s: this node is not paired. Install the pair with 'kivodyo install', or on the "
          "active node accept this board with 'kivodyo pair --accept SERIAL'",
          path.c_str());
      return std::nullopt;
    }
    DYO_ERR("Cannot open link key file %s: %m", path.c_str());
    return std::nullopt;
  }
  struct stat st {};
  // fstat looks at the descriptor, so the checks apply to the very file that is then read.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    DYO_ERR("Link key file %s is not a regular file", path.c_str());
    return std::nullopt;
  }
  // Accepts an owner of root or the effective user, with no group or other bits: 0600 passes,
  // while 0644 and 0660 fail the 077 mask.
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 077) != 0) {
    DYO_ERR("Link key file %s must belong to root and be readable by root only (mode %04o), refused",
            path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return std::nullopt;
  }
  // The cap is checked before a buffer of st_size bytes is allocated.
  if (static_cast<size_t>(st.st_size) > kMaxKeyFileSize) {
    DYO_ERR("Link key file %s is too large, refused", path.c_str());
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // Retries on EINTR and stops at end of file or on error; a file that shrank after fstat leaves
  // `got` short and is refused.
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
  auto keys = ParseLinkKeyText(text);
  // The hex text is wiped as soon as it is parsed, whether or not parsing succeeded.
  OPENSSL_cleanse(text.data(), text.size());
  if (!keys) {
    DYO_ERR("Link key file %s is malformed, refused", path.c_str());
    return std::nullopt;
  }
  // Checked only after a successful parse, so the built-in keys get their own fault, kBuiltIn,
  // distinct from a malformed file.
  if (SameKeys(*keys, DefaultLinkKeys())) {
    *fault = KeyFault::kBuiltIn;
    DYO_ERR(
        "Link key file %s holds the built-in key that every copy of the software knows; refused. On the "
        "active node, pair this board again with 'kivodyo pair --accept SERIAL'",
        path.c_str());
    return std::nullopt;
  }
  *fault = KeyFault::kNone;
  return keys;
}

}  // namespace

// A null `fault` is pointed at a local so that ReadKeyFile can always write through it.
std::optional<LinkKeys> LoadLinkKeys(const std::string& path, KeyFault* fault) {
  KeyFault ignored;
  return ReadKeyFile(path, fault != nullptr ? fault : &ignored);
}

// Runs the full read, logging included, and keeps only the reason.
KeyFault CheckLinkKeyFile(const std::string& path) {
  KeyFault fault;
  ReadKeyFile(path, &fault);
  return fault;
}

// 64 random bytes are split 16/16/32 into the AES key, the IV and the MAC key.
std::optional<LinkKeys> NewLinkKeys() {
  std::array<uint8_t, 64> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    DYO_ERR("No random numbers for a new link key");
    return std::nullopt;
  }
  LinkKeys keys;
  std::memcpy(keys.aes_key.data(), bytes.data(), 16);
  std::memcpy(keys.aes_iv.data(), bytes.data() + 16, 16);
  std::memcpy(keys.mac_key.data(), bytes.data() + 32, 32);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return keys;
}

// Produces the quoted form that ParseLinkKeyText reads back.
std::string LinkKeyText(const LinkKeys& keys) {
  return "aes_key=\"" + Hex(keys.aes_key) + "\"\naes_iv=\"" + Hex(keys.aes_iv) + "\"\nmac_key=\"" +
         Hex(keys.mac_key) + "\"\n";
}

bool StoreLinkKeyFile(const std::string& path, const LinkKeys& keys) {
  std::error_code ec;
  // The error is ignored here; a directory still missing then shows up as a mkostemp failure
  // below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string temp = path + ".XXXXXX";
  // mkostemp replaces the six X characters in `temp` with a unique suffix.
  const UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));  // 0600
  if (!fd.valid()) {
    DYO_ERR("Cannot create a key file beside %s: %m", path.c_str());
    return false;
  }
  std::string text = LinkKeyText(keys);
  size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = write(fd.get(), text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  const bool written = put == text.size();
  OPENSSL_cleanse(text.data(), text.size());
  // Write, mode, fsync, then rename, so that `path` holds either its old contents or the complete
  // new text; on any failure the temporary file is removed.
  if (!written || fchmod(fd.get(), 0600) != 0 || fsync(fd.get()) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    DYO_ERR("Cannot write the key file %s: %m", path.c_str());
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// The statics are shared by every caller and guarded by `mu`; the path is resolved on each call,
// so a different root loads again.
std::optional<LinkKeys> NodeLinkKeys() {
  static std::mutex mu;
  static std::string loaded_path;
  static std::optional<LinkKeys> loaded;
  static std::optional<struct stat> refused_seen;  // the refused file as it was, when refused
  const std::string path = RootPath(kLinkKeyFile);
  std::lock_guard<std::mutex> lock(mu);
  // A successful load for the same path is returned without looking at the file again.
  if (path == loaded_path && loaded) return loaded;
  // A refused file is read again (and its refusal logged again) only once it
  // changed: a key handed over later is taken up without a log line a call.
  struct stat st {};
  // lstat describes a symlink itself, matching the O_NOFOLLOW open.
  const bool exists = lstat(path.c_str(), &st) == 0;
  // For example, if an absent file was refused, refused_seen is empty; the next call still finds
  // no file (exists false matches has_value false) and returns at once without logging. Once the
  // file is written, the existence check differs and the file is loaded.
  if (path == loaded_path && refused_seen.has_value() == exists &&
      (!exists || (refused_seen->st_ino == st.st_ino && refused_seen->st_mtim.tv_sec == st.st_mtim.tv_sec &&
                   refused_seen->st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
                   refused_seen->st_size == st.st_size && refused_seen->st_mode == st.st_mode)))
    return std::nullopt;
  loaded = LoadLinkKeys(path);
  loaded_path = path;
  // Records the file exactly as it was when refused; after a success this is not consulted,
  // because the early return above is taken.
  refused_seen = exists ? std::optional<struct stat>(st) : std::nullopt;
  return loaded;
}

}  // namespace dyo::link
