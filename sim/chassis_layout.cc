/*
 * Resolves node names to the two fixed kNodes entries and derives every chassis path by appending
 * to the chassis directory. Per-node paths all build on NodeDir, which is dir/nodes/NAME. Nothing
 * here creates files; BoardSerial is the only function that reads one.
 */
#include "sim/chassis_layout.h"

#include <fstream>

namespace dyo::sim::chassis {

// Both letter cases and the board digit name a node. Anything else, the empty string included,
// gives nullptr.
const NodeSpec* FindNode(std::string_view name) {
  if (name == "A" || name == "a" || name == "0") return &kNodes[0];
  if (name == "B" || name == "b" || name == "1") return &kNodes[1];
  return nullptr;
}

// Board 0 maps to kNodes[1], and any other board value maps to kNodes[0].
const NodeSpec& Partner(const NodeSpec& node) { return kNodes[node.board == 0 ? 1 : 0]; }

// For example, dir "/var/tmp/dyo-chassis" and node A give "/var/tmp/dyo-chassis/nodes/A", and
// NodeRoot gives ".../nodes/A/root".
std::string NodeDir(const std::string& dir, const NodeSpec& node) { return dir + "/nodes/" + node.name; }
std::string NodeRoot(const std::string& dir, const NodeSpec& node) { return NodeDir(dir, node) + "/root"; }
std::string UninstalledMarker(const std::string& dir) { return dir + "/uninstalled"; }
std::string NewBoardMarker(const std::string& dir, const NodeSpec& node) {
  return NodeDir(dir, node) + "/new_board";
}
std::string BoardSerialFile(const std::string& dir, const NodeSpec& node) {
  return NodeDir(dir, node) + "/board_serial";
}
// Only the first line of the file counts. A missing or unreadable file, or an empty first line,
// falls back to the place's built-in serial, such as "SNA0000001" for A.
std::string BoardSerial(const std::string& dir, const NodeSpec& node) {
  std::ifstream in(BoardSerialFile(dir, node));
  std::string serial;
  if (in && std::getline(in, serial) && !serial.empty()) return serial;
  return node.serial;
}
std::string NodePowerIgnoredFile(const std::string& dir, const NodeSpec& node) {
  return NodeDir(dir, node) + "/power_ignored";
}
std::string NodePowerFile(const std::string& dir, const NodeSpec& node) {
  return NodeDir(dir, node) + "/power";
}
// The backplane directory sits beside the node directories under nodes/.
std::string BackplaneDir(const std::string& dir) { return dir + "/nodes/backplane"; }
std::string SupervisorPidFile(const std::string& dir) { return dir + "/supervisor.pid"; }
std::string SupervisorLog(const std::string& dir) { return dir + "/supervisor.log"; }
std::string ControlSocket(const std::string& dir) { return dir + "/control.sock"; }
std::string SettingsFile(const std::string& dir) { return dir + "/chassis.conf"; }

}  // namespace dyo::sim::chassis
