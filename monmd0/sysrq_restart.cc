/*
 * Opens the trigger under the root without creating it or following a link, and writes one "b",
 * retrying the write only when a signal interrupts it.
 */
#include "monmd0/sysrq_restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::monmd0 {

bool RequestImmediateRestart() {
  const std::string path = RootPath(kSysrqTrigger);
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  ssize_t n;
  do {
    n = write(fd.get(), "b", 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

}  // namespace dyo::monmd0
