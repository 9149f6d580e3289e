// One pass of the volume monitor, with everything it reads and asks for
// behind a table of probes: the process fills them with the node library and
// manager calls, tests play the arrays, the spaces and the partner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dyo::volmon {

// Size of the storage-space description ("AllSpaceRAID"), the payload of
// UpdateSpaceRAID.
inline constexpr int kSpaceRaidTextSize = 11700;

// Passes of the active node without the partner's memory size (while the
// partner is alive by network) before the partner is asked to send its
// inventory again.
inline constexpr int kMissingRemotePasses = 4;

// The answer of a request to the manager: its DYO_MGR_REQ_* result and the
// size of the reply's payload.
struct Reply {
  int rc = -1;
  uint32_t dataOutSize = 0;
};

struct VolumeProbes {
  std::function<int()> localRole;
  std::function<bool()> aliveByNet;
  // The partner's memory size in MB (DYOHWGetMemory of the partner).
  std::function<int()> remoteMemory;
  // SetFlagForUpdataHWData for the partner, not waited for. DYO_MGR_REQ_*.
  std::function<int()> askRemoteUpdate;
  // The array scan: the number of changed arrays, or -1.
  std::function<int()> scanArrays;
  // The space scan into `text` (at most `size` bytes with the NUL): the
  // number of crashed spaces, or -1.
  std::function<int(char* text, int size)> scanSpaces;
  // UpdateSpaceRAID and UpdateMDInfo, waited for.
  std::function<Reply()> sendSpaceRaid;
  std::function<Reply()> sendMdInfo;
  // DYOHWRefreshHWInfo(0): 0 or -1.
  std::function<int()> refresh;
  // DYOHWIsDiskUpdatedFromLastCalled: 1 when the disks changed since.
  std::function<int()> diskUpdated;
  // The system-array lock (KIVODYOAdjustSystemRaidLock): take (true) or
  // release (false); 0 or -1.
  std::function<int(bool take)> adjustLock;
  // The system array's member count, -1 when it cannot be read.
  std::function<int()> md0DiskCount;
  // KIVODYOAdjustSystemDisk: 0 or -1.
  std::function<int()> adjustSystemDisk;
  // VolumeCrash to the state controller: DYO_MGR_REQ_*.
  std::function<int()> sendVolumeCrash;
  // UpdateHWInfo and checkHaltBlocking of the monitor: 0 or -1.
  std::function<int()> updateHwInfo;
  std::function<int()> checkHaltBlocking;
  // DYOHWIsSpaceBusyBefore (1 or 0) and DYOHWGetSpaceBusyStatus (1, 0 or -1).
  std::function<int()> spaceBusyBefore;
  std::function<int()> spaceBusyNow;
  // DYOCheckHealthyStatus(0): 0 or -1.
  std::function<int()> checkHealthy;
};

// True when the partner answered UpdateSpaceRAID: the reply reports success
// and carries the partner's 11700-byte text back. Without the partner on the
// network the active node's handler succeeds without sending and answers an
// empty payload; that answer must not count as sent.
bool SpaceRaidDelivered(const Reply& reply);

// The "MDEncList" field that opens the UpdateMDInfo payload.
inline constexpr int kMdInfoHeaderSize = 540;

// True when the partner answered UpdateMDInfo: success with the records
// back (at least the 540-byte chain field). Alone, the active node's handler
// answers an empty payload.
bool MdInfoDelivered(const Reply& reply);

// True when the system array lost members since the last count. A count that
// could not be read (-1), now or before, says nothing.
bool Md0FellBelow(int last, int now);

class VolumePass {
 public:
  // `md0Count` is the system array's member count at the start (0 when not
  // active).
  VolumePass(VolumeProbes probes, int md0Count);

  // One pass for the node's current role. True when its inventory steps
  // (scans, sends to the partner, refresh, adjustment, crash report, health
  // recheck) had no error, so the next pass may wait the full period; the
  // failed-hardware and blocking-task keys keep their own pending state.
  bool Run();

  // The last space description the partner received.
  const std::string& SentSpaceRaid() const { return sent_space_raid_; }

 private:
  bool ActivePass();
  bool PassivePass();
  void WatchRemoteRecord();
  bool AdjustSysDiskIfNeed(bool spacesChanged);

  VolumeProbes p_;
  int md0_count_;
  int missing_remote_ = 0;
  // The description of the last scan, and the one the partner last received.
  std::string seen_space_raid_;
  std::string sent_space_raid_;
  bool space_busy_check_failed_ = false;
  // Arrays or spaces changed since the partner last received the arrays.
  bool md_owed_ = false;
  // A space change whose system-array adjustment could not run yet.
  bool adjust_owed_ = false;
};

}  // namespace dyo::volmon
