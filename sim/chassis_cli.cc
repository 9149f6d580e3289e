/*
 * Parses the chassis command line and runs each command. up forks a supervisor and waits for its
 * readiness line. down and the link, port, NIC and power commands go to the running supervisor
 * over its control socket. exec and kill-manager enter a node through the first process its power
 * record names. The enclosure, disk, part, data and fault commands change the chassis directory
 * directly; the disk and data commands then resync the powered nodes' device entries. ChassisMain
 * dispatches by name, returning 2 with the usage text for bad syntax or unknown commands, and 1
 * through Fail for a refused request.
 */
#include "sim/chassis_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "sim/chassis_boot_flash.h"
#include "sim/chassis_boot_log.h"
#include "sim/chassis_control.h"
#include "sim/chassis_data_volume.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_hwmon.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_node_files.h"
#include "sim/chassis_shadow.h"
#include "sim/chassis_spool.h"
#include "sim/chassis_status.h"
#include "sim/chassis_storage.h"
#include "sim/chassis_supervisor.h"
#include "sim/host.h"
#include "sim/process_record.h"
#include "sim/record_file.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Printed to stderr by ChassisMain on a parse failure, on -h or --help, and for an unknown
// command.
constexpr char kUsage[] = R"(usage: chassis [--dir DIR] COMMAND [ARGS]

A simulated dual-controller chassis: two nodes, A (board 0) and B (board 1),
each in its own namespaces with its own root, joined by the cluster link
"mon.hb0" and the LAN "eth0", sharing the enclosures of the chassis directory.
Needs root.

  --dir DIR              the chassis directory (default /var/tmp/dyo-chassis);
                         accepted before or after the command
commands:
  up [--time-scale X]    create the chassis if new, start both nodes and
                         return (X: DYO_TIME_SCALE of the node programs, 1)
     [--daemon-version NODE=V]  NODE carries its own copy of the daemon
                         as version V (digits), kept across power cycles;
                         the other node gets it at the version check
     [--flash-version NODE=BUILD]  NODE's boot flash is rewritten to carry
                         system build BUILD (digits, above 0; an older one
                         than the chassis' 7342), kept across power cycles
                         until an update or a recovery rewrites it
     [--stage NODE=STAGE]  NODE's manager starts in STAGE (check_stage,
                         active_stage or junior_stage) at every power-on
                         while the chassis is up; default check_stage, where
                         the boot procedure settles the roles
     [--fresh]           a new chassis whose pair was never installed: no
                         configuration and no key on the boards or on md0;
                         each board's manager waits for its key until
                         "kivodyo install" runs on one of them
     [--data-volume]     give a new chassis (or one without md2) the data
                         volume: a second enclosure with four disks, the data
                         array md2 over their p3 partitions (it may lose one
                         member) and the volume "volume1" on it
  down                   stop every process of the chassis (the directory stays)
  status [--json]        per node: power, its boot flash's version, manager,
                         role, boot stage, runtime status and the node's
                         status keys
  status NODE FIELD      one value: power, boot (names the power-on NODE
                         runs in: a power cycle changes it), running, manager, stage, role,
                         boot_stage, runtime_status, sas_path, root (flash
                         or md0), flash (the version its boot flash carries,
                         "-" before its first power-on, "damaged"), disks_held (the disks whose reservation
                         NODE holds, comma-separated), holder:DISK (A, B or
                         -), assembled:ARRAY (yes/no), or a status key
  disks                  the shared disks (present or pulled, reservation
                         holder, registered boards, enclosure and slot),
                         arrays (uuid, who runs it, member partition, disks,
                         members it may lose, its state on A and on B:
                         normal, degraded or crashed with members running /
                         members, "-" where it does not run) and spaces (type,
                         arrays, state on A and B: normal, degraded, crashed,
                         crashed-lost-path when that board lost its path to
                         healthy disks, "-")
  exec NODE -- CMD...    run CMD inside NODE (its namespaces and settings;
                         while NODE runs on md0, with md0's view as its root,
                         the files its manager sees)
  logs NODE              the log lines of NODE ("supervisor": the chassis' own)
  power-off NODE         cut NODE's power (every process of it ends)
  power-on NODE          boot NODE again
  kill-manager NODE      crash NODE's manager (SIGKILL to its recorded pid)
  replace-board NODE SERIAL [BUILD]  put a new controller board with serial
                         SERIAL in NODE's place (NODE powered off): an empty
                         root and partition 3 (no configuration, no key, no
                         array identities) and a boot flash of system build
                         BUILD (default 41, older than the chassis'); power
                         it on with power-on NODE
  block-boot-log NODE    the log area on NODE's boot flash partition 3
  heal-boot-log NODE     cannot be written (its passive script's
                         write_log_to_kivoboot3 fails), or can again
  block-spool NODE       NODE's notification spool cannot be written (in
  heal-spool NODE        the root its manager runs on), or can again
  block-shadow NODE      NODE's /etc/shadow can be neither read nor
  heal-shadow NODE       rewritten (in the root its manager runs on), or
                         can again
  hwmon-stop NODE        NODE's hardware monitor daemon stops (every call
  hwmon-start NODE       to it fails until it is started again)
  beep NODE              NODE's buzzer sounds, as after a hardware fault
  ignore-power NODE      NODE's power control ignores the system's own
  obey-power NODE        power-off and restart requests (its power sequence
                         hangs), or acts on them again; power-off and
                         power-on above still act
  cut-link WHAT [NODE]   cut or heal WHAT: network (the cluster link
  heal-link WHAT [NODE]  mon.hb0), lan (eth0 between the nodes, with its
                         eth0:DYO alias), expander (NODE's SAS path to the
                         enclosures, NODE default B), both (network and
                         expander) or heartbeat (only the expander heartbeat:
                         NODE's no longer reaches its partner, both ways
                         without NODE; every disk stays visible)
  add-port NODE          NODE gains a data port (eth1, eth2 ... up to eth8,
  remove-port NODE       each with a hardware address of its own) or loses
                         its last added one; kept across power cycles
  nic-down NODE IF       take NODE's own interface IF (mon.hb0 or eth0)
  nic-up NODE IF         down or up in NODE's namespace (the partner's
                         side stays up); a power cycle brings it up again
  enclosures             the enclosures: number, id, place in each node's
                         chain (or "unplugged"), EEPROM text; below, the
                         disks in its slots, temperature, fans and power
                         supplies (ok, failed, failed(A) or failed(B))
  add-enclosure          one more enclosure, at the end of both chains
  unplug-enclosure ENC NODE   NODE's board no longer reaches ENC (the
  plug-enclosure ENC NODE     partner still does); plug connects it again
  swap-enclosures ENC ENC NODE  the two change places in NODE's chain
                         (NODE cabled the other way round)
  pull-disk DISK         DISK leaves the enclosure (neither node sees it)
  push-disk DISK         DISK returns (its devices come and go in the
                         nodes' /dev at once)
  fail-fan ENC N [NODE]  fan N (from 1) of ENC fails as NODE's board reads
  heal-fan ENC N [NODE]  it (both boards without NODE), or is mended
  fail-power ENC N [NODE]   the same for power supply N
  heal-power ENC N [NODE]
  set-temperature ENC C  ENC's temperature, degrees Celsius
  add-data-volume        the data volume of up --data-volume
  add-disk ENC           one more disk in ENC's first free slot
  create-array mdN TOLERANCE DISK...   a data array (N from 2) over the p3
                         partitions of the DISKs, losing at most TOLERANCE
  create-space NAME volume|cache ARRAY...   a storage space on data arrays
NODE is A or B. ENC is an enclosure's number or its id (hex). The enclosure
commands change the chassis directory and work whether or not it is up.
)";

// Filled by Parse in a single pass. The per-node options keep their "NODE=VALUE" text unparsed; Up
// splits and checks them.
struct Args {
  std::string dir = kDefaultDir;
  std::string command;
  std::vector<std::string> rest;     // the command's own arguments
  std::vector<std::string> program;  // after "--" (exec)
  bool json = false;
  bool data_volume = false;
  bool fresh = false;
  // Kept as text: Up only checks that it parses as a number in (0, 100] and passes the text itself
  // to the supervisor options.
  std::string time_scale = "1";
  std::vector<std::string> daemon_versions;  // "NODE=V" of --daemon-version
  std::vector<std::string> stages;           // "NODE=STAGE" of --stage
  std::vector<std::string> flash_versions;   // "NODE=BUILD" of --flash-version
};

// The first argument that is not an option becomes the command and later ones its arguments, so
// options may come before or after it. For example, "status --json A role" gives command status,
// json true and rest {A, role}.
std::optional<Args> Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      // Everything after "--" goes to program unexamined, even words that look like options.
      for (++i; i < argc; ++i) a.program.push_back(argv[i]);
      break;
    }
    if (arg == "--daemon-version" || arg == "--stage" || arg == "--flash-version") {
      // A value option at the end with no value makes the whole line invalid, just as -h does.
      if (i + 1 >= argc) return std::nullopt;
      (arg == "--stage"           ? a.stages
       : arg == "--flash-version" ? a.flash_versions
                                  : a.daemon_versions)
          .push_back(argv[++i]);
    } else if (arg == "--dir" || arg == "--time-scale") {
      if (i + 1 >= argc) return std::nullopt;
      (arg == "--dir" ? a.dir : a.time_scale) = argv[++i];
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "--data-volume") {
      a.data_volume = true;
    } else if (arg == "--fresh") {
      a.fresh = true;
    } else if (arg == "-h" || arg == "--help") {
      return std::nullopt;
    } else if (a.command.empty()) {
      a.command = arg;
    } else {
      a.rest.push_back(arg);
    }
  }
  // An empty --dir is refused; otherwise the directory is made absolute and normalized, so every
  // path built from it is absolute.
  if (a.command.empty() || a.dir.empty()) return std::nullopt;
  a.dir = fs::absolute(a.dir).lexically_normal().string();
  while (a.dir.size() > 1 && a.dir.back() == '/') a.dir.pop_back();
  return a;
}

std::string SelfDir() {
  std::error_code ec;
  // On error read_symlink yields an empty path, so this returns "" and the program paths built on
  // it become relative.
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// The directories of the system's programs and tools in this build.
std::string ToolsPath() {
  const fs::path sim = SelfDir();
  std::string path = sim.string() + ":" + DYO_DAEMON_DIR;
  // The tools directory beside the simulator's own directory is added only when it exists.
  if (fs::is_directory(sim.parent_path() / "tools")) path += ":" + (sim.parent_path() / "tools").string();
  return path;
}

// The stand-in of mdadm/mount/umount of this build.
std::string StorageTool() { return DYO_STORAGE_TOOL; }

// The cluster's command-line tool of this build, when it was built.
std::string ClusterTool() {
  const fs::path tool = fs::path(SelfDir()).parent_path() / "tools" / "kivodyo";
  // An empty result means no tool was found; it is passed into the supervisor options as it is.
  return access(tool.c_str(), X_OK) == 0 ? tool.string() : "";
}

// md0's member monitor of this build.
std::string Md0Monitor() { return (fs::path(SelfDir()).parent_path() / "monmd0" / "kivodyomonmd0").string(); }

// Every refusal prints one line to stderr and yields exit status 1, which callers return directly.
int Fail(const std::string& text) {
  std::cerr << "chassis: " << text << "\n";
  return 1;
}

// Returns null when there are no arguments or the first names no node; callers still check the
// argument count themselves.
const NodeSpec* NodeArg(const Args& a) { return a.rest.empty() ? nullptr : FindNode(a.rest[0]); }

// A line from `fd` within `limit`.
std::string ReadReady(int fd, std::chrono::seconds limit) {
  // Reads one byte at a time so nothing past the newline is consumed. Each poll waits at most 200
  // ms so the deadline is rechecked. End of file, a read error or the newline ends the line, and
  // reaching the deadline returns whatever partial text was read.
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// Refuses options that need a stopped or new chassis and checks the programs and options. It then
// writes the requested daemons and flashes into the node roots, forks the supervisor, and waits up
// to 180 s for "ok" on a pipe.
int Up(const Args& a) {
  if (geteuid() != 0) return Fail("up needs root (namespaces)");
  // A running supervisor makes up a no-op returning 0, but only when no option asks for a change
  // that needs the chassis down or new.
  if (SupervisorPid(a.dir) > 0) {
    if (!a.daemon_versions.empty()) return Fail("--daemon-version needs a chassis that is down");
    if (!a.stages.empty()) return Fail("--stage needs a chassis that is down");
    if (!a.flash_versions.empty()) return Fail("--flash-version needs a chassis that is down");
    if (a.fresh) return Fail("--fresh needs a new chassis");
    if (a.data_volume)
      return Fail("--data-volume needs a chassis that is down (add-data-volume works on one that is up)");
    std::cout << "chassis " << a.dir << " is already up\n";
    return 0;
  }
  const std::string agent = SelfDir() + "/dyo_node_agent";
  const std::string daemon = std::string(DYO_DAEMON_DIR) + "/kivo_dyo_daemon";
  // All four programs must be executable before anything in the chassis directory is touched.
  for (const std::string& p : {agent, daemon, StorageTool(), Md0Monitor()})
    if (access(p.c_str(), X_OK) != 0) return Fail("missing program " + p + " (build it first)");
  char* end = nullptr;
  const double scale = std::strtod(a.time_scale.c_str(), &end);
  // For example, "0.25" passes, while "", "2x", "0", "-1", "nan" and "150" fail: the whole text
  // must parse and the value must lie in (0, 100].
  if (end == a.time_scale.c_str() || *end != '\0' || !(scale > 0) || scale > 100)
    return Fail("--time-scale wants a number above 0");
  // Every flash request is checked before any flash is rewritten.
  std::vector<std::pair<const NodeSpec*, SystemBuild>> flashes;
  for (const std::string& given : a.flash_versions) {
    const size_t eq = given.find('=');
    const NodeSpec* node = eq == std::string::npos ? nullptr : FindNode(given.substr(0, eq));
    // For example, "B=40" gives node B and build {40, 1}, the small-fix number coming from
    // kChassisBuild; "B", "C=40" and "B=0" fail.
    const auto build = eq == std::string::npos ? std::nullopt : ParseFlashBuild(given.substr(eq + 1));
    if (node == nullptr || !build)
      return Fail("--flash-version wants NODE=BUILD (digits, above 0), not " + given);
    flashes.emplace_back(node, *build);
  }
  std::error_code ec;
  // --fresh is refused once the nodes directory exists, so this writes the uninstalled marker only
  // into a chassis being created.
  if (a.fresh && fs::exists(a.dir + "/nodes", ec)) return Fail("--fresh needs a new chassis, not " + a.dir);
  fs::create_directories(a.dir + "/nodes", ec);
  if (ec) return Fail("cannot make " + a.dir + ": " + ec.message());
  chmod(a.dir.c_str(), 0755);
  if (a.fresh && !std::ofstream(UninstalledMarker(a.dir)))
    return Fail("cannot mark " + a.dir + " uninstalled");
  // Each entry is checked as it is applied. Only the node name is checked here; the version text
  // goes to GiveNodeDaemon as given.
  for (const std::string& given : a.daemon_versions) {
    const size_t eq = given.find('=');
    const NodeSpec* node = eq == std::string::npos ? nullptr : FindNode(given.substr(0, eq));
    if (node == nullptr) return Fail("--daemon-version wants NODE=VERSION, not " + given);
    std::string error;
    if (!GiveNodeDaemon(NodeRoot(a.dir, *node), daemon, given.substr(eq + 1), &error)) return Fail(error);
  }
  // Flashes are written before the hardware and supervisor start. PowerOnFlash rewrites only a
  // missing partition, so the first power-on reads the requested build.
  for (const auto& [node, build] : flashes) {
    std::string error;
    if (!WriteBootFlash(NodeRoot(a.dir, *node), build, &error)) return Fail(error);
  }

  if (a.data_volume) {
    std::string error;
    // The && chain stops at the first failure, whose message is left in error.
    if (!CreateHardware(a.dir, &error) || !CreateStorage(a.dir, &error) || !AddDataVolume(a.dir, &error))
      return Fail(error);
  }

  SupervisorOptions options{a.dir,         daemon,        agent, ToolsPath(), a.time_scale,
                            StorageTool(), ClusterTool(), {},    Md0Monitor()};
  // Stages are filled in after the options are built; a later entry for the same node replaces an
  // earlier one.
  for (const std::string& given : a.stages) {
    const size_t eq = given.find('=');
    const NodeSpec* node = eq == std::string::npos ? nullptr : FindNode(given.substr(0, eq));
    const std::string stage = eq == std::string::npos ? "" : given.substr(eq + 1);
    if (node == nullptr || (stage != "check_stage" && stage != "active_stage" && stage != "junior_stage"))
      return Fail("--stage wants NODE=check_stage|active_stage|junior_stage, not " + given);
    options.stages[node->board] = stage;
  }

  int ready[2];
  // The pipe carries the supervisor's readiness line back to this process; O_CLOEXEC keeps both
  // ends out of programs the supervisor starts.
  if (pipe2(ready, O_CLOEXEC) != 0) return Fail("pipe failed");
  // Flushed before fork so buffered output is not written twice, once by each process.
  std::cout.flush();
  const pid_t pid = fork();
  if (pid < 0) return Fail("fork failed");
  if (pid == 0) {
    // The supervisor: its own session, its output in the chassis' log,
    // nothing of the caller's descriptors (a test runner's pipes) kept.
    close(ready[0]);
    setsid();
    const int log = open(SupervisorLog(a.dir).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Descriptor 0 becomes /dev/null, descriptors 1 and 2 the supervisor log, and 3 the pipe's
    // write end (dup2 clears close-on-exec on the copy). close_range then closes everything above,
    // so RunSupervisor answers on 3.
    if (log < 0 || null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0 ||
        dup2(ready[1], 3) < 0)
      _exit(1);
    close_range(4, ~0U, 0);
    if (chdir("/") != 0) _exit(1);
    // Ignoring SIGPIPE makes writes to a closed pipe or socket fail with EPIPE instead of ending
    // the supervisor.
    signal(SIGPIPE, SIG_IGN);
    // _exit rather than exit, so the child neither runs atexit handlers nor flushes the stdio
    // buffers it inherited.
    _exit(RunSupervisor(options, 3));
  }
  // Once the parent closes its write end, a supervisor that dies before answering gives end of
  // file, and ReadReady returns at once.
  close(ready[1]);
  const std::string reply = ReadReady(ready[0], 180s);
  close(ready[0]);
  // Anything but exactly "ok" fails. The message is the supervisor's line, or "no answer" when
  // nothing arrived within 180 s.
  if (reply != "ok") return Fail("chassis not started: " + (reply.empty() ? "no answer" : reply));
  std::cout << "chassis " << a.dir << " is up (supervisor pid " << pid << ", nodes A and B)\n";
  return 0;
}

// Asks the supervisor to go down over the control socket, sending SIGTERM when the socket fails.
// It then polls every 20 ms for up to 60 s until the supervisor has ended.
int Down(const Args& a) {
  const auto supervisor = Supervisor(a.dir);
  if (!supervisor) {
    std::cout << "chassis " << a.dir << " is not up\n";
    return 0;
  }
  std::string reply, error;
  if (!SendControl(ControlSocket(a.dir), "down", &reply, &error)) {
    std::cerr << "chassis: " << error << "; ending supervisor pid " << supervisor->pid << "\n";
    kill(supervisor->pid, SIGTERM);
  }
  // Done when the supervisor itself has ended (it ends the nodes first).
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (StillRunning(*supervisor) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  if (StillRunning(*supervisor)) return Fail("the supervisor did not end");
  std::cout << "chassis " << a.dir << " is down\n";
  return 0;
}

int Control(const Args& a, const std::string& request) {
  if (SupervisorPid(a.dir) <= 0) return Fail("chassis " + a.dir + " is not up");
  std::string reply, error;
  if (!SendControl(ControlSocket(a.dir), request, &reply, &error)) return Fail(error);
  // Any reply not starting with "ok" is a refusal, and the text after its first space becomes the
  // message: "error no such node" gives "no such node". With no space, npos + 1 wraps to 0 and the
  // whole reply is shown.
  if (reply.rfind("ok", 0) != 0) return Fail(reply.substr(reply.find(' ') + 1));
  std::cout << request << ": done\n";
  return 0;
}

// The node's host, reached through the first process the supervisor
// recorded (checked against its start time), with the node's settings.
std::unique_ptr<Host> AttachNode(const Args& a, const NodeSpec& node, std::string* error) {
  // The power record's init_pid and init_start name the node's first process; a missing record
  // gives pid -1, so the checks below refuse it.
  const auto power = ReadRecord(NodePowerFile(a.dir, node));
  const ProcessRecord init{
      power ? static_cast<pid_t>(std::atol(Field(*power, "init_pid", "-1").c_str())) : -1,
      power ? std::strtoull(Field(*power, "init_start", "0").c_str(), nullptr, 10) : 0};
  // A pid of 0 or 1 is refused, as is a record that does not say power on or a supervisor that is
  // not running.
  if (SupervisorPid(a.dir) <= 0 || !power || Field(*power, "power") != "on" || init.pid <= 1 ||
      !StillRunning(init)) {
    *error = std::string("node ") + node.name + " is not running";
    return nullptr;
  }
  auto host = Host::Attach(node.name, NodeRoot(a.dir, node), init.pid, error);
  if (!host) return nullptr;
  // Each power record key "env.NAME" becomes the variable NAME in the host, so "env.PATH" sets
  // PATH; rfind(..., 0) is a prefix test.
  for (const auto& [k, v] : *power)
    if (k.rfind("env.", 0) == 0) host->SetEnv(k.substr(4), v);
  return host;
}

// `name` on `path` (a PATH value), or `name` itself when it holds a "/".
std::string Which(const std::string& name, const std::string& path) {
  // A name with a "/" is resolved against this process's working directory and is not checked for
  // existence.
  if (name.find('/') != std::string::npos) return fs::absolute(name).string();
  std::stringstream dirs(path);
  // Directories are searched in order and the first executable wins; empty entries are skipped
  // rather than meaning the current directory.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

int Exec(const Args& a) {
  const NodeSpec* node = NodeArg(a);
  // Exactly one word, the node, must come before "--", and at least one program word after it.
  if (node == nullptr || a.rest.size() != 1 || a.program.empty()) return Fail("usage: exec NODE -- CMD...");
  std::string error;
  auto host = AttachNode(a, *node, &error);
  if (!host) return Fail(error);
  // A node that runs on md0 has md0's view as its root, mounted in the
  // node agent's mount namespace: what is run there sees the files its
  // manager sees, as an operator's shell on the appliance does.
  if (const auto agent = ReadRecord(NodeRoot(a.dir, *node) + kAgentStateFile);
      agent && Field(*agent, "root") == "md0") {
    // md0's view is used only when the agent pid is above 1; otherwise the node's own root stays.
    const pid_t agent_pid = static_cast<pid_t>(std::atol(Field(*agent, "agent_pid", "-1").c_str()));
    if (agent_pid > 1) host->UseViewOf(agent_pid, dyo::chassis::Chassis(a.dir).ArrayRoot("md0"));
  }
  const auto power = ReadRecord(NodePowerFile(a.dir, *node));
  std::vector<std::string> argv = a.program;
  // argv[0] becomes a full path found on the node's recorded PATH. With no power record the PATH
  // is empty, so only names holding a "/" are found.
  argv[0] = Which(argv[0], power ? Field(*power, "env.PATH") : "");
  if (argv[0].empty()) return Fail("no program " + a.program[0] + " on the node's PATH");
  const int rc = host->RunWithTerminal(argv);
  // A negative result from RunWithTerminal becomes 126, the shell's status for a command that
  // could not be run.
  return rc < 0 ? 126 : rc;
}

int Logs(const Args& a) {
  if (a.rest.size() != 1) return Fail("usage: logs NODE|supervisor");
  std::string path;
  // The word supervisor is tested before node names; a node's log is dyo.log at its root.
  if (a.rest[0] == "supervisor") {
    path = SupervisorLog(a.dir);
  } else if (const NodeSpec* node = NodeArg(a)) {
    path = NodeRoot(a.dir, *node) + "/dyo.log";
  } else {
    return Fail("no node " + a.rest[0]);
  }
  std::ifstream in(path);
  if (!in) return Fail("no log at " + path);
  std::cout << in.rdbuf();
  return 0;
}

int KillManager(const Args& a) {
  const NodeSpec* node = NodeArg(a);
  if (node == nullptr || a.rest.size() != 1) return Fail("usage: kill-manager NODE");
  std::string error;
  auto host = AttachNode(a, *node, &error);
  if (!host) return Fail(error);
  std::string output;
  // The kill is carried out by the node agent run inside the node; its output is passed through
  // and any nonzero status becomes 1.
  const int rc = host->Run({SelfDir() + "/dyo_node_agent", "kill-manager"}, &output);
  std::cout << output;
  return rc == 0 ? 0 : 1;
}

// The enclosure commands: faults of the shared hardware, applied to the
// chassis directory under its lock.
int EnclosureCommand(const Args& a) {
  const std::string& cmd = a.command;
  std::string error;
  if (cmd == "enclosures") {
    const auto lines = Enclosures(a.dir);
    // An empty enclosure list is taken to mean the hardware was never created; this works whether
    // or not the chassis is up.
    if (lines.empty()) return Fail("no enclosures in " + a.dir + " (chassis never up?)");
    for (const auto& line : lines) std::cout << line << "\n";
    return 0;
  }
  if (cmd == "add-enclosure") {
    int number = 0;
    if (!a.rest.empty()) return Fail("usage: add-enclosure");
    if (Enclosures(a.dir).empty()) return Fail("no chassis hardware in " + a.dir + " (chassis never up?)");
    if (!AddEnclosure(a.dir, &number, &error)) return Fail(error);
    std::cout << "enclosure " << number << " added\n";
    return 0;
  }
  // swap-enclosures takes ENC ENC NODE, and unplug-enclosure and plug-enclosure take ENC NODE; the
  // node is always the last argument, so "swap-enclosures 1 2 B" swaps 1 and 2 in B's chain.
  const size_t want = cmd == "swap-enclosures" ? 3 : 2;
  if (a.rest.size() != want) return Fail("usage: " + cmd + (want == 3 ? " ENC ENC NODE" : " ENC NODE"));
  const NodeSpec* node = FindNode(a.rest.back());
  if (node == nullptr) return Fail("no node " + a.rest.back());
  const bool ok = cmd == "swap-enclosures"
                      ? SwapEnclosures(a.dir, a.rest[0], a.rest[1], node->board, &error)
                      : SetEnclosurePlugged(a.dir, a.rest[0], node->board, cmd == "plug-enclosure", &error);
  if (!ok) return Fail(error);
  std::cout << cmd << ": done\n";
  return 0;
}

// The device stand-ins in the powered nodes' /dev follow the disks and the
// arrays' partitions at once, as hot plug does.
void SyncNodeDevices(const std::string& dir) {
  // Nodes whose root has no /dev directory are skipped; power state is not checked.
  for (const NodeSpec& node : kNodes)
    if (fs::is_directory(NodeRoot(dir, node) + "/dev")) SyncDiskDevices(dir, NodeRoot(dir, node), node.board);
}

// An integer argument; nothing when `text` is none.
std::optional<int> Number(const std::string& text) {
  char* end = nullptr;
  // errno is cleared first because strtol sets it only on error. For example, "12" gives 12, while
  // "", "12a" and "99999999999" (out of range or above INT_MAX) give nothing.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// The fan, power-supply and temperature faults.
int PartCommand(const Args& a) {
  const std::string& cmd = a.command;
  std::string error;
  if (cmd == "set-temperature") {
    // Exactly ENC and CELSIUS are taken, and the value may be negative.
    const auto celsius = a.rest.size() == 2 ? Number(a.rest[1]) : std::nullopt;
    if (!celsius) return Fail("usage: set-temperature ENC CELSIUS");
    if (!SetTemperature(a.dir, a.rest[0], *celsius, &error)) return Fail(error);
    std::cout << cmd << ": done\n";
    return 0;
  }
  // Fan and power commands take ENC N with an optional NODE. Without NODE the board passed is -1,
  // which the usage describes as both boards.
  const auto part = a.rest.size() == 2 || a.rest.size() == 3 ? Number(a.rest[1]) : std::nullopt;
  if (!part) return Fail("usage: " + cmd + " ENC N [NODE]");
  const NodeSpec* node = a.rest.size() == 3 ? FindNode(a.rest[2]) : nullptr;
  if (a.rest.size() == 3 && node == nullptr) return Fail("no node " + a.rest[2]);
  // Any command containing "fan" concerns a fan and the rest a power supply; a "fail" prefix fails
  // the part, otherwise it is mended.
  const PartKind kind = cmd.find("fan") != std::string::npos ? PartKind::kFan : PartKind::kPower;
  if (!SetPartFailed(a.dir, a.rest[0], kind, *part, node != nullptr ? node->board : -1,
                     cmd.rfind("fail", 0) == 0, &error))
    return Fail(error);
  std::cout << cmd << ": done\n";
  return 0;
}

// A board whose power sequence hangs: the node agent leaves the system's
// power-off and restart requests unserved while the mark is there.
int PowerControlCommand(const Args& a) {
  const NodeSpec* node = NodeArg(a);
  if (node == nullptr || a.rest.size() != 1) return Fail("usage: " + a.command + " NODE");
  // Only a mark file is written or removed; whether the chassis is up is not checked, and the node
  // directory must already exist.
  const std::string mark = NodePowerIgnoredFile(a.dir, *node);
  std::error_code ec;
  if (!fs::is_directory(NodeDir(a.dir, *node), ec))
    return Fail("no node " + std::string(node->name) + " in " + a.dir + " (chassis never up?)");
  if (a.command == "ignore-power") {
    std::ofstream(mark) << "ignore\n";
    if (!fs::exists(mark, ec)) return Fail("cannot write " + mark);
  } else if (!fs::remove(mark, ec) && ec) {
    return Fail("cannot remove " + mark + ": " + ec.message());
  }
  std::cout << a.command << " " << node->name << ": done\n";
  return 0;
}

// The data disks, arrays and spaces.
int DataCommand(const Args& a) {
  const std::string& cmd = a.command;
  std::string error, done = cmd + ": done";
  // Every data command needs the enclosures to exist first.
  if (Enclosures(a.dir).empty()) return Fail("no chassis hardware in " + a.dir + " (chassis never up?)");
  if (cmd == "add-data-volume") {
    if (!a.rest.empty()) return Fail("usage: add-data-volume");
    if (!AddDataVolume(a.dir, &error)) return Fail(error);
  } else if (cmd == "add-disk") {
    if (a.rest.size() != 1) return Fail("usage: add-disk ENC");
    std::string name;
    if (!AddDisk(a.dir, a.rest[0], &name, &error)) return Fail(error);
    done = "disk " + name + " added";
  } else if (cmd == "create-array") {
    // The array name, the tolerance and at least one disk are required; the disks are the
    // arguments from the third on.
    const auto tolerance = a.rest.size() >= 3 ? Number(a.rest[1]) : std::nullopt;
    if (!tolerance) return Fail("usage: create-array mdN TOLERANCE DISK...");
    if (!CreateDataArray(a.dir, a.rest[0], *tolerance, {a.rest.begin() + 2, a.rest.end()}, &error))
      return Fail(error);
  } else {
    // create-space takes NAME, the type word and at least one array, the arrays being the
    // arguments from the third on.
    if (a.rest.size() < 3 || (a.rest[1] != "volume" && a.rest[1] != "cache"))
      return Fail("usage: create-space NAME volume|cache ARRAY...");
    const int type = a.rest[1] == "volume" ? dyo::chassis::kSpaceVolume : dyo::chassis::kSpaceFlashCache;
    if (!CreateSpace(a.dir, a.rest[0], type, {a.rest.begin() + 2, a.rest.end()}, &error)) return Fail(error);
  }
  // Runs after each data command, so the powered nodes' /dev follows the new disks and partitions
  // at once.
  SyncNodeDevices(a.dir);
  std::cout << done << "\n";
  return 0;
}

// A new board in NODE's place: nothing of the old board's root stays, its
// serial is SERIAL and its boot flash carries BUILD.
int ReplaceBoard(const Args& a) {
  const NodeSpec* node = NodeArg(a);
  if (node == nullptr || a.rest.size() < 2 || a.rest.size() > 3)
    return Fail("usage: replace-board NODE SERIAL [BUILD]");
  const std::string& serial = a.rest[1];
  // For example, "AB-12_x" passes, while "AB 12", "" or 36 letters fail.
  if (serial.empty() || serial.size() > 35 ||
      serial.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
          std::string::npos)
    return Fail("SERIAL is 1 to 35 letters, digits, '-' or '_'");
  // Without BUILD the board gets build 41; ParseFlashBuild gives it kChassisBuild's small-fix
  // number.
  const auto build = ParseFlashBuild(a.rest.size() == 3 ? a.rest[2] : "41");
  if (!build) return Fail("BUILD is digits, above 0");
  const ChassisStatus st = ReadStatus(a.dir);
  // A node is refused only when the chassis is up and that node is powered; with the chassis down,
  // either board may be replaced.
  if (st.up && st.nodes[node->board].powered) return Fail("replace-board needs NODE powered off");
  std::error_code ec;
  // The whole old root goes, boot flash included, before the serial, the new-board marker and the
  // new flash are written.
  fs::remove_all(NodeRoot(a.dir, *node), ec);
  if (ec) return Fail("cannot clear the root of " + std::string(node->name) + ": " + ec.message());
  fs::create_directories(NodeRoot(a.dir, *node), ec);
  std::string error;
  std::ofstream serial_file(BoardSerialFile(a.dir, *node));
  serial_file << serial << "\n";
  serial_file.close();
  // The chain stops at the first failing step. The serial and marker writes leave error empty, so
  // a general message is given for them.
  if (!serial_file || !std::ofstream(NewBoardMarker(a.dir, *node)) ||
      !WriteBootFlash(NodeRoot(a.dir, *node), *build, &error))
    return Fail(error.empty() ? "cannot record the new board" : error);
  std::cout << "replace-board " << node->name << ": board " << serial << " in place, flash build "
            << (a.rest.size() == 3 ? a.rest[2] : std::string("41")) << "\n";
  return 0;
}

}  // namespace

// Dispatch is by exact command name. Anything no branch takes and IsHwmonCommand rejects prints
// the usage and returns 2, like a parse failure.
int ChassisMain(int argc, char** argv) {
  const auto parsed = Parse(argc, argv);
  if (!parsed) {
    std::cerr << kUsage;
    return 2;
  }
  const Args& a = *parsed;
  const std::string& cmd = a.command;
  if (cmd == "up") return Up(a);
  if (cmd == "down") return Down(a);
  if (cmd == "status") {
    const ChassisStatus st = ReadStatus(a.dir);
    // A holder:DISK field is answered from the whole status using the text after "holder:"
    // ("holder:3" asks about "3"); any other field comes from that node's entry.
    if (a.rest.size() == 2) {  // one value, for scripts
      const NodeSpec* node = NodeArg(a);
      if (node == nullptr) return Fail("no node " + a.rest[0]);
      const std::string& field = a.rest[1];
      std::cout << (field.rfind("holder:", 0) == 0 ? DiskHolder(st, field.substr(7))
                                                   : NodeField(st.nodes[node->board], field))
                << "\n";
      return 0;
    }
    // A single argument, or more than two, is refused.
    if (!a.rest.empty()) return Fail("usage: status [--json] [NODE FIELD]");
    std::cout << (a.json ? FormatJson(st) : FormatText(st));
    return 0;
  }
  if (cmd == "exec") return Exec(a);
  if (cmd == "logs") return Logs(a);
  if (cmd == "kill-manager") return KillManager(a);
  if (cmd == "replace-board") return ReplaceBoard(a);
  if (cmd == "add-port" || cmd == "remove-port") {
    const NodeSpec* node = NodeArg(a);
    if (node == nullptr || a.rest.size() != 1) return Fail("usage: " + cmd + " NODE");
    // The supervisor receives "COMMAND NAME" using the name of the node found, not the text typed.
    return Control(a, cmd + " " + node->name);
  }
  if (cmd == "power-off" || cmd == "power-on") {
    const NodeSpec* node = NodeArg(a);
    if (node == nullptr || a.rest.size() != 1) return Fail("usage: " + cmd + " NODE");
    return Control(a, cmd + " " + node->name);
  }
  if (cmd == "ignore-power" || cmd == "obey-power") return PowerControlCommand(a);
  if (cmd == "block-boot-log" || cmd == "heal-boot-log") {
    const NodeSpec* node = NodeArg(a);
    if (node == nullptr || a.rest.size() != 1) return Fail("usage: " + cmd + " NODE");
    std::string error;
    const bool ok =
        cmd == "block-boot-log" ? BlockBootLog(a.dir, *node, &error) : HealBootLog(a.dir, *node, &error);
    if (!ok) return Fail(error);
    std::cout << cmd << " " << node->name << ": done\n";
    return 0;
  }
  if (cmd == "block-spool" || cmd == "heal-spool") {
    const NodeSpec* node = NodeArg(a);
    if (node == nullptr || a.rest.size() != 1) return Fail("usage: " + cmd + " NODE");
    // Spool and shadow faults act in the root the node's manager runs on, so they take the node's
    // current status entry.
    const ChassisStatus st = ReadStatus(a.dir);
    std::string error;
    const bool ok = cmd == "block-spool" ? BlockSpool(a.dir, st.nodes[node->board], &error)
                                         : HealSpool(a.dir, st.nodes[node->board], &error);
    if (!ok) return Fail(error);
    std::cout << cmd << " " << node->name << ": done\n";
    return 0;
  }
  if (cmd == "block-shadow" || cmd == "heal-shadow") {
    const NodeSpec* node = NodeArg(a);
    if (node == nullptr || a.rest.size() != 1) return Fail("usage: " + cmd + " NODE");
    const ChassisStatus st = ReadStatus(a.dir);
    std::string error;
    const bool ok = cmd == "block-shadow" ? BlockShadow(a.dir, st.nodes[node->board], &error)
                                          : HealShadow(a.dir, st.nodes[node->board], &error);
    if (!ok) return Fail(error);
    std::cout << cmd << " " << node->name << ": done\n";
    return 0;
  }
  if (cmd == "cut-link" || cmd == "heal-link") {
    if (a.rest.empty() || a.rest.size() > 2)
      return Fail("usage: " + cmd + " network|lan|expander|both|heartbeat [NODE]");
    const NodeSpec* node = a.rest.size() == 2 ? FindNode(a.rest[1]) : nullptr;
    if (a.rest.size() == 2 && node == nullptr) return Fail("no node " + a.rest[1]);
    // For example, "cut-link expander A" sends "cut-link expander A"; the link word itself is
    // passed on unchecked here.
    return Control(a, cmd + " " + a.rest[0] + (node != nullptr ? std::string(" ") + node->name : ""));
  }
  if (cmd == "nic-down" || cmd == "nic-up") {
    const NodeSpec* node = NodeArg(a);
    if (node == nullptr || a.rest.size() != 2) return Fail("usage: " + cmd + " NODE IF");
    // The interface name is passed on unchecked.
    return Control(a, cmd + " " + node->name + " " + a.rest[1]);
  }
  if (cmd == "enclosures" || cmd == "add-enclosure" || cmd == "unplug-enclosure" || cmd == "plug-enclosure" ||
      cmd == "swap-enclosures")
    return EnclosureCommand(a);
  if (cmd == "disks") {
    const auto lines = StorageLines(a.dir);
    // An empty list is taken to mean no shared disks were ever created.
    if (lines.empty()) return Fail("no shared disks in " + a.dir + " (chassis never up?)");
    for (const auto& line : lines) std::cout << line << "\n";
    return 0;
  }
  if (cmd == "pull-disk" || cmd == "push-disk") {
    if (a.rest.size() != 1) return Fail("usage: " + cmd + " DISK");
    std::string error;
    // push-disk sets the disk present and pull-disk sets it absent; the nodes' /dev is resynced
    // either way.
    if (!SetDiskPresent(a.dir, a.rest[0], cmd == "push-disk", &error)) return Fail(error);
    SyncNodeDevices(a.dir);
    std::cout << cmd << " " << a.rest[0] << ": done\n";
    return 0;
  }
  if (cmd == "fail-fan" || cmd == "heal-fan" || cmd == "fail-power" || cmd == "heal-power" ||
      cmd == "set-temperature")
    return PartCommand(a);
  if (cmd == "add-data-volume" || cmd == "add-disk" || cmd == "create-array" || cmd == "create-space")
    return DataCommand(a);
  // Last before the usage text: the hardware-monitor module may take the command, receiving the
  // remaining arguments unparsed.
  if (IsHwmonCommand(cmd)) return HwmonCommand(a.dir, cmd, a.rest);
  std::cerr << kUsage;
  return 2;
}

}  // namespace dyo::sim::chassis
