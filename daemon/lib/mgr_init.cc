// The manager's start-up preparation: the run-time directories and files, and
// the status a starting node begins with.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <system_error>

#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/runtime_status.h"
#include "node/hw_info.h"
#include "node/net_status.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// A run-time directory and the mode it must end with, whether it was just made or already there.
struct Dir {
  const char* path;
  mode_t mode;
};
// Parents need no entry of their own here, since MakeDirs creates any missing parent with 0755.
constexpr Dir kDirs[] = {{"/tmp/dyo", 0755}, {"/tmp/dyo/ui", 0744}, {"/var/lib/dyo", 0744}};
constexpr const char* kFiles[] = {"/var/lib/dyo/dyo.constraint", "/tmp/dyo/.msg_queue_key_file"};

// Walks the rooted path and stops at each '/' after the root prefix and at the path's end, making
// each prefix in turn. For example, when RootPrefix() is "/r" and the full path is "/r/tmp/dyo",
// pos starts at 3 and stops at 6 for "/r/tmp" and at 10 for "/r/tmp/dyo". False on the first mkdir
// that fails for a reason other than EEXIST.
bool MakeDirs(const char* abs_path, mode_t mode) {
  // Parents first; an existing directory is fine.
  const std::string full = dyo::RootPath(abs_path);
  for (size_t pos = dyo::RootPrefix().size() + 1; pos <= full.size(); ++pos) {
    if (pos != full.size() && full[pos] != '/') continue;
    const std::string part = full.substr(0, pos);
    // Only the last component gets the requested mode. Directories it creates are subject to the
    // umask, so the final mode is set by chmod below.
    if (mkdir(part.c_str(), pos == full.size() ? mode : 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // An existing regular file also makes mkdir report EEXIST, so this check catches it; lstat makes
  // a symlink in that place fail instead of being followed.
  if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return chmod(full.c_str(), mode) == 0;
}

// Writes the starting HA status in a fixed order: role, runtime health, boot stage, third-host
// flag, host version, then net status and hardware info. It stops and logs at the first step that
// fails.
bool InitialStatus(const char* stage) {
  for (int node : {DYO_NODE_LOCAL, DYO_NODE_REMOTE}) {
    if (DYOSetHAStatus(node, DYO_STATUS_ROLE, "0") != 0) {
      DYO_ERR("Failed to initial role status to %s", "0");
      return false;
    }
  }
  if (DYOSetRuntimeStatus(DYO_HEALTH_UNKNOWN) != 0) {
    DYO_ERR("Failed to initial ha runtime status");
    return false;
  }
  // Only these two stage names mark the boot as processing; any other name leaves it unknown.
  const bool started = std::strcmp(stage, "junior_stage") == 0 || std::strcmp(stage, "active_stage") == 0;
  const std::string boot = std::to_string(started ? DYO_BOOT_STAGE_PROCESSING : DYO_BOOT_STAGE_UNKNOWN);
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, boot.c_str()) != 0) {
    DYO_ERR("Failed to set boot status as starting");
    return false;
  }
  for (int node : {DYO_NODE_LOCAL, DYO_NODE_REMOTE}) {
    if (DYOSetHAStatus(node, DYO_STATUS_IS_THE_THIRD_HOST, "no") != 0) {
      DYO_ERR("Failed to initial third host information");
      return false;
    }
  }
  char version[32] = {};
  const std::string version_file = dyo::RootPath("/etc.defaults/VERSION");
  // A result of zero or less counts as failure, so the node does not start without a build number.
  if (KLIBCFileGetKeyValue(version_file.c_str(), "buildnumber", version, sizeof version, 0) <= 0) {
    DYO_ERR("Failed to get local version");
    return false;
  }
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_VERSION, version) != 0) {
    DYO_ERR("Failed to set host version to ha status");
    return false;
  }
  if (DYOLoadNetStatus() != 0) {
    DYO_ERR("Failed to initial net status");
    return false;
  }
  if (DYOHWInitialHWInfo() != 0) {
    DYO_ERR("Failed to initial hw info");
    return false;
  }
  return true;
}

}  // namespace

// Returns 0 or -1. Directories come before files because every entry of kFiles lies inside a
// directory of kDirs, and the status comes last. Any failure returns before the later steps run.
extern "C" int DYOInitializeMgr(const char* stage) {
  if (stage == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  for (const Dir& dir : kDirs) {
    if (!MakeDirs(dir.path, dir.mode)) {
      DYO_ERR("Failed to create folder '%s'", dir.path);
      return -1;
    }
  }
  for (const char* file : kFiles) {
    const std::string path = dyo::RootPath(file);
    // A file that already exists keeps its content; only a missing one is created.
    if (KLIBCFileExist(path.c_str()) != 1 && KLIBCFileTouch(path.c_str()) != 0) {
      DYO_ERR("Failed to touch the file '%s'", file);
      return -1;
    }
  }
  if (!InitialStatus(stage)) {
    DYO_ERR("Failed to initial ha status");
    return -1;
  }
  return 0;
}
