// Where a simulated chassis keeps its things, and what its two nodes are.
// A chassis is a directory: the shared hardware state (platform/chassis/),
// the node roots under "nodes/", the supervisor's pid file and control
// socket, and each node's power record.
#pragma once

#include <string>
#include <string_view>

namespace dyo::sim::chassis {

// The chassis directory when --dir is not given.
inline constexpr char kDefaultDir[] = "/var/tmp/dyo-chassis";

// One controller board of the chassis.
struct NodeSpec {
  const char* name;         // "A" or "B"
  int board;                // board location: 0 for A, 1 for B
  const char* serial;       // the board's serial number
  const char* link_ip;      // cluster link "mon.hb0", with kLinkPrefix
  const char* lan_ip;       // "eth0" host address, with kLanPrefix
  const char* lan_dyo_ip;   // "eth0:DYO", with kLinkPrefix
  const char* start_stage;  // the stage the node agent starts the manager in
};

inline constexpr char kLinkPrefix[] = "/16";
inline constexpr char kLanPrefix[] = "/24";
inline constexpr char kLinkIf[] = "mon.hb0";
inline constexpr char kLanIf[] = "eth0";
inline constexpr char kLanDyoLabel[] = "eth0:DYO";

// At power-on both nodes start in the check stage: the boot procedure
// settles which one becomes active (`up --stage NODE=STAGE` overrides).
inline constexpr NodeSpec kNodes[] = {
    {"A", 0, "SNA0000001", "169.254.1.1", "192.168.77.1", "169.254.2.1", "check_stage"},
    {"B", 1, "SNB0000002", "169.254.1.2", "192.168.77.2", "169.254.2.2", "check_stage"},
};

// The node named `name` ("A"/"a"/"0", "B"/"b"/"1"), or nullptr.
const NodeSpec* FindNode(std::string_view name);
const NodeSpec& Partner(const NodeSpec& node);

// Paths inside the chassis directory `dir`.
std::string NodeDir(const std::string& dir, const NodeSpec& node);
std::string NodeRoot(const std::string& dir, const NodeSpec& node);
// "power=on|off", the node's first process, its start time and settings.
std::string NodePowerFile(const std::string& dir, const NodeSpec& node);
// Present while NODE's power control ignores the system's own power-off and
// restart requests (a board whose power sequence hangs); the chassis' power
// commands still act.
std::string NodePowerIgnoredFile(const std::string& dir, const NodeSpec& node);
std::string BackplaneDir(const std::string& dir);
std::string SupervisorPidFile(const std::string& dir);
std::string SupervisorLog(const std::string& dir);
std::string ControlSocket(const std::string& dir);
// The chassis' own settings (time scale), kept across power cycles.
std::string SettingsFile(const std::string& dir);
// Present in a chassis started with up --fresh: the chassis installs no pair
// (no ha.conf, no key) on the nodes or on md0; the pair's own installation
// does.
std::string UninstalledMarker(const std::string& dir);
// The serial of the board in NODE's place: the one a replace-board gave, or
// the chassis' own for that place.
std::string BoardSerial(const std::string& dir, const NodeSpec& node);
std::string BoardSerialFile(const std::string& dir, const NodeSpec& node);
// Present while NODE's place holds a replaced board that no installation of
// the chassis' own ever touched (its partition 3 starts empty).
std::string NewBoardMarker(const std::string& dir, const NodeSpec& node);

// Inside a node root: the node agent's record of what it runs.
inline constexpr char kAgentStateFile[] = "/var/run/dyo-node-agent.state";
// The launcher's record of the manager daemon's version (key
// "ha_mgr_daemon_version"), written at boot with the version of the
// daemon the node carries.
inline constexpr char kDaemonVersionFile[] = "/tmp/.dyo_mgr_daemon_version";
inline constexpr char kDaemonVersion[] = "2001";
// A node given another daemon (`up --daemon-version NODE=V`) carries it as
// a regular file here, the program the partner's daemon file server sends,
// with its version in kCarriedVersionFile ("ha_mgr_daemon_version"); every
// boot of that node records that version instead of kDaemonVersion.
inline constexpr char kCarriedDaemonPath[] = "/usr/kivo/kivodyo/bin/kivo_dyo_daemon_static";
inline constexpr char kCarriedVersionFile[] = "/usr/kivo/etc/kivodyo/carried_daemon_version";
// The cluster's command-line tool in every root.
inline constexpr char kClusterToolPath[] = "/usr/kivo/kivodyo/bin/kivodyo";
// The program names the node root holds.
inline constexpr char kMgrDaemonPath[] = "/usr/kivo/kivodyo/bin/kivo_dyo_mgr_daemon";
// The system array's member monitor, run on the active node.
inline constexpr char kMd0MonitorPath[] = "/usr/kivo/kivodyo/bin/kivodyomonmd0";
inline constexpr char kCommDaemonPath[] = "/usr/kivo/kivodyo/bin/kivo_dyo_comm_to_remote_daemon";

}  // namespace dyo::sim::chassis
