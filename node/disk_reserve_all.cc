// Reservation and partition re-read of every shared disk: one child process
// per disk, all running at once, and every child collected before the call
// returns, whatever path it takes out.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "daemon/lib/process.h"
#include "node/disk_reserve.h"
#include "platform/log.h"
#include "platform/storage.h"

namespace {

// The children of one pass. Waits for every child it was given, in the order
// they were started, when Reap is called or at the latest when destroyed.
class DiskChildren {
 public:
  explicit DiskChildren(size_t slots) { pids_.reserve(slots); }
  ~DiskChildren() { Reap(); }
  DiskChildren(const DiskChildren&) = delete;
  DiskChildren& operator=(const DiskChildren&) = delete;

  void Add(pid_t pid) { pids_.push_back(pid); }
  size_t size() const { return pids_.size(); }

  void Reap() {
    for (const pid_t pid : pids_) {
      int status = 0;
      pid_t got;
      do {
        got = waitpid(pid, &status, 0);
      } while (got < 0 && errno == EINTR);
      if (got != pid) DYO_ERR("Failed to reclaim child process");
    }
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

struct DiskListFree {
  void operator()(DYO_DISK_INFO* list) const { DiskInfoEnumFree(list); }
};

// What one child does for its disk; it never returns.
[[noreturn]] void DiskChild(const char* name, bool reserve) {
  if (reserve && DYOReserveDisk(name) != 0) DYO_ERR("Failed to reserve disk: %s", name);
  DYORereadDiskPartition(name);
  _exit(0);
}

}  // namespace

extern "C" int DYORereadAllDiskImp(int reserve) {
  DYO_DISK_FILTER filter{};
  filter.type = DYO_DISK_TYPE_SAS;
  DYO_DISK_INFO* raw = nullptr;
  const int count = DiskInfoEnum(&filter, &raw);
  const std::unique_ptr<DYO_DISK_INFO, DiskListFree> list(raw);
  if (count < 0) {
    DYO_ERR("Failed to disk info enum.");
    return -1;
  }
  if (count == 0) return 0;

  DiskChildren children(static_cast<size_t>(count));
  for (const DYO_DISK_INFO* disk = list.get(); disk != nullptr; disk = disk->next) {
    // A list longer than its count gets no untracked child.
    if (children.size() >= static_cast<size_t>(count)) {
      DYO_ERR("Out of pid array bound");
      return -1;  // the children started so far are collected on the way out
    }
    char name[DYO_DISK_NAME_SIZE] = {};
    for (size_t i = 0; i + 1 < sizeof name && disk->name[i] != '\0'; ++i) name[i] = disk->name[i];
    const pid_t pid = DYOProcFork(name[0] != '\0' ? name : "disk");
    if (pid < 0) {
      DYO_ERR("Failed to fork()");
      return -1;  // likewise
    }
    if (pid == 0) DiskChild(name, reserve != 0);
    children.Add(pid);
  }
  children.Reap();
  return count;
}

extern "C" int DYOScsiReserveAllDisk(void) { return DYORereadAllDiskImp(1); }

extern "C" int DYORereadAllDisk(void) { return DYORereadAllDiskImp(0); }
