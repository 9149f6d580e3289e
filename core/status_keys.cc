// The status key table: each key's string(s), the node types it accepts and
// the words logged when a node type is refused.
#include "core/status_keys.h"

#include "core/dyo_types.h"
#include "platform/log.h"

namespace {

// How a key limits the node types it accepts. Accepts turns each scope into a test on nodeType,
// and only kPerNode picks between two strings.
enum class Scope {
  kAny,         // one string, node type ignored
  kPerNode,     // local and remote strings; HA refused
  kHaOnly,      // only DYO_NODE_HA
  kRemoteOnly,  // only DYO_NODE_REMOTE
  kNotRemote,   // HA or local
};

// One table row, found by key id. For scopes other than kPerNode, remote is nullptr and is never
// returned. refused is nullptr only for kAny, which refuses nothing, so a null is never logged.
struct StatusKey {
  const char* local;  // the only string unless per node
  const char* remote;
  Scope scope;
  const char* refused;  // logged when the node type is refused
  // When set, the refused node type is logged after the words as "%s: %d". Only key 23 sets it.
  bool log_node_type = false;
};

// Refusal words shared by several rows, so related keys log the same line.
constexpr const char* kRoleWords = "Error: Get ha role on status role";
constexpr const char* kHostIpWords = "Error: Get ha role on status host IP";
constexpr const char* kHealthyWords = "Error: get no ha-role on healthy status";
constexpr const char* kStaticIpWords = "ERROR: Get is status ip on non-ha role";
constexpr const char* kBootErrorWords = "ERROR: Get boot errors status on ha role";

// Row i serves key id i, because lookup is by position. The index comments must match the
// DYO_STATUS_ ids, and inserting a row shifts every later key.
constexpr StatusKey kKeys[] = {
    /* 0 */ {"is_remote_alive_by_net", nullptr, Scope::kAny, nullptr},
    /* 1 */ {"is_net_status_changed", nullptr, Scope::kAny, nullptr},
    /* 2 */ {"current_comm_ip", nullptr, Scope::kAny, nullptr},
    /* 3 */ {"ha_runtime_status", nullptr, Scope::kHaOnly, "Error: Get ha role on ha runtime status"},
    /* 4 */ {"enc_link_status", nullptr, Scope::kHaOnly, "Error: Get ha role on status enc_list"},
    /* 5 */ {"local_role", "remote_role", Scope::kPerNode, kRoleWords},
    /* 6 */ {"local_host_ifname", "remote_host_ifname", Scope::kPerNode, kHostIpWords},
    /* 7 */ {"local_host_dyo_ifname", "remote_host_dyo_ifname", Scope::kPerNode, kHostIpWords},
    /* 8 */ {"local_host_IP", "remote_host_IP", Scope::kPerNode, kHostIpWords},
    /* 9 */ {"local_host_dyo_IP", "remote_host_dyo_IP", Scope::kPerNode, kHostIpWords},
    /* 10 */ {"local_host_if_status", "remote_host_if_status", Scope::kPerNode, kHostIpWords},
    /* 11 */ {"local_host_if_speed", "remote_host_if_speed", Scope::kPerNode, kHostIpWords},
    /* 12 */ {"is_remote_alive_by_expander_hb", nullptr, Scope::kAny, nullptr},
    /* 13 */ {"local_boot_stage", "remote_boot_stage", Scope::kPerNode, kRoleWords},
    /* 14 */
    {"monitor_service_status", nullptr, Scope::kNotRemote, "Error: Get ha role on status - service status"},
    /* 15 */ {"is_local_the_third_host", "is_remote_the_third_host", Scope::kPerNode, kRoleWords},
    /* 16 */ {"local_host_version", "remote_host_version", Scope::kPerNode, kHostIpWords},
    /* 17 */ {"failed_local_services", "failed_remote_services", Scope::kPerNode, kRoleWords},
    /* 18 */
    {"failed_local_interfaces", "failed_remote_interfaces", Scope::kPerNode,
     "Error: Get ha failed inerface role on ha.status"},
    /* 19 */
    {"failed_local_hardware", "failed_remote_hardware", Scope::kPerNode,
     "Error: Get ha failed hardware role on ha.status"},
    /* 20 */
    {"broadcast_get_remote_dyo_ip", nullptr, Scope::kRemoteOnly,
     "Error: get non remote-role on broadcast ip"},
    /* 21 */
    {"broadcast_get_remote_dyo_ip_list", nullptr, Scope::kRemoteOnly,
     "Error: get non remote-role on broadcast dyo ips"},
    /* 22 */ {"healthy_status", nullptr, Scope::kHaOnly, kHealthyWords},
    /* 23 */
    {"should_adjusting_system_raid", nullptr, Scope::kHaOnly,
     "Error: get error node type on adjusting system raid", true},
    /* 24 */
    {"failed_enc_hardware", nullptr, Scope::kHaOnly,
     "Error, get none-ha role for enc hardware failed information"},
    /* 25 */ {"local_if_has_static_ip", "remote_if_has_static_ip", Scope::kPerNode, kStaticIpWords},
    /* 26 */ {"monitored_if_no_static_ip", nullptr, Scope::kHaOnly, kStaticIpWords},
    /* 27 */ {"is_tormd_ready", nullptr, Scope::kAny, nullptr},
    /* 28 */ {"is_switchover_remote_reboot", nullptr, Scope::kAny, nullptr},
    /* 29 */ {"InstallStatus", nullptr, Scope::kAny, nullptr},
    /* 30 */ {"service_changed", nullptr, Scope::kAny, nullptr},
    /* 31 */ {"net_link_changed", nullptr, Scope::kAny, nullptr},
    /* 32 */ {"volume_status_changed", nullptr, Scope::kAny, nullptr},
    /* 33 */
    {"all_local_interfaces_failed", "all_remote_interfaces_failed", Scope::kPerNode,
     "ERROR: Get all failed status on ha role"},
    /* 34 */ {"local_boot_error", "remote_boot_error", Scope::kPerNode, kBootErrorWords},
    /* 35 */ {"enable_httpd_on_passive", nullptr, Scope::kAny, nullptr},
    /* 36 */ {"remote_boot_done_status", nullptr, Scope::kAny, nullptr},
    /* 37 */
    {"broadcast_get_remote_SN", nullptr, Scope::kRemoteOnly, "Error: get non remote-role on broadcast SN"},
    /* 38 */ {"is_remote_handler_ready", nullptr, Scope::kAny, nullptr},
    /* 39 */ {"is_local_handler_ready", nullptr, Scope::kAny, nullptr},
    /* 40 */ {"read_failed_healthy_status", nullptr, Scope::kHaOnly, kHealthyWords},
    /* 41 */ {"get_boot_lock_failed", nullptr, Scope::kAny, nullptr},
    /* 42 */ {"system_disk_list", nullptr, Scope::kAny, nullptr},
    /* 43 */ {"blocking_tasks_local", "blocking_tasks_remote", Scope::kPerNode, kBootErrorWords},
};
// Stops the build when the row count differs from the highest key id plus one. Only the count is
// checked, so the order of rows is kept by hand.
static_assert(sizeof kKeys / sizeof kKeys[0] == DYO_STATUS_BLOCKING_TASKS + 1);

// kPerNode refuses only HA. Any other value, even one that names no node type, is accepted and
// later gets the remote string.
bool Accepts(Scope scope, int nodeType) {
  switch (scope) {
    case Scope::kAny:
      return true;
    case Scope::kPerNode:
      return nodeType != DYO_NODE_HA;
    case Scope::kHaOnly:
      return nodeType == DYO_NODE_HA;
    case Scope::kRemoteOnly:
      return nodeType == DYO_NODE_REMOTE;
    case Scope::kNotRemote:
      return nodeType != DYO_NODE_REMOTE;
  }
  // Reached only for a Scope value outside the enumerators, which is then refused.
  return false;
}

}  // namespace

// Returns a pointer to a string literal in the static table, valid for the life of the program.
// Callers must not free it.
extern "C" const char* DYOGetStatusKey(int nodeType, int keyId) {
  // Bounds check before indexing kKeys. For example, -1 and 44 log "Error key (-1)" and "Error key
  // (44)" and return nullptr.
  if (keyId < 0 || keyId > DYO_STATUS_BLOCKING_TASKS) {
    DYO_ERR("Error key (%d)", keyId);
    return nullptr;
  }
  const StatusKey& key = kKeys[keyId];
  // A refusal logs the row's words and returns nullptr, so no string is handed out for a type the
  // scope rejects.
  if (!Accepts(key.scope, nodeType)) {
    if (key.log_node_type) {
      DYO_ERR("%s: %d", key.refused, nodeType);
    } else {
      DYO_ERR("%s", key.refused);
    }
    return nullptr;
  }
  // Only per-node keys choose a string: DYO_NODE_LOCAL gets the local one and every other accepted
  // type gets the remote one. All other scopes return their single string.
  if (key.scope == Scope::kPerNode && nodeType != DYO_NODE_LOCAL) return key.remote;
  return key.local;
}
