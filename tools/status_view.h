// The operator's view of the pair: this node's and the partner's role, boot
// stage, link address and serial, the runtime status, both heartbeat
// channels and the pair's healthy-status word, read from the status store,
// and its text and JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dyo::tools {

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
};

struct StatusView {
  bool manager_running = false;  // the run-time directory exists
  NodeStatus local, remote;
  std::optional<long> runtime_status;  // the byte: health | operation
  std::optional<bool> remote_alive_by_net;
  std::optional<bool> remote_alive_by_expander_hb;
  std::optional<std::string> current_comm_ip;
  std::optional<uint32_t> healthy_status;  // the pair's last evaluated word
};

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
//    "healthy_status": {"word": number, "class": string, "bits": [string]}}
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
