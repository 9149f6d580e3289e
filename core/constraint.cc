// The constraint store over a key/value file. Keys are
// "<serial>_constraint_<id>" with the serial number of the node the
// constraint belongs to; values are quoted like the other stores'. The file
// lives on the system array, which the active role carries from node to
// node, so a key must name its node, not "this node" or "the partner": after
// a switchover the new active node finds the old active's constraint as its
// partner's.
#include "core/constraint.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/lock_file.h"
#include "core/serial_number.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

constexpr std::string_view kDir = "/var/lib/dyo";
constexpr std::string_view kFile = "/var/lib/dyo/dyo.constraint";
constexpr std::string_view kLockFile = "/var/lib/dyo/.dyo.constraint.lock";
constexpr const char* kLineFormat = "%s=\"%s\"\n";

std::optional<std::string> Key(int nodeType, int id) {
  if (id != DYO_CONSTRAINT_FAILED_SERVICES && id != DYO_CONSTRAINT_SWITCHOVER) {
    DYO_ERR("Error constraint id: %d", id);
    return std::nullopt;
  }
  if (nodeType != DYO_NODE_LOCAL && nodeType != DYO_NODE_REMOTE) {
    DYO_ERR("Error node type for constraint: %d", nodeType);
    return std::nullopt;
  }
  char sn[64] = {};
  const int rc = nodeType == DYO_NODE_LOCAL ? DYOGetOriginalSerialNumber(sn, sizeof sn)
                                            : DYOGetRemoteSerialNumber(sn, sizeof sn);
  if (rc != 0 || sn[0] == '\0') {
    DYO_ERR("Failed to get the serial number of node type %d for its constraint", nodeType);
    return std::nullopt;
  }
  return std::string(sn) + "_constraint_" + std::to_string(id);
}

dyo::HeldLock TakeConstraintLock() {
  FILE* stream = nullptr;
  if (dyo::TakeLockFile(kLockFile, kDir, dyo::timing::kStoreLockRetries + 1, &stream) !=
      dyo::LockAttempt::kTaken) {
    DYO_ERR("Failed to get file lock for the constraint store");
  }
  return dyo::HeldLock(stream);
}

}  // namespace

extern "C" {

int DYOGetConstraint(int nodeType, int id, char* buf, int size) {
  const std::optional<std::string> key = Key(nodeType, id);
  if (!key) return -1;
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const std::string path = dyo::RootPath(kFile);
  if (!KLIBCFileExist(path.c_str())) return 0;  // nothing ever set
  const int rc = KLIBCFileGetKeyValue(path.c_str(), key->c_str(), buf, size, 0);
  if (rc < 0) {
    DYO_ERR("Failed to get constraint (key:%s error code:%d)", key->c_str(), KLIBCErrGet());
    return -1;
  }
  return rc > 0 ? 1 : 0;
}

int DYOSetConstraint(int nodeType, int id, const char* value) {
  const std::optional<std::string> key = Key(nodeType, id);
  if (!key) return -1;
  if (value == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const dyo::HeldLock lock = TakeConstraintLock();
  if (!lock.held()) return -1;
  if (KLIBCFileSetKeyValue(dyo::RootPath(kFile).c_str(), key->c_str(), value, kLineFormat) < 0) {
    DYO_ERR("Failed to set constraint (key:%s error code:%d)", key->c_str(), KLIBCErrGet());
    return -1;
  }
  return 0;
}

int DYOCleanConstraint(int nodeType, int id) {
  const std::optional<std::string> key = Key(nodeType, id);
  if (!key) return -1;
  const dyo::HeldLock lock = TakeConstraintLock();
  if (!lock.held()) return -1;
  const std::string path = dyo::RootPath(kFile);
  if (!KLIBCFileExist(path.c_str())) return 0;
  const int removed = KLIBCFileRemoveKey(path.c_str(), key->c_str());
  if (removed < 0) {
    DYO_ERR("Failed to remove constraint (key:%s error code:%d)", key->c_str(), KLIBCErrGet());
    return -1;
  }
  return removed > 0 ? 1 : 0;
}

}  // extern "C"
