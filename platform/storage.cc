// The storage seam over the simulated chassis (platform/chassis/): the disks
// this board sees, their SCSI persistent reservations, the partition-table
// re-read and the power-off request. Outside a chassis every call fails,
// except the re-read, which asks the kernel like the appliance does.
#include "platform/storage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/chassis/board_view.h"
#include "platform/chassis/chassis_state.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::storage {
namespace {

using chassis::Chassis;
using chassis::Disk;
using chassis::ReservationKey;
using chassis::State;

// The requests the node's shutdown scripts (the node agent) act on.
constexpr char kPowerOffRequest[] = "/tmp/dyo/poweroff";
constexpr char kRestartRequest[] = "/tmp/dyo/reboot";
// Kinds of the power-off sequence: power off; restart; the demote restart
// (the node comes back through its boot and rejoins the pair).
constexpr int kPowerOffKindHalt = 0;
constexpr int kPowerOffKindRestart = 1;
constexpr int kPowerOffKindDemote = 2;

using chassis::ThisBoard;

// The disk name of "/dev/<name>", empty when `path` is not one.
std::string DiskName(const char* path) {
  static_assert(chassis::kMaxDeviceName < DYO_DISK_NAME_SIZE);
  return chassis::DeviceName(path);
}

ReservationKey KeyOf(const unsigned char* key) {
  ReservationKey k{};
  std::memcpy(k.data(), key, k.size());
  return k;
}

// Applies `change` to the disk at `path` as this board sees it, under the
// chassis lock. 0, or -1 when the chassis, the board or the disk is missing
// or `change` refused.
int ChangeDisk(const char* path, const std::function<bool(Disk&, int)>& change) {
  const std::string name = DiskName(path);
  auto board = ThisBoard();
  if (name.empty() || !board) return -1;
  const int location = board->location;
  const bool ok = board->chassis.Update([&](State& state) {
    Disk* d = state.FindDisk(name);
    if (d == nullptr || !chassis::Sees(state, *d, location)) return false;
    return change(*d, location);
  });
  return ok ? 0 : -1;
}

void Unregister(Disk& d, int board) {
  d.registered[board] = false;
  d.key[board] = {};
  if (d.holder == board) d.holder = -1;
}

}  // namespace
}  // namespace dyo::storage

using namespace dyo::storage;

extern "C" {

int DiskInfoEnum(const DYO_DISK_FILTER* filter, DYO_DISK_INFO** list) {
  if (filter == nullptr || list == nullptr) return -1;
  *list = nullptr;
  auto board = ThisBoard();
  if (!board) return -1;
  auto state = board->chassis.Read();
  if (!state) return -1;
  if (filter->type != DYO_DISK_TYPE_SAS) return 0;  // the chassis holds SAS disks only
  int count = 0;
  DYO_DISK_INFO** tail = list;
  for (const Disk* d : dyo::chassis::DisksSeenBy(*state, board->location)) {
    if (d->name.empty() || d->name.size() >= DYO_DISK_NAME_SIZE) continue;
    auto* entry = new (std::nothrow) DYO_DISK_INFO{};
    if (entry == nullptr) {
      DiskInfoEnumFree(*list);
      *list = nullptr;
      return -1;
    }
    std::memcpy(entry->name, d->name.c_str(), d->name.size() + 1);
    *tail = entry;
    tail = &entry->next;
    ++count;
  }
  return count;
}

void DiskInfoEnumFree(DYO_DISK_INFO* list) {
  while (list != nullptr) {
    DYO_DISK_INFO* next = list->next;
    delete list;
    list = next;
  }
}

int DiskEncSlotGet(const char* path, int* encId, int* slot) {
  if (encId == nullptr || slot == nullptr) return -1;
  const std::string name = DiskName(path);
  auto board = ThisBoard();
  if (name.empty() || !board) return -1;
  const auto state = board->chassis.Read();
  const Disk* d = state ? dyo::chassis::DiskOfDevice(*state, name) : nullptr;
  if (d == nullptr || !dyo::chassis::Sees(*state, *d, board->location)) return -1;
  *encId = dyo::chassis::ChainNumber(*state, board->location, d->enclosure);
  *slot = d->slot;
  return 0;
}

int PRReset(const char* path) {
  return ChangeDisk(path, [](Disk& d, int board) {
    Unregister(d, board);
    return true;
  });
}

int PRRegister(const char* path, const unsigned char* key) {
  if (key == nullptr) return -1;
  const ReservationKey k = KeyOf(key);
  return ChangeDisk(path, [&](Disk& d, int board) {
    d.registered[board] = true;
    d.key[board] = k;
    return true;
  });
}

int PRReserve(const char* path, const unsigned char* key) {
  if (key == nullptr) return -1;
  const ReservationKey k = KeyOf(key);
  return ChangeDisk(path, [&](Disk& d, int board) {
    if (!d.registered[board] || d.key[board] != k) return false;  // reservation conflict
    if (d.holder >= 0 && d.holder != board) return false;
    d.holder = board;
    return true;
  });
}

int PRPreempt(const char* path, const unsigned char* key, const unsigned char* victimKey) {
  if (key == nullptr || victimKey == nullptr) return -1;
  const ReservationKey k = KeyOf(key), victim = KeyOf(victimKey);
  return ChangeDisk(path, [&](Disk& d, int board) {
    if (!d.registered[board] || d.key[board] != k) return false;
    bool any = false;
    for (int other = 0; other < dyo::chassis::kBoards; ++other) {
      if (other == board || !d.registered[other] || d.key[other] != victim) continue;
      Unregister(d, other);
      any = true;
    }
    // A preempt naming no registrant is a conflict; a holder whose key was
    // not named keeps its reservation.
    if (!any || (d.holder >= 0 && d.holder != board)) return false;
    d.holder = board;
    return true;
  });
}

int DYOPlatformRereadPartitionTable(const char* path, const char** failedStep) {
  const char* unused = nullptr;
  if (failedStep == nullptr) failedStep = &unused;
  *failedStep = nullptr;
  if (path == nullptr) {
    *failedStep = "open";
    errno = EINVAL;
    return -1;
  }
  const std::string device = dyo::RootPath(dyo::MachinePath(path));
  if (!dyo::chassis::Chassis::FromEnv()) {
    dyo::UniqueFd fd(open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      *failedStep = "open";
      return -1;
    }
    if (ioctl(fd.get(), BLKRRPART) != 0) {
      *failedStep = "ioctl";
      return -1;
    }
    return 0;
  }
  // In the chassis the device is its stand-in file below the root, present
  // while this board sees the disk; the re-read is counted per board.
  const std::string name = DiskName(path);
  struct stat st {};
  if (name.empty() || stat(device.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *failedStep = "open";
    errno = ENOENT;
    return -1;
  }
  if (ChangeDisk(path, [](Disk& d, int board) {
        ++d.rereads[board];
        return true;
      }) != 0) {
    *failedStep = "open";
    errno = ENXIO;  // the board no longer reaches the disk
    return -1;
  }
  return 0;
}

int KIVOPowerOffSystemInit(int kind, int flags) {
  (void)flags;
  if (!ThisBoard()) return -1;
  const char* request = nullptr;
  switch (kind) {
    case kPowerOffKindHalt:
      request = kPowerOffRequest;
      break;
    case kPowerOffKindRestart:
    case kPowerOffKindDemote:
      request = kRestartRequest;
      break;
    default:
      DYO_ERR("Unknown power-off kind %d", kind);
      return -1;
  }
  // The node agent powers the node off or restarts it when the request
  // appears.
  const std::string path = dyo::RootPath(request);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path);
  out << (kind == kPowerOffKindHalt ? "poweroff\n" : "reboot\n");
  out.close();
  if (!out) {
    DYO_ERR("Failed to ask the node's power-off sequence (kind %d)", kind);
    return -1;
  }
  return 0;
}

}  // extern "C"
