// Names of the coded status values.
#include "core/status_names.h"

#include "core/dyo_types.h"

namespace dyo::status {

// Maps a DYO_ROLE_* value to its lower-case name; any other number, negative or unlisted, gets
// nullptr, so a caller printing the result must check it first.
const char* RoleName(long role) {
  switch (role) {
    case DYO_ROLE_UNKNOWN:
      return "unknown";
    case DYO_ROLE_ACTIVE:
      return "active";
    case DYO_ROLE_PASSIVE:
      return "passive";
    case DYO_ROLE_JUNIOR:
      return "junior";
    default:
      return nullptr;
  }
}

// Same scheme for DYO_BOOT_STAGE_* values: four names, nullptr for anything else.
const char* BootStageName(long stage) {
  switch (stage) {
    case DYO_BOOT_STAGE_UNKNOWN:
      return "unknown";
    case DYO_BOOT_STAGE_CHECKING:
      return "checking";
    case DYO_BOOT_STAGE_PROCESSING:
      return "processing";
    case DYO_BOOT_STAGE_DONE:
      return "done";
    default:
      return nullptr;
  }
}

// Takes the health part alone (the low nibble of the runtime status byte, as
// DYO_RUNTIME_PAIR_HEALTH yields it), not the whole byte.
const char* HealthName(long health) {
  switch (health) {
    case DYO_HEALTH_UNKNOWN:
      return "unknown";
    case DYO_HEALTH_HEALTHY:
      return "healthy";
    case DYO_HEALTH_WARNING:
      return "warning";
    case DYO_HEALTH_ERROR:
      return "error";
    default:
      return nullptr;
  }
}

// Takes the operation with its nibble kept in place (high nibble, e.g. 0x60 for failover), which
// is what DYO_RUNTIME_PAIR_OP yields; seven named values, nullptr otherwise.
const char* OperationName(long operation) {
  switch (operation) {
    case DYO_OP_NONE:
      return "none";
    case DYO_OP_TAKEOVER:
      return "takeover";
    case DYO_OP_SWITCHOVER:
      return "switchover";
    case DYO_OP_UPGRADE:
      return "upgrade";
    case DYO_OP_REMOTE_SATADOM_UPGRADE:
      return "remote_satadom_upgrade";
    case DYO_OP_RECOVER:
      return "recover";
    case DYO_OP_FAILOVER:
      return "failover";
    default:
      return nullptr;
  }
}

}  // namespace dyo::status
