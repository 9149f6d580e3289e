// The system arrays: assembling and stopping md0 and md1 from the shared
// disks' partitions, and mounting md0 at "/tmp/dyo/mount_md0" for inspection.
#include <glob.h>

#include <memory>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/kv_file.h"
#include "node/disk_reserve.h"
#include "node/md_uuid.h"
#include "node/role_steps.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

using namespace dyo::role;

// The UUID file the boot scripts leave, keyed by device path; DYOTryToStartMD reads it and falls
// back to auto-detection when it lacks either entry.
constexpr char kBootUuidFile[] = "/tmp/dyo/kivoboot3/md_uuid";
constexpr int kUuidSize = 64;

// md0 is built from partition 1 of every shared disk and md1 from partition 2, so "/dev/md0" gives
// "/dev/sas*p1"; any other device gets the whole-disk pattern.
const char* MemberPattern(const std::string& device) {
  if (device == kMd0) return "/dev/sas*p1";
  if (device == kMd1) return "/dev/sas*p2";
  return "/dev/sas*";
}

// `text` with the characters glob treats specially taken literally.
std::string GlobLiteral(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The member partitions matching `pattern` under the root, as machine paths,
// in the order found. False when nothing matched or the expansion failed.
bool FindMembers(const char* pattern, std::vector<std::string>* members) {
  const std::string prefix = dyo::RootPrefix();
  glob_t found{};
  // The owner runs globfree on every return, including when glob fails after allocating.
  const std::unique_ptr<glob_t, void (*)(glob_t*)> owner(&found, globfree);
  // A pattern that matches nothing also makes glob return non-zero, so the caller reports both
  // cases alike.
  if (glob((GlobLiteral(prefix) + pattern).c_str(), GLOB_NOSORT, nullptr, &found) != 0) return false;
  // Cutting the prefix length off each match turns "<prefix>/dev/sas0p1" into "/dev/sas0p1", the
  // path handed to mdadm.
  for (size_t i = 0; i < found.gl_pathc; ++i) members->emplace_back(found.gl_pathv[i] + prefix.size());
  return !members->empty();
}

bool AutoDetect() { return RunTool({kMdadm, "--auto-detect"}); }

}  // namespace

extern "C" int StartMD(const char* device, const char* uuid) {
  if (device == nullptr || uuid == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const char* pattern = MemberPattern(device);
  // The members follow the UUID, giving "mdadm -A --run /dev/md0 -u <uuid> /dev/sas0p1 ..."; a
  // UUID that belongs to another array makes mdadm fail.
  std::vector<std::string> argv{kMdadm, "-A", "--run", device, "-u", uuid};
  std::vector<std::string> members;
  if (!FindMembers(pattern, &members)) {
    DYO_ERR("Failed to glob path [%s]", pattern);
    return -1;
  }
  argv.insert(argv.end(), members.begin(), members.end());
  if (!RunTool(argv)) {
    DYO_ERR("Failed to execute mdadm");
    return -1;
  }
  return 0;
}

extern "C" int StopMD(const char* device) {
  if (device == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  if (!RunTool({kMdadm, "-S", device})) {
    DYO_ERR("Failed to execute command: '%s -S %s'", kMdadm, device);
    return -1;
  }
  return 0;
}

extern "C" int TryToUmountMD0(void) {
  int result = 0;
  // Both steps are always attempted and either failure gives -1, so a failed unmount still stops
  // md0.
  if (!RunTool({kUmount, kMountMd0})) {
    DYO_ERR("Failed to execute command: '/bin/umount %s'", kMountMd0);
    result = -1;
  }
  if (StopMD(kMd0) != 0) {
    DYO_ERR("Failed to stop md %s", kMd0);
    result = -1;
  }
  return result;
}

extern "C" int TryToMountMD0(void) {
  char md0[kUuidSize] = {}, md1[kUuidSize] = {};
  if (KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1) != 0) {
    DYO_ERR("Failed to get md0/md1 uuid from SATA dom");
  } else if (StartMD(kMd0, md0) != 0) {
    DYO_ERR("Failed to start %s", kMd0);
  } else if (!MakeMountPoint(kMountMd0)) {
    DYO_ERR("Failed to create folder '%s'", kMountMd0);
  } else if (!RunTool({kMount, kMd0, kMountMd0})) {
    DYO_ERR("Failed to execute command: '/bin/mount %s %s'", kMd0, kMountMd0);
  } else {
    return 0;
  }
  // Each failure in the chain lands here to undo whatever had succeeded; steps that never ran make
  // this undo fail too, which is logged.
  if (TryToUmountMD0() != 0) DYO_ERR("Failed to unmount %s", kMountMd0);
  return -1;
}

extern "C" int DYOTryToStartMD(void) {
  const std::string file = dyo::RootPath(kBootUuidFile);
  char md0[kUuidSize] = {}, md1[kUuidSize] = {};
  const bool have0 = KLIBCFileGetKeyValue(file.c_str(), kMd0, md0, sizeof md0, 0) > 1;
  const bool have1 = KLIBCFileGetKeyValue(file.c_str(), kMd1, md1, sizeof md1, 0) > 1;
  if (!have0 || !have1) {
    DYO_ERR("Get mduuid failed");
  } else {
    // Both arrays are attempted even when md0 fails.
    const bool started0 = StartMD(kMd0, md0) == 0;
    const bool started1 = StartMD(kMd1, md1) == 0;
    if (started0 && started1) return 0;
    DYO_ERR("MD cat not be start. Maybe its alread started? md0: %s, md1: %s", md0, md1);
  }
  // Any failure on the UUID path falls back to auto-detection, so the result is 0 whenever
  // auto-detection runs, and -1 only when it fails.
  if (!AutoDetect()) {
    DYO_ERR("Failed to execute command: '%s --auto-detect", kMdadm);
    return -1;
  }
  return 0;
}

extern "C" int DYOMountMDAndSetHAConf(int nodeType, int confKeyId, const char* value) {
  if (value == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const char* key = DYOGetConfKey(nodeType, confKeyId);
  if (key == nullptr) {
    DYO_ERR("Failed to get key");
    return -1;
  }
  int result = -1;
  const std::string conf = dyo::RootPath(kMd0WritableHaConf);
  if (DYOScsiReserveAllDisk() < 1) {
    DYO_ERR("Failed to reserve all disks");
  } else if (TryToMountMD0() != 0) {
    DYO_ERR("Failed to try to mount md0");
  } else if (KLIBCFileSetKeyValue(conf.c_str(), key, value, kValueFormat) != 1) {
    DYO_ERR("Failed to set value of key (path:%s, key:%s, value:%s)", conf.c_str(), key, value);
  } else {
    result = 0;
  }
  // The release runs on every path, including a failed reservation where nothing was mounted.
  TryToUmountMD0();
  return result;
}
