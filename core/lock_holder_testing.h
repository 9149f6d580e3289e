// Test helper: a child process that takes a lock (a resource lock type or a
// command's group lock) and holds it until released or killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file_lock.h"

namespace dyo::testing {

// Forks a child that takes the lock and reports the outcome on one pipe, then blocks reading a
// second pipe until the parent closes its end; the child's exit drops the lock.
class LockHolder {
 public:
  enum Kind { kResource, kCommand };
  explicit LockHolder(int id, Kind kind = kResource) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      FILE* handle = nullptr;
      const int rc = kind == kResource ? DYOFileLock(id, 0, &handle) : DYOChkIfLockAndLock(id, 0, &handle);
      const char answer = rc == 0 ? '1' : '0';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char answer = '0';
    // A child that dies before answering gives EOF, so taken_ stays false instead of blocking.
    taken_ = read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
  }
  ~LockHolder() { Release(); }

  bool taken() const { return taken_; }
  void Release() {
    // Close before reap: the child leaves its read loop only at EOF, so waiting first would hang.
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    Reap();
  }
  void Kill() {
    // SIGKILL ends the child without the release path, for tests of a holder that dies; it is
    // killed first so waitpid returns.
    if (pid_ > 0) kill(pid_, SIGKILL);
    Reap();
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
  }

 private:
  void Reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool taken_ = false;
};

}  // namespace dyo::testing
