// Typed queries over ha.status, read without a lock.
#include "core/status_queries.h"

#include <strings.h>

#include <optional>

#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/status_file.h"
#include "core/status_keys.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Returned by DYOGetRemoteBootDoneStatus when the mask cannot be read; (255 & 5) is 5, so applying
// the boot-done test to it gives not booted.
constexpr int kBootDoneUnknown = 255;

// Reads an HA-level yes/no key; a refused key id and any check result other than 1 both give 0, so
// a caller cannot tell an absent key from "no".
int Flag(int keyId) {
  const char* key = DYOGetStatusKey(DYO_NODE_HA, keyId);
  if (key == nullptr) return 0;
  return KLIBCFileCheckKeyValue(dyo::status::StorePath().c_str(), key, "yes", 0) == 1 ? 1 : 0;
}

// The range is the whole int range, so the callers' cast to int cannot truncate.
std::optional<long> Role(int nodeType) {
  return dyo::status::ReadNumber(nodeType, DYO_STATUS_ROLE, INT32_MIN, INT32_MAX);
}

std::optional<long> BootDoneMask() {
  return dyo::status::ReadNumber(DYO_NODE_HA, DYO_STATUS_REMOTE_BOOT_DONE_STATUS, INT32_MIN, INT32_MAX);
}

}  // namespace

extern "C" {

// Unreadable, absent, non-numeric and out-of-int-range values all collapse to DYO_ROLE_UNKNOWN
// with a notice; any stored number in range is returned as is, even one that names no role.
int DYOGetLocalRole(void) {
  const std::optional<long> role = Role(DYO_NODE_LOCAL);
  if (!role) {
    DYO_NOTICE("Failed to get role from ha status");
    return DYO_ROLE_UNKNOWN;
  }
  return static_cast<int>(*role);
}

int DYOGetRemoteRole(void) {
  const std::optional<long> role = Role(DYO_NODE_REMOTE);
  if (!role) {
    DYO_NOTICE("Failed to get remote status");
    return DYO_ROLE_UNKNOWN;
  }
  return static_cast<int>(*role);
}

int DYOGetOriginalRuntimeStatus(void) {
  // Limited to 0..255 because the value is one byte, health in the low nibble and operation in the
  // high nibble; e.g. "300" or "abc" fall back to health unknown with no operation.
  const std::optional<long> status = dyo::status::ReadNumber(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, 0, 255);
  if (!status) {
    DYO_NOTICE("Failed to read ha runtime status");
    return DYO_HEALTH_UNKNOWN;  // with DYO_OP_NONE
  }
  return static_cast<int>(*status);
}

uint64_t DYOGetRuntimeStatus(void) {
  // Trace for stored "98" (0x62): health = 0x02, operation = 0x60, result 0x0000006000000002; the
  // operation keeps its nibble position, so it compares directly with DYO_OP_* values.
  const auto byte = static_cast<uint32_t>(DYOGetOriginalRuntimeStatus());
  const uint64_t health = byte & DYO_RUNTIME_HEALTH_MASK;
  const uint64_t operation = byte & DYO_RUNTIME_OP_MASK;
  return health | (operation << 32);
}

int DYOIsNowSwitchoverFailoverTakeover(uint64_t pair) {
  const int operation = DYO_RUNTIME_PAIR_OP(pair);
  // Upgrade, recover and every other operation count as not moving.
  return operation == DYO_OP_TAKEOVER || operation == DYO_OP_SWITCHOVER || operation == DYO_OP_FAILOVER;
}

int DYOGetLocalBootStage(void) {
  const std::optional<long> stage =
      dyo::status::ReadNumber(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, INT32_MIN, INT32_MAX);
  if (!stage) {
    DYO_ERR("Failed to get boot status");
    return DYO_BOOT_STAGE_UNKNOWN;
  }
  return static_cast<int>(*stage);
}

int DYOIsNetStatusChanged(void) { return Flag(DYO_STATUS_IS_NET_STATUS_CHANGED); }
int DYOIsTormdReady(void) { return Flag(DYO_STATUS_IS_TORMD_READY); }
int DYOIsRemoteAliveByNet(void) { return Flag(DYO_STATUS_IS_REMOTE_ALIVE_BY_NET); }
int DYOIsRemoteAliveByExpanderHB(void) { return Flag(DYO_STATUS_IS_REMOTE_ALIVE_BY_EXPANDER_HB); }
int DYOIsLocalHandlerReady(void) { return Flag(DYO_STATUS_IS_LOCAL_HANDLER_READY); }
int DYOIsRemoteHandlerReady(void) { return Flag(DYO_STATUS_IS_REMOTE_HANDLER_READY); }

// Both flags must hold "yes"; they are two separate unlocked reads, and the net flag is read only
// when the handler flag is set, so a write between them can mix two file states.
int DYOIsRemoteHandlerReadyAndCommNormal(void) {
  return DYOIsRemoteHandlerReady() && DYOIsRemoteAliveByNet() ? 1 : 0;
}

int DYOGetRemoteBootDoneStatus(void) {
  const std::optional<long> mask = BootDoneMask();
  if (!mask) {
    DYO_ERR("Failed to get remote_boot_done_status from ha status");
    return kBootDoneUnknown;
  }
  return static_cast<int>(*mask);
}

int DYOIsRemoteBootDone(void) {
  const std::optional<long> mask = BootDoneMask();
  if (!mask) {
    DYO_ERR("Error: remote boot done status is unknown");
    return 0;
  }
  // Bit 0 must be set and bit 2 clear, other bits are ignored: 1 and 3 count as done, 5 and 0 do
  // not.
  return (*mask & 5) == 1 ? 1 : 0;
}

int DYOIsRemoteBootDoneAndCommNormal(void) {
  return DYOIsRemoteBootDone() && DYOIsRemoteAliveByNet() ? 1 : 0;
}

// The run directory existing is all that counts as running; ha.status itself is not checked here.
int DYOIsManagerRunning(void) { return KLIBCFileCheckDir(dyo::RootPath("/tmp/dyo").c_str()) ? 1 : 0; }

int DYOGetLocalRoleIfRunning(void) { return DYOIsManagerRunning() ? DYOGetLocalRole() : DYO_ROLE_UNKNOWN; }

int DYOGetRemoteRoleIfRunning(void) { return DYOIsManagerRunning() ? DYOGetRemoteRole() : DYO_ROLE_UNKNOWN; }

int DYOIsRemoteAlive(int* alive) {
  // The pointer and running checks come first, so on every -1 return *alive is left unwritten.
  if (alive == nullptr || !DYOIsManagerRunning()) return -1;
  char value[8];
  // An absent heartbeat key (0) and a value over 7 characters (-1) both end in -1, even if the
  // network flag says yes; otherwise a case-insensitive "yes" decides, and the network flag is
  // read only when the heartbeat is not yes.
  if (dyo::status::Read(DYO_NODE_HA, DYO_STATUS_IS_REMOTE_ALIVE_BY_EXPANDER_HB, value, sizeof value) != 1) {
    return -1;
  }
  *alive = strcasecmp(value, "yes") == 0 || DYOIsRemoteAliveByNet() ? 1 : 0;
  return 0;
}

}  // extern "C"
