// The first section of the hardware information file, written once when the
// manager starts: every count unknown (-1), every list empty, nothing updated.
#include <cstdio>
#include <string>

#include "core/file_lock.h"
#include "core/kv_file.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "platform/log.h"
#include "platform/paths.h"

extern "C" int DYOHWInitialHWInfo(void) {
  static const char* const kCommon[] = {
      "RAIDLength",     "-1", "EnclousreLength", "-1", "EnclosureCorrectHost", "-1", "AllSpaceRAID",  "-1",
      "DegradedSpaces", "-1", "CrashedSpaces",   "-1", "DegradedFCache",       "-1", "CrashedFCache", "-1",
      "AllEnclosure",   "",   "MDEncList",       "",   "ValidEncList",         "",   "IsDiskUpdated", "0",
      nullptr};
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("Failed to get hw info lock");
    return -1;
  }
  const int rc = KLIBCFileAddSection(dyo::hw::HwInfoFile().c_str(), dyo::hw::kCommon, kCommon, "\t%s=%s\n");
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("DYOHWUnlock failed");
  if (rc < 0) {
    DYO_ERR("Failed to add section COMMON to %s", dyo::hw::kHwInfoPath);
    return -1;
  }
  return 0;
}
