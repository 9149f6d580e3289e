// The inventory at the start of the volume monitor: once this node's role is
// set, the active node scans its arrays and storage spaces and asks for a
// system-disk adjustment; every node then scans and stores its own chain.
#include <vector>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/hw_info.h"
#include "node/md_info.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

extern "C" int DYOHWInitialMDInfoAndEncList(void) {
  std::vector<char> text(DYO_SPACE_RAID_SIZE, '\0');
  int role;
  while ((role = DYOGetLocalRole()) == DYO_ROLE_UNKNOWN) {
    DYO_ERR("Call initiall md info and enc list before set dyo role");
    dyo::SleepFor(dyo::timing::kHwRoleWaitStep);
  }
  if (role == DYO_ROLE_ACTIVE) {
    if (DYOHWScanAllMDInfo() < 0) {
      DYO_ERR("Failed to get raid information");
      return -1;
    }
    if (DYOHWScanAllSpaceRAID(text.data(), static_cast<int>(text.size())) < 0) {
      DYO_ERR("Failed to get all space raid");
      return -1;
    }
    if (KIVODYOAdjustSystemDisk() != 0) DYO_ERR("Failed to adjust system disks");
  }
  if (DYOInitialEncList() != 0) DYO_ERR("Failed to initial enc list");
  return 0;
}
