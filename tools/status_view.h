// The operator's view of the pair: this node's and the partner's role, boot
// stage, link address and serial, the runtime status, both heartbeat
// channels and the pair's healthy-status word, read from the status store,
// and its text and JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dyo::tools {

// One sampled link of a node as the network monitor published it: entry 0 is
// the cluster link "mon.hb0", the others the configured interfaces in order
// (a bond by its own name).
struct LinkStatus {
  std::string name;
  std::optional<bool> up;           // nothing when the status text has no entry
  std::optional<long> speed;        // Mb/s; nothing when unknown or down (-1)
  std::vector<long> member_speeds;  // a bond's members, -1 unknown
};

// One array section of the hardware information.
struct ArrayStatus {
  std::string name;            // "md0", "md1", "md2"...
  std::optional<long> status;  // as the array library reports it
  std::optional<long> disk_count;
  std::optional<std::string> uuid;
  // Members per enclosure position (1-based, in the chain "MDEncList"),
  // slots 1-based; positions without members are left out.
  struct Position {
    int position = 0;
    std::optional<std::string> enclosure;  // its identity in the chain
    std::vector<int> slots;
  };
  std::vector<Position> members;
};

// The storage spaces' summary of the hardware information.
struct SpaceStatus {
  std::optional<std::vector<std::string>> arrays;  // UUIDs; nothing before the first scan
  std::optional<long> crashed, degraded, crashed_fcache, degraded_fcache;
};

// One node's part of the view. Nothing where the store holds no usable value
// (absent, unreadable, too long or not a number).
struct NodeStatus {
  std::optional<long> role;  // DYO_ROLE_* as stored
  // DYO_BOOT_STAGE_* as stored; the partner's, when its key is not stored,
  // is "done" once the partner's boot-done notice was received (and the
  // partner not lost since).
  std::optional<long> boot_stage;
  std::optional<std::string> dyo_ip;
  std::optional<std::string> serial;
  std::vector<LinkStatus> links;  // empty when the node published none
  std::optional<std::string> failed_hardware;
};

struct StatusView {
  bool manager_running = false;  // the run-time directory exists
  NodeStatus local, remote;
  std::optional<long> runtime_status;  // the byte: health | operation
  std::optional<bool> remote_alive_by_net;
  std::optional<bool> remote_alive_by_expander_hb;
  std::optional<std::string> current_comm_ip;
  std::optional<uint32_t> healthy_status;  // the pair's last evaluated word
  std::optional<std::string> failed_enc_hardware;
  std::vector<ArrayStatus> arrays;  // system arrays first, then data arrays
  SpaceStatus spaces;
};

// The links a node published: names (DYO_STATUS_HOST_IFNAME, without the
// cluster link), link status text and speed text (DYO_STATUS_HOST_IF_STATUS,
// DYO_STATUS_HOST_IF_SPEED). Entries beyond the texts stay unknown; nothing
// at all when none of the three is stored.
std::vector<LinkStatus> ParseLinks(const std::optional<std::string>& names,
                                   const std::optional<std::string>& status,
                                   const std::optional<std::string>& speed);

// The array sections and the space summary of the hardware information file.
void ReadInventory(StatusView* view);

// The name of an array status ("normal", "degraded", "crashed"), or nullptr
// for a value that is none of them.
const char* ArrayStatusName(long status);

// Reads the view from this node's stores (through DYO_ROOT). Never fails: a
// value that cannot be read stays empty.
StatusView ReadStatusView();

// Aligned text for the operator; empty values show as "unknown".
std::string FormatStatusText(const StatusView& view);
// One JSON object on one line (with a trailing newline) with fixed field
// names; empty values are null:
//   {"manager_running": bool,
//    "local":  {"role", "boot_stage", "dyo_ip", "serial"},
//    "remote": {"role", "boot_stage", "dyo_ip", "serial"},
//    "runtime_status": {"health", "operation"},
//    "remote_alive_by_net": bool, "remote_alive_by_expander_hb": bool,
//    "current_comm_ip": string,
//    "healthy_status": {"word": number, "class": string, "bits": [string]},
//    "failed_enc_hardware": string,
//    "arrays": [{"name", "status", "disk_count", "uuid",
//                "members": [{"position", "enclosure", "slots": [number]}]}],
//    "spaces": {"arrays": [string], "crashed", "degraded", "crashed_fcache",
//               "degraded_fcache"}}
// and in each node object "links": [{"name", "link": "up"/"down",
// "speed": number, "member_speeds": [number]}] and "failed_hardware".
// Roles, stages, health and operation are the names of core/status_names.h; a
// stored number that is none of them is null as well. The healthy word's
// class is a health name (core/healthy_bits.h: ClassOf) and its bits are
// the bits' names, lowest first, with a bit that has no name as "0x%08x".
// The text form shows the same as rows "Healthy status:" (class and word)
// and "Healthy bits:".
std::string FormatStatusJson(const StatusView& view);

// A stored or received text as shown: anything but printable ASCII becomes
// '?', so a damaged store cannot move the terminal's cursor or break the
// JSON's UTF-8.
std::string Printable(const std::string& text);

}  // namespace dyo::tools
