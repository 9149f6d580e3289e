// The first section of the hardware information file, written once when the
// manager starts: every count unknown (-1), every list empty, nothing updated.
#include <cstdio>
#include <string>

#include "core/file_lock.h"
#include "core/kv_file.h"
#include "node/hw_info.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {
constexpr char kHwInfoPath[] = "/tmp/dyo/hw_info";
constexpr int kInventoryLockRetries = 10;
}  // namespace

extern "C" int DYOHWInitialHWInfo(void) {
  static const char* const kCommon[] = {
      "RAIDLength",     "-1", "EnclousreLength", "-1", "EnclosureCorrectHost", "-1", "AllSpaceRAID",  "-1",
      "DegradedSpaces", "-1", "CrashedSpaces",   "-1", "DegradedFCache",       "-1", "CrashedFCache", "-1",
      "AllEnclosure",   "",   "MDEncList",       "",   "ValidEncList",         "",   "IsDiskUpdated", "0",
      nullptr};
  FILE* lock = nullptr;
  if (DYOFileLock(DYO_LOCK_HW_INFO, kInventoryLockRetries, &lock) != 0) {
    DYO_ERR("Failed to get hw info lock");
    return -1;
  }
  const std::string path = dyo::RootPath(kHwInfoPath);
  const int rc = KLIBCFileAddSection(path.c_str(), "COMMON", kCommon, "%s=\"%s\"\n");
  DYOFileUnlock(&lock);
  if (rc < 0) {
    DYO_ERR("Failed to add section COMMON to %s", kHwInfoPath);
    return -1;
  }
  return 0;
}
