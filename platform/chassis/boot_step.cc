// The boot step record: one decimal digit in a file of the node's run-time
// directory, replaced by rename so a reader never sees half of it.
#include "platform/chassis/boot_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::chassis {
namespace {

constexpr char kBootStepFile[] = "/var/run/dyo_boot_step";
constexpr int kMaxStep = 9;

}  // namespace

int BootStep() {
  UniqueFd fd(open(RootPath(kBootStepFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return -1;
  char buf[4] = {};
  ssize_t n;
  while ((n = read(fd.get(), buf, sizeof buf - 1)) < 0 && errno == EINTR) {
  }
  // One digit, optionally followed by a newline; anything else is no step.
  if (n < 1 || buf[0] < '0' || buf[0] > '0' + kMaxStep || (n > 1 && (n > 2 || buf[1] != '\n'))) return -1;
  return buf[0] - '0';
}

bool SetBootStep(int step) {
  if (step < 0 || step > kMaxStep) return false;
  const std::string path = RootPath(kBootStepFile);
  const std::string temp = path + ".new";
  const char text[2] = {static_cast<char>('0' + step), '\n'};
  {
    UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.valid() || write(out.get(), text, sizeof text) != static_cast<ssize_t>(sizeof text)) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace dyo::chassis
