// What `chassis status` reports of a chassis: the supervisor, the cluster
// link, and per node its power, the manager the agent runs, and what the
// node's status store says (role, boot stage, runtime status and every other
// key it holds).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/process_record.h"

namespace dyo::sim::chassis {

struct NodeStatus {
  std::string name, serial;
  int board = 0;
  bool powered = false;
  std::string boot;                     // names the power-on the node runs in; every power cycle changes it
  std::string manager = "not started";  // as the node agent saw it last
  std::string stage;                    // the stage the manager was started in
  int manager_starts = 0;
  bool sas_connected = false;
  bool heartbeat_cut = false;  // its expander heartbeat no longer reaches the partner
  std::string root = "flash";  // what the manager runs on: "flash" (the node root) or "md0"
  // The version of the system its boot flash carries, read from the flash
  // whether or not the node is on: "-" before its first power-on, "damaged"
  // when the images do not match their checksum file.
  std::string flash = "-";
  std::vector<std::string> disks_held;  // disks whose reservation this board holds
  std::vector<std::string> arrays;      // arrays this board runs
  // Per array this board runs, its state ("normal(4/4)", "degraded(3/4)",
  // "crashed(0/4)"); per space on them, its state ("normal", "degraded",
  // "crashed", "crashed-lost-path").
  std::map<std::string, std::string> array_states, space_states;
  std::vector<std::string> failed_hardware;      // "fan", "power" as this board reads them
  std::string role, boot_stage, runtime_status;  // words, from the status store
  std::map<std::string, std::string> keys;       // every status key present
  // The board's hardware monitor daemon: "running", "stopped" ("off" while
  // the node is off; "damaged" for an unreadable state), the buzzer
  // ("sounding", "silent"), the fan mode ("cool", "quiet", "low-power") and
  // the buzzer-setting changes it was told of, with the setting it read last.
  std::string hwmon = "off", buzzer = "-", fan_mode = "-";
  int buzzer_setting_changes = 0;
  std::string buzzer_setting_seen;
  bool running() const { return powered && manager == "running"; }
};

struct DiskStatus {
  std::string name;
  bool present = true;
  std::string holder = "-";  // "A", "B" or "-"
  int enclosure = 0;         // its enclosure's number in the chassis list
  int slot = 0;
};

struct ChassisStatus {
  std::string dir;
  bool up = false;
  int supervisor_pid = -1;
  bool network_cut = false;
  bool lan_cut = false;
  std::vector<NodeStatus> nodes;
  std::vector<DiskStatus> disks;
};

ChassisStatus ReadStatus(const std::string& dir);
std::string FormatText(const ChassisStatus& status);
std::string FormatJson(const ChassisStatus& status);
// One field of a node as the JSON form names it ("running" reads "true" or
// "false"; "array:NAME" and "space:NAME" the state of one, "-" where the
// node does not run it; "failed_hardware" comma-separated), or one of its
// status keys; "" when absent.
std::string NodeField(const NodeStatus& node, const std::string& field);
// The node holding `disk`'s reservation ("A", "B", "-"); "" for no such disk.
std::string DiskHolder(const ChassisStatus& status, const std::string& disk);

// The supervisor of `dir` while it runs; -1 otherwise.
int SupervisorPid(const std::string& dir);
// Its record (pid and start time), when it runs.
std::optional<ProcessRecord> Supervisor(const std::string& dir);

}  // namespace dyo::sim::chassis
