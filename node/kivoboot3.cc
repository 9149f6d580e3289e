// Mount and unmount of the boot flash's partition 3. The kernel refuses the
// mount unless the install flag is raised, and keeps a use count of the
// flag: every "1" written must be matched by exactly one "0", and the flag
// must stay up as long as the partition is mounted. So the flag is raised
// just before the mount command, and a successful mount keeps its raise
// until the unmount of its directory; the raises still held are counted per
// mount directory in this process.
#include "node/kivoboot3.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/lock_file.h"
#include "node/role_steps.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/poll_backoff.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"

namespace {

constexpr char kBootDevice[] = "/dev/kivoboot3";
constexpr char kInstallFlag[] = "/proc/sys/kernel/kivo_install_flag";
constexpr char kBootMount[] = "/tmp/kivoboot3";
constexpr char kRunDir[] = "/tmp/dyo";
constexpr char kPartitionLock[] = "/tmp/dyo/.dyo.kivoboot3.lock";

// Raises of the install flag held by mounts of this process, by directory.
class HeldRaises {
 public:
  void Add(const std::string& dir) {
    const std::lock_guard<std::mutex> guard(mu_);
    ++count_[dir];
  }
  // Forgets the raises held for `dir` and returns how many there were.
  int Take(const std::string& dir) {
    const std::lock_guard<std::mutex> guard(mu_);
    const auto it = count_.find(dir);
    if (it == count_.end()) return 0;
    const int n = it->second;
    count_.erase(it);
    return n;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> count_;
};

HeldRaises& Raises() {
  static HeldRaises raises;
  return raises;
}

// One name per directory: "/tmp/x", "/tmp/x/" and "/tmp//x" are the same.
std::string DirKey(const char* dir) {
  std::string key = std::filesystem::path(dir).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool ValidDir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') {
    DYO_ERR("Bad parameter");
    return false;
  }
  return true;
}

void LowerFlag() {
  if (SetKivoBootLock(0) != 0) DYO_ERR("Failed to do SetKivoBootLock(FALSE)");
}

// The partition's lock: TryLockFile looks again, with growing pauses, until
// it is taken or the wait is over.
bool LockPartition(FILE** stream) {
  dyo::PollBackoff pauses(dyo::timing::kBootPartitionLockFirstPause, dyo::timing::kBootPartitionLockMaxPause,
                          dyo::timing::kBootPartitionLockWait);
  for (;;) {
    switch (dyo::TryLockFile(kPartitionLock, kRunDir, stream)) {
      case dyo::LockAttempt::kTaken:
        return true;
      case dyo::LockAttempt::kFailed:
        return false;
      case dyo::LockAttempt::kBusy:
        break;
    }
    if (!pauses.Sleep()) return false;
  }
}

}  // namespace

extern "C" int SetKivoBootLock(int on) {
  const std::string path = dyo::RootPath(kInstallFlag);
  const dyo::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    DYO_ERR("Failed to open %s", path.c_str());
    return -1;
  }
  if (write(fd.get(), on != 0 ? "1" : "0", 1) != 1) {
    DYO_ERR("Failed to fprintf");
    return -1;
  }
  return 0;
}

extern "C" int DYOMountKivoboot3(const char* dir) {
  if (!ValidDir(dir)) return -1;
  std::error_code ec;
  std::filesystem::create_directories(dyo::RootPath(dir), ec);
  if (ec) {
    DYO_ERR("Failed to execute command '/bin/mkdir -p %s', iErr = %d", dir, ec.value());
    return -1;
  }
  if (SetKivoBootLock(1) != 0) {
    DYO_ERR("Failed to do SetKivoBootLock(TRUE)");
    return -1;
  }
  if (!dyo::role::RunTool({dyo::role::kMount, kBootDevice, dir, "-o", "barrier=1", "-o", "nodelalloc"})) {
    DYO_ERR("Failed to execute command '/bin/mount %s %s', iErr = %d", kBootDevice, dir, -1);
    LowerFlag();
    return -1;
  }
  Raises().Add(DirKey(dir));
  return 0;
}

extern "C" int DYOUmountKivoboot3(const char* dir) {
  if (!ValidDir(dir)) return -1;
  if (!dyo::role::RunTool({dyo::role::kUmount, dir})) {
    DYO_ERR("Failed to execute command '/bin/umount %s %s', iErr = %d", dir, "", -1);
    return -1;
  }
  for (int held = Raises().Take(DirKey(dir)); held > 0; --held) LowerFlag();
  return 0;
}

bool dyo::kivoboot3::WithPartition(const std::function<bool(const std::string& dir)>& step) {
  FILE* stream = nullptr;
  if (!LockPartition(&stream)) {
    DYO_ERR("Failed to lock boot partition");
    return false;
  }
  const HeldLock lock(stream);
  if (DYOMountKivoboot3(kBootMount) != 0) {
    DYO_ERR("Failed to mount boot partition");
    return false;
  }
  const bool done = step(RootPath(kBootMount));
  if (DYOUmountKivoboot3(kBootMount) != 0) DYO_ERR("Failed to unmount boot partition");
  return done;
}
