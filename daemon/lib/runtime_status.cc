// The node's runtime status byte: set one nibble, drive the cluster LED on the
// active node, reload it, and the requests that ask the partner to do the same.
#include "daemon/lib/runtime_status.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/platform_led.h"
#include "node/command_table.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

constexpr char kDaemonVersionFile[] = "/tmp/.dyo_mgr_daemon_version";

bool IsMoveOperation(int op) {
  return op == DYO_OP_TAKEOVER || op == DYO_OP_SWITCHOVER || op == DYO_OP_FAILOVER;
}

// The LED state this process set last; the LED starts off.
std::atomic<int> g_last_led{DYO_LED_OFF};

const char* LedWord(int state) {
  switch (state) {
    case DYO_LED_OFF:
      return "off";
    case DYO_LED_GREEN:
      return "green";
    default:
      return "orange";
  }
}

void DriveLed(int cur_op, int given_health, int given_op) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE || IsMoveOperation(cur_op)) return;
  int state = DYO_LED_ORANGE;
  if (IsMoveOperation(given_op)) {
    state = DYO_LED_OFF;
  } else if (given_health == DYO_HEALTH_HEALTHY) {
    state = DYO_LED_GREEN;
  }
  if (g_last_led.exchange(state) != state) DYO_NOTICE("Set ha led %s", LedWord(state));
  if (KIVOLedDYOLedSet(state) < 0) DYO_ERR("Failed to set led as active role");
}

// Holds the runtime-status word's lock while it lives. Without the lock
// (a hung holder) the change goes ahead, as it did before there was one.
class RuntimeWordLock {
 public:
  RuntimeWordLock() {
    if (DYOFileLock(DYO_LOCK_RUNTIME_STATUS, dyo::timing::kStoreLockRetries, &handle_) != 0)
      DYO_ERR("Failed to lock the ha runtime status");
  }
  ~RuntimeWordLock() {
    if (handle_ != nullptr) DYOFileUnlock(&handle_);
  }
  RuntimeWordLock(const RuntimeWordLock&) = delete;
  RuntimeWordLock& operator=(const RuntimeWordLock&) = delete;

 private:
  FILE* handle_ = nullptr;
};

int SendRuntimeRequest(const void* data, uint32_t size) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::SetRemoteRuntimeStatus);
  req.dataIn = const_cast<void*>(data);
  req.dataInSize = size;
  req.waitResponse = 1;
  const int ret = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) free(req.dataOut);
  if (ret != 0) DYO_ERR("Failed to send request: %d", ret);
  return ret;
}

}  // namespace

extern "C" int DYOSetRuntimeStatus(int value) {
  const int health = value & DYO_RUNTIME_HEALTH_MASK;
  const int op = value & DYO_RUNTIME_OP_MASK;
  if ((value & ~0xFF) != 0 || (health != 0) == (op != 0)) {
    DYO_ERR("Bad parameter for ha runtime status: %d", value);
    return -1;
  }
  // The half not given is kept: read and written under the word's lock, so
  // that a health written beside a reload does not bring back its operation.
  const RuntimeWordLock lock;
  const int cur = DYOGetOriginalRuntimeStatus();
  const int cur_health = cur & DYO_RUNTIME_HEALTH_MASK;
  const int cur_op = cur & DYO_RUNTIME_OP_MASK;
  DriveLed(cur_op, health, op);
  const int stored = health != 0 ? (cur_op | health) : (op | cur_health);
  if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, std::to_string(stored).c_str()) != 0) {
    DYO_ERR("Failed to set ha runtime status");
    return -1;
  }
  return 0;
}

extern "C" int DYOReloadRuntimeStatus(void) {
  {
    const RuntimeWordLock lock;
    const int health = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_HEALTH_MASK;
    if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, std::to_string(health).c_str()) != 0)
      DYO_ERR("Failed to set ha runtime status");
  }
  return DYOCheckHealthyStatus(nullptr);
}

extern "C" int DYOReloadRemoteRuntimeStatus(void) { return SendRuntimeRequest(nullptr, 0); }

extern "C" int DYOSetRemoteRuntimeStatus(int value) {
  const int32_t v = value;
  return SendRuntimeRequest(&v, sizeof v);
}

extern "C" int DYOIsUpgrading(void) {
  return (DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK) == DYO_OP_UPGRADE ? 1 : 0;
}

extern "C" int DYOServiceChanged(const char* text) {
  if (text == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const size_t size = strlen(text) + 1;
  if (size > DYO_MSG_DATA_SIZE - 1) {
    DYO_ERR("Input size to much %s", text);
    return -1;
  }
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::ServiceChanged);
  req.dataIn = const_cast<char*>(text);
  req.dataInSize = static_cast<uint32_t>(size);
  const int ret = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) free(req.dataOut);
  if (ret != 0) {
    DYO_ERR("Failed to execute command enc chagned with retur code: %d", ret);
    return -1;
  }
  return 0;
}

extern "C" int DYOHasMgrDaemonRestarted(void) {
  char value[8] = {};
  const std::string path = dyo::RootPath(kDaemonVersionFile);
  if (KLIBCFileGetKeyValue(path.c_str(), "ha_mgr_daemon_has_restart", value, sizeof value, 0) <= 0) return 0;
  return std::strcmp(value, "yes") == 0 ? 1 : 0;
}
