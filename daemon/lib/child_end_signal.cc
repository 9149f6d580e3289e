/*
 * Implements the SIGCHLD descriptor: the constructor blocks SIGCHLD and opens a non-blocking
 * signalfd, Take drains it, and Release closes it and restores the saved mask.
 */
#include "daemon/lib/child_end_signal.h"

#include <sys/signalfd.h>

#include <cerrno>

namespace dyo::comm {

ChildEndSignal::ChildEndSignal() {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &chld, &old_mask_) != 0) return;
  fd_.reset(signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC));
  // Without the descriptor, SIGCHLD would stay blocked with nothing to read it, so the saved mask
  // is put back.
  if (!fd_.valid()) sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

bool ChildEndSignal::Take() {
  bool ended = false;
  signalfd_siginfo info;
  for (;;) {
    const ssize_t n = read(fd_.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      ended = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return ended;
  }
}

void ChildEndSignal::Release() {
  // The valid() guard makes a second Release, such as the destructor's after an explicit call, do
  // nothing.
  if (!fd_.valid()) return;
  fd_.reset();
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace dyo::comm
