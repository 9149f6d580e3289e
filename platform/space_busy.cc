// The storage-space busy question over the simulated chassis.
#include "platform/space_busy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/chassis/chassis_state.h"
#include "platform/unique_fd.h"

namespace dyo::poweroff {
namespace {

// Longest content accepted: a flag and a line end, with room for blanks.
constexpr size_t kMaxContent = 16;

// Strips spaces, tabs, CR and LF from both ends, so "1\n" or " 0 \r\n" are read as plain flags.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string SpaceBusyFile(const std::string& chassis_dir, int location) {
  return chassis_dir + "/space-busy." + std::to_string(location);
}

std::optional<bool> IsSpaceBusy() {
  const auto board = chassis::ThisBoard();
  if (!board) return std::nullopt;
  const std::string path = SpaceBusyFile(board->chassis.dir(), board->location);
  // O_NOFOLLOW makes a symlink at this path fail to open, which is answered as unknown.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    // A missing file means not busy. Any other open error leaves the answer unknown.
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  // The buffer holds one byte more than kMaxContent, so filling all 17 bytes shows the content is
  // too long.
  char buf[kMaxContent + 1];
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof buf) return std::nullopt;  // longer than any answer
  }
  const std::string_view value = Trim(std::string_view(buf, got));
  if (value == "1") return true;
  // An empty or blank file counts the same as "0".
  if (value == "0" || value.empty()) return false;
  return std::nullopt;
}

}  // namespace dyo::poweroff
