// Reboot and power-off of a node that is not active: a request file for the
// system service that restarts or powers off the node.
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/flag_file.h"
#include "core/status_queries.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Only the existence of these flag files under RootPath carries the request; nothing is written
// into them.
constexpr const char* kRebootFlag = "/tmp/dyo/reboot";
constexpr const char* kPoweroffFlag = "/tmp/dyo/poweroff";

// Only the unknown, passive and junior roles count. Active, and every other role, is refused.
bool InFlashMode(int role) {
  return role == DYO_ROLE_UNKNOWN || role == DYO_ROLE_PASSIVE || role == DYO_ROLE_JUNIOR;
}

int RequestInFlashMode(const char* flag, bool reboot) {
  const int role = DYOGetLocalRole();
  if (!InFlashMode(role)) {
    DYO_ERR("Local host is not in flash mode (role is not unknown, passive, junior");
    return -1;
  }
  // Both branches log at error level, with the role number.
  if (reboot) {
    DYO_ERR("============ now reboot local host, role: %d", role);
  } else {
    DYO_ERR("============ now poweroff local host, role: %d", role);
  }
  if (dyo::flag::Touch(flag) != 0) {
    DYO_ERR("Failed to touch the file '%s'", dyo::RootPath(flag).c_str());
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int DYOFlashModeReboot(void) { return RequestInFlashMode(kRebootFlag, true); }
extern "C" int DYOFlashModePoweroff(void) { return RequestInFlashMode(kPoweroffFlag, false); }

extern "C" int KIVODYOPassiveReboot(void) {
  // The passive variants also require a running manager, which the flash-mode functions do not
  // check.
  if (!DYOIsManagerRunning()) {
    DYO_NOTICE("DYO Manager is not running. We can't reboot passive");
    return -1;
  }
  return DYOFlashModeReboot();
}

extern "C" int KIVODYOPassivePoweroff(void) {
  if (!DYOIsManagerRunning()) {
    DYO_NOTICE("DYO Manager is not running. We can't poweroff passive");
    return -1;
  }
  return DYOFlashModePoweroff();
}
