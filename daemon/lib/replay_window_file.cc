#include "daemon/lib/replay_window_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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

// The file's head before the window: the lock every process that maps the
// file takes for one record. Robust: a connection child ended while it held
// the lock does not stop the others (the entry it was writing may be lost,
// which at worst lets one repeat through).
struct FileHead {
  uint64_t magic;
  uint8_t reserved[56];
  alignas(64) uint8_t lock[64];
};
static_assert(sizeof(FileHead) == 128, "FileHead size");
static_assert(offsetof(FileHead, magic) == 0, "FileHead.magic");
static_assert(offsetof(FileHead, reserved) == 8, "FileHead.reserved");
static_assert(offsetof(FileHead, lock) == 64, "FileHead.lock");
static_assert(sizeof(pthread_mutex_t) <= sizeof(FileHead::lock), "the lock fits its place");

// "DYORPLF1": changes with the head's layout.
constexpr uint64_t kFileMagic = 0x44594f52504c4631ull;

pthread_mutex_t* LockOf(void* map) {
  return reinterpret_cast<pthread_mutex_t*>(static_cast<FileHead*>(map)->lock);
}

bool InitLock(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// The shared lock held for one call; released when it ends.
class SharedLockScope {
 public:
  explicit SharedLockScope(pthread_mutex_t* m) : m_(m) {
    int r = pthread_mutex_lock(m_);
    if (r == EOWNERDEAD) r = pthread_mutex_consistent(m_);
    if (r != 0) {
      DYO_ERR("Failed to lock the replay window: %s", strerror(r));
      m_ = nullptr;
    }
  }
  ~SharedLockScope() {
    if (m_ != nullptr) pthread_mutex_unlock(m_);
  }
  SharedLockScope(const SharedLockScope&) = delete;
  SharedLockScope& operator=(const SharedLockScope&) = delete;

 private:
  pthread_mutex_t* m_;
};

// When this node booted, by the wall clock; 0 when unknown.
int64_t BootTime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(info.uptime);
}

}  // namespace

SharedReplayWindow::SharedReplayWindow(size_t buckets, size_t ways)
    : bytes_(sizeof(FileHead) + ReplayWindow::BytesFor(buckets, ways)) {
  if (!IsTrustedDir("/tmp/dyo")) return;
  const std::string path = RootPath(kReplayWindowPath);
  fd_ = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) {
    DYO_ERR("Failed to open the replay window %s: %s", path.c_str(), strerror(errno));
    return;
  }
  // The file is made, checked and sized under the file's own lock; records
  // then take the lock in its head, which costs no system call.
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
  auto* head = static_cast<FileHead*>(map_);
  if (head->magic != kFileMagic) {
    if (!InitLock(LockOf(map_))) {
      DYO_ERR("Failed to set up the replay window's lock");
      return;
    }
    head->magic = kFileMagic;
  }
  window_.emplace(static_cast<uint8_t*>(map_) + sizeof(FileHead), buckets, ways,
                  static_cast<int64_t>(timing::kPeerRecordMaxAge.count()),
                  static_cast<int64_t>(kPeerFirstRecordSlack.count()));
  SharedLockScope shared(LockOf(map_));
  if (window_->Prepare(BootTime() - 1)) DYO_NOTICE("Started an empty replay window for the peer link");
}

SharedReplayWindow::~SharedReplayWindow() {
  window_.reset();
  if (map_ != nullptr) munmap(map_, bytes_);
}

ReplayVerdict SharedReplayWindow::Admit(const link::SealTag& tag, StampClock clock, int64_t send_time,
                                        int64_t now, std::string_view partner_sn) {
  if (!window_) return ReplayVerdict::kFresh;
  SharedLockScope lock(LockOf(map_));
  return window_->Admit(tag, clock, send_time, now, partner_sn);
}

int64_t SharedReplayWindow::partner_newest() {
  if (!window_) return 0;
  SharedLockScope lock(LockOf(map_));
  return window_->partner_newest();
}

}  // namespace dyo::comm
