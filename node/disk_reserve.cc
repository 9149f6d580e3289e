// Reserving one shared disk for this board (SCSI-3 persistent reservation,
// preempting the partner when it holds the disk) and re-reading one disk's
// partition table.
#include "node/disk_reserve.h"

#include <cerrno>
#include <cstring>

#include "node/disk_reservation.h"
#include "platform/log.h"
#include "platform/storage.h"

namespace dyo::disk {

// A prefix match only: "sasa" gives "/dev/sasa" and "/dev/sasa" is kept as is. "devx" gets the
// prefix, while "/devx" is taken unchanged.
std::optional<std::string> DiskPath(const char* name) {
  if (name == nullptr || name[0] == '\0') return std::nullopt;
  std::string path = std::strncmp(name, "/dev", 4) == 0 ? std::string(name) : "/dev/" + std::string(name);
  // With the five-character "/dev/" added, a 58-character name gives 63 and passes, and a
  // 59-character one gives 64 and is refused.
  if (path.size() > kMaxDiskPath) return std::nullopt;
  return path;
}

}  // namespace dyo::disk

extern "C" int DYOReserveDisk(const char* name) {
  const auto path = dyo::disk::DiskPath(name);
  if (!path) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const char* p = path->c_str();
  const unsigned char* key = dyo::disk::kReservationKey.data();
  // Reset and register failures are logged but not fatal. Only the reserve-or-preempt step below
  // decides the result.
  if (PRReset(p) < 0) DYO_ERR("Failed to reset disk: %s", p);
  if (PRRegister(p, key) < 0) DYO_ERR("Failed to register disk: %s", p);
  // Preempt runs only when reserve fails, taking the disk from a holder registered with this same
  // key. Both failing is the only failure after the path check.
  if (PRReserve(p, key) < 0 && PRPreempt(p, key, key) < 0) {
    DYO_ERR("Failed to reserve disk: %s", p);
    return -1;
  }
  return 0;
}

extern "C" int DYORereadDiskPartition(const char* name) {
  const auto path = dyo::disk::DiskPath(name);
  if (!path) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const char* step = nullptr;
  if (DYOPlatformRereadPartitionTable(path->c_str(), &step) == 0) return 0;
  // errno is saved before any logging call can change it.
  const int err = errno;
  // The step reported by the platform call picks the message. An open failure names the device,
  // and any other failure is reported as the ioctl.
  if (step != nullptr && std::strcmp(step, "open") == 0) {
    DYO_ERR("Failed to open: %s, error: %s", path->c_str(), std::strerror(err));
  } else {
    DYO_ERR("Failed to ioctl, error: %s", std::strerror(err));
  }
  DYO_ERR("Failed to reread partitions: %s", name);
  return -1;
}
