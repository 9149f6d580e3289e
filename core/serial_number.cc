/*
 * Reads the node's two serial numbers from kernel entries resolved through the root. ReadSerial
 * takes the first line, and CopySerial checks the caller's buffer and sets the last-error code.
 * The two C entry points differ only in the entry path they pass.
 */
#include "core/serial_number.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

constexpr char kSerialPath[] = "/proc/sys/kernel/kivo_serial";
constexpr char kCustomSerialPath[] = "/proc/sys/kernel/kivo_custom_serial";

// Reads the first line of `abs_path` (at most DYO_SERIAL_MAX_LEN characters,
// without its newline) into `out`. False when the entry cannot be read.
bool ReadSerial(const char* abs_path, std::string* out) {
  const std::string path = dyo::RootPath(abs_path);
  dyo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char text[DYO_SERIAL_MAX_LEN];
  size_t got = 0;
  // Loops because read may return fewer bytes than asked. It stops after 35 bytes, so a longer
  // serial is cut short rather than refused.
  while (got < sizeof text) {
    const ssize_t n = read(fd.get(), text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string_view line(text, got);
  // Cuts at the first newline or embedded NUL. When there is neither, find returns npos and substr
  // keeps every byte read.
  line = line.substr(0, line.find_first_of(std::string_view("\n\0", 2)));
  out->assign(line);
  return true;
}

int CopySerial(const char* abs_path, char* buf, int size) {
  if (buf == nullptr || size < 1) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  std::string serial;
  if (!ReadSerial(abs_path, &serial)) {
    KLIBC_SET_ERR(KLIBC_ERR_OPEN);
    return -1;
  }
  // The buffer is zeroed before the fit check, so a serial that does not fit leaves only zeros.
  // For example, "ABCDEF" fails in 6 bytes because 6 >= 6, but fits in 7 with its NUL.
  std::memset(buf, 0, static_cast<size_t>(size));
  if (serial.size() >= static_cast<size_t>(size)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  std::memcpy(buf, serial.data(), serial.size());
  return 0;
}

}  // namespace

extern "C" int DYOGetOriginalSerialNumber(char* buf, int size) { return CopySerial(kSerialPath, buf, size); }

extern "C" int DYOGetCustomSerialNumber(char* buf, int size) {
  return CopySerial(kCustomSerialPath, buf, size);
}
