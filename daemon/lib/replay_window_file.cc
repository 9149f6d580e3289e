#include "daemon/lib/replay_window_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::comm {
namespace {

// The whole file locked for one call; released when it ends.
class FileLockScope {
 public:
  explicit FileLockScope(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        DYO_ERR("Failed to lock the replay window: %s", strerror(errno));
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLockScope() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  FileLockScope(const FileLockScope&) = delete;
  FileLockScope& operator=(const FileLockScope&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// When this node booted, by the wall clock; 0 when unknown.
int64_t BootTime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(info.uptime);
}

}  // namespace

SharedReplayWindow::SharedReplayWindow(size_t buckets, size_t ways)
    : bytes_(ReplayWindow::BytesFor(buckets, ways)) {
  if (!IsTrustedDir("/tmp/dyo")) return;
  const std::string path = RootPath(kReplayWindowPath);
  fd_ = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) {
    DYO_ERR("Failed to open the replay window %s: %s", path.c_str(), strerror(errno));
    return;
  }
  FileLockScope lock(fd_.get());
  struct stat st {};
  if (!lock.held() || fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    DYO_ERR("Refused the replay window %s: not a regular file of ours", path.c_str());
    return;
  }
  // A file of another size is made empty at the right one.
  if (static_cast<size_t>(st.st_size) != bytes_ &&
      (ftruncate(fd_.get(), 0) != 0 || ftruncate(fd_.get(), static_cast<off_t>(bytes_)) != 0)) {
    DYO_ERR("Failed to size the replay window %s: %s", path.c_str(), strerror(errno));
    return;
  }
  void* map = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  if (map == MAP_FAILED) {
    DYO_ERR("Failed to map the replay window %s: %s", path.c_str(), strerror(errno));
    return;
  }
  map_ = map;
  window_.emplace(map_, buckets, ways, static_cast<int64_t>(timing::kPeerRecordMaxAge.count()),
                  static_cast<int64_t>(kPeerFirstRecordSlack.count()));
  if (window_->Prepare(BootTime() - 1)) DYO_NOTICE("Started an empty replay window for the peer link");
}

SharedReplayWindow::~SharedReplayWindow() {
  window_.reset();
  if (map_ != nullptr) munmap(map_, bytes_);
}

ReplayVerdict SharedReplayWindow::Admit(const link::SealTag& tag, StampClock clock, int64_t send_time,
                                        int64_t now, std::string_view partner_sn) {
  if (!window_) return ReplayVerdict::kFresh;
  FileLockScope lock(fd_.get());
  return window_->Admit(tag, clock, send_time, now, partner_sn);
}

int64_t SharedReplayWindow::partner_newest() {
  if (!window_) return 0;
  FileLockScope lock(fd_.get());
  return window_->partner_newest();
}

}  // namespace dyo::comm
