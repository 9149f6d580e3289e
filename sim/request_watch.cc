#include "sim/request_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"

namespace dyo::sim::agent {
namespace {

using namespace std::chrono_literals;

constexpr char kRequestDir[] = "/tmp/dyo";
constexpr char kRunDir[] = "/tmp";
// A request file is complete once closed after writing or renamed in.
constexpr uint32_t kRequestEvents = IN_CLOSE_WRITE | IN_MOVED_TO;
// The request directory made (again) by the manager.
constexpr uint32_t kDirEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// Without a watch the agent looks this often.
constexpr auto kLookInterval = 100ms;

}  // namespace

RequestWatch::RequestWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_.valid()) inotify_add_watch(fd_.get(), RootPath(kRunDir).c_str(), kDirEvents);
}

void RequestWatch::Drain() {
  alignas(inotify_event) char buf[4096];
  while (read(fd_.get(), buf, sizeof buf) > 0) {
  }
}

void RequestWatch::Wait(std::chrono::milliseconds limit) {
  if (!fd_.valid()) {
    usleep(static_cast<useconds_t>(std::min(limit, std::chrono::milliseconds(kLookInterval)).count() * 1000));
    return;
  }
  // The directory may be new since the last wait; adding a watch that is
  // there already only returns it again.
  inotify_add_watch(fd_.get(), RootPath(kRequestDir).c_str(), kRequestEvents);
  pollfd p{fd_.get(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) > 0) Drain();
}

}  // namespace dyo::sim::agent
