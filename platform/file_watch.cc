/*
 * Detects possible changes of one file without reading it, by watching the file's directory with
 * inotify and matching event names against the file's name. The constructor splits the path.
 * Changed sets up the watch lazily on its first call and again after the watch was dropped;
 * otherwise it drains the nonblocking inotify descriptor. Arm and Disarm share fd_ and armed_:
 * Disarm closes the descriptor so that the next Changed builds a fresh watch, which is how a
 * removed and recreated directory is followed.
 */
#include "platform/file_watch.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace dyo {
namespace {

// Events that may leave the file with other contents.
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Events after which the watch no longer sees the directory the path names.
constexpr uint32_t kLostEvents = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

FileWatch::FileWatch(std::string path) {
  const size_t slash = path.rfind('/');
  // "a" gives dir ".", "/a" gives dir "/", and "/tmp/x" gives dir "/tmp".
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
}

void FileWatch::Arm() {
  if (!fd_.valid()) fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // IN_ONLYDIR makes the add fail when the directory is missing or is not a directory, so armed_
  // stays false and the next call tries again.
  armed_ = fd_.valid() && inotify_add_watch(fd_.get(), dir_.c_str(),
                                            kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
}

void FileWatch::Disarm() {
  fd_.reset();  // set up afresh at the next call
  armed_ = false;
}

bool FileWatch::Changed() {
  if (!armed_) {
    Arm();
    return true;
  }
  bool changed = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the queue is drained, so the events seen so far decide the answer.
    if (n < 0 && errno == EAGAIN) return changed;
    if (n <= 0) {
      Disarm();
      return true;
    }
    const auto end = static_cast<size_t>(n);
    for (size_t at = 0; at + sizeof(inotify_event) <= end;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof ev;
      // The name length is clamped to the bytes actually read, so a cut-off record cannot make the
      // read run past buf; strnlen then drops the NUL padding.
      const size_t name_len = std::min<size_t>(ev.len, end - at - sizeof ev);
      at += sizeof ev + ev.len;
      // An overflowed queue has lost events, so the file may have changed unseen.
      if (ev.mask & IN_Q_OVERFLOW) changed = true;
      if (ev.mask & kLostEvents) {
        Disarm();
        return true;
      }
      if ((ev.mask & kFileEvents) && std::string_view(name, strnlen(name, name_len)) == name_) changed = true;
    }
  }
}

}  // namespace dyo
