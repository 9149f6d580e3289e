// SIGCHLD as a descriptor: blocked for the process and read from a signalfd,
// so a loop that waits in poll learns at once that a child ended and can
// reap it there (no handler, no interrupted calls).
#pragma once

#include <signal.h>

#include "platform/unique_fd.h"

namespace dyo::comm {

class ChildEndSignal {
 public:
  // Blocks SIGCHLD and opens the descriptor; valid() is false (and nothing
  // is changed) when that fails.
  ChildEndSignal();
  ~ChildEndSignal() { Release(); }
  ChildEndSignal(const ChildEndSignal&) = delete;
  ChildEndSignal& operator=(const ChildEndSignal&) = delete;

  bool valid() const { return fd_.valid(); }
  // Readable (POLLIN) while a child's end waits to be taken.
  int fd() const { return fd_.get(); }

  // Takes what is pending without waiting; true when a child ended since the
  // last call.
  bool Take();

  // Closes the descriptor and restores the signal mask the process had. A
  // forked child that goes on without an exec calls it first, for its copy.
  void Release();

 private:
  UniqueFd fd_;
  sigset_t old_mask_{};
};

}  // namespace dyo::comm
