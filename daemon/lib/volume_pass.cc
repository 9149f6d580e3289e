// One pass of the volume monitor. The active node scans arrays and spaces,
// hands changes to the partner, adjusts the system array and reports a
// possible volume crash; every node keeps its inventory and failed-hardware
// keys current.
#include "daemon/lib/volume_pass.h"

#include <utility>
#include <vector>

#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "platform/log.h"

namespace dyo::volmon {

bool SpaceRaidDelivered(const Reply& reply) {
  return reply.rc == DYO_MGR_REQ_OK && reply.dataOutSize == static_cast<uint32_t>(kSpaceRaidTextSize);
}

bool MdInfoDelivered(const Reply& reply) {
  return reply.rc == DYO_MGR_REQ_OK && reply.dataOutSize >= static_cast<uint32_t>(kMdInfoHeaderSize);
}

bool Md0FellBelow(int last, int now) { return last >= 0 && now >= 0 && now < last; }

VolumePass::VolumePass(VolumeProbes probes, int md0Count) : p_(std::move(probes)), md0_count_(md0Count) {}

bool VolumePass::Run() {
  const int role = p_.localRole();
  if (role == DYO_ROLE_PASSIVE || role == DYO_ROLE_JUNIOR) return PassivePass();
  return ActivePass();
}

bool VolumePass::PassivePass() {
  bool ok = true;
  if (p_.refresh() != 0) {
    DYO_ERR("Failed to refresh hwinfo (disk, enclosure)");
    ok = false;
  }
  // The failed-hardware keys and the blocking-task keys keep their own
  // pending state for the next pass; their failure does not hurry it.
  if (p_.updateHwInfo() != 0) DYO_ERR("Failed to update hw (fan, power)");
  p_.checkHaltBlocking();
  return ok;
}

void VolumePass::WatchRemoteRecord() {
  if (p_.remoteMemory() >= 1 || !p_.aliveByNet()) {
    missing_remote_ = 0;
    return;
  }
  if (++missing_remote_ < kMissingRemotePasses) return;
  missing_remote_ = 0;
  const int rc = p_.askRemoteUpdate();
  if (rc != DYO_MGR_REQ_OK) DYO_ERR("Failed to ask remote update data: %d", rc);
}

bool VolumePass::AdjustSysDiskIfNeed(bool spacesChanged) {
  // A space change seen while the lock was busy is still owed an adjustment.
  adjust_owed_ = adjust_owed_ || spacesChanged;
  if (p_.adjustLock(true) != 0) {
    DYO_ERR("Failed to get adjust sys raid lock.");
    return false;
  }
  bool ok = true;
  const int now = p_.md0DiskCount();
  spacesChanged = adjust_owed_;
  adjust_owed_ = false;
  if (Md0FellBelow(md0_count_, now) || spacesChanged) {
    DYO_NOTICE("Adjust sys disk for system disk lost: (%d < %d) or space raid changed: %d", now, md0_count_,
               spacesChanged ? 1 : 0);
    if (p_.adjustSystemDisk() != 0) {
      DYO_ERR("Failed to adjust system disks");
      adjust_owed_ = spacesChanged;
      ok = false;
    }
  }
  // A count that could not be read keeps the last one, so a drop seen
  // across a failed read still counts.
  if (now >= 0) md0_count_ = now;
  if (p_.adjustLock(false) != 0) {
    DYO_ERR("Adjust sys raid unlock failed.");
    ok = false;
  }
  return ok;
}

bool VolumePass::ActivePass() {
  bool ok = true;
  WatchRemoteRecord();

  const int arrays = p_.scanArrays();
  if (arrays < 0) {
    DYO_ERR("Failed to scan all md info");
    ok = false;
  }
  std::vector<char> buf(kSpaceRaidTextSize, '\0');
  const int scanned = p_.scanSpaces(buf.data(), kSpaceRaidTextSize);
  buf.back() = '\0';
  const std::string text(buf.data());
  bool spacesChanged = false;
  if (scanned < 0) {
    DYO_ERR("Failed to scan all space raid");
    ok = false;
  } else {
    spacesChanged = text != seen_space_raid_;
    if (text != sent_space_raid_) {
      DYO_NOTICE("SPACE RAID CHAGNED: (%s) (%s)", sent_space_raid_.c_str(), text.c_str());
      const Reply reply = p_.sendSpaceRaid();
      // Kept as sent only when the partner has it: an undelivered text is
      // sent again on the next pass.
      if (SpaceRaidDelivered(reply)) {
        sent_space_raid_ = text;
      } else if (reply.rc != DYO_MGR_REQ_OK) {
        DYO_ERR("Failed to execute command enc chagned with return code: %d", reply.rc);
        ok = false;
      } else {
        DYO_NOTICE("The partner did not receive the space raid list; sending it again next pass");
      }
    }
    seen_space_raid_ = text;
  }
  // The arrays go to the partner on a change, and again on every pass until
  // one reached it.
  md_owed_ = md_owed_ || spacesChanged || arrays > 0;
  if (md_owed_) {
    const Reply reply = p_.sendMdInfo();
    if (MdInfoDelivered(reply)) {
      md_owed_ = false;
    } else if (reply.rc != DYO_MGR_REQ_OK) {
      DYO_ERR("Failed to execute command enc chagned with retur code: %d", reply.rc);
      ok = false;
    } else {
      DYO_NOTICE("The partner did not receive the md info; sending it again next pass");
    }
  }

  if (p_.refresh() != 0) {
    DYO_ERR("Failed to refresh hwinfo");
    ok = false;
  }
  const bool disksUpdated = p_.diskUpdated() == 1;

  if (!AdjustSysDiskIfNeed(spacesChanged)) ok = false;

  if (scanned >= 0 && !text.empty() && (disksUpdated || spacesChanged)) {
    if (p_.sendVolumeCrash() != DYO_MGR_REQ_OK) {
      DYO_ERR("Failed to send command volume crash");
      ok = false;
    }
  }

  if (p_.updateHwInfo() != 0) DYO_ERR("Failed to update hw (fan, power)");

  const int before = p_.spaceBusyBefore();
  const int now = p_.spaceBusyNow();
  if ((now >= 0 && before != now) || space_busy_check_failed_) {
    space_busy_check_failed_ = p_.checkHealthy() != 0;
    if (space_busy_check_failed_) {
      DYO_ERR("Failed to check runtime status when space busy status chagned");
      ok = false;
    }
  }

  p_.checkHaltBlocking();
  return ok;
}

}  // namespace dyo::volmon
