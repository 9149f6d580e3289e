// UpdateHWInfo of the volume monitor: keeps this node's failed-hardware key
// and, on the active node, the chassis' failed-enclosure key current, writing
// only what changed, and asks for a health recheck when they or the
// partner's failed hardware changed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dyo::volmon {

// Sizes of the failed-hardware and failed-enclosure texts with their NUL.
inline constexpr int kFailedHardwareSize = 144;

struct HwProbes {
  std::function<int()> localRole;
  // DYOHWGetFailedHardware / DYOHWGetFailedEncHardware into `buf`: 0 when
  // every part could be read, -1 when nothing could; the first may also
  // answer the number of parts it could not read (listed as failed).
  std::function<int(char* buf, int size)> failedHardware;
  std::function<int(char* buf, int size)> failedEncHardware;
  // Whether the hardware monitor daemon answers.
  std::function<bool()> monitorReady;
  // Local DYO_STATUS_FAILED_HARDWARE and HA DYO_STATUS_FAILED_ENC_HARDWARE: 0 or -1.
  std::function<int(const std::string&)> writeLocal;
  std::function<int(const std::string&)> writeEnc;
  // The partner's DYO_STATUS_FAILED_HARDWARE; nothing when absent or unreadable.
  std::function<std::optional<std::string>()> readRemote;
  // SyncEncFanStatus, waited for: DYO_MGR_REQ_*.
  std::function<int()> syncEncFan;
  // DYOCheckHealthyStatus(0): 0 or -1.
  std::function<int()> checkHealthy;
};

class HwInfoUpdater {
 public:
  explicit HwInfoUpdater(HwProbes probes);

  // UpdateHWInfo: with *force every text is written even when unchanged. On
  // return *force tells whether the next call must write again (something
  // failed). 0, or -1 when something failed.
  int Update(bool* force);

 private:
  HwProbes p_;
  // The texts last written; nothing before the first write, so a restarted
  // monitor writes every key again.
  std::optional<std::string> local_, enc_, remote_;
};

}  // namespace dyo::volmon
