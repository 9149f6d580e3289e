#include "sim/chassis_supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "messaging/link_key.h"
#include "sim/chassis_control.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_node_files.h"
#include "sim/chassis_storage.h"
#include "sim/host.h"
#include "sim/link.h"
#include "sim/process_record.h"
#include "sim/record_file.h"

namespace dyo::sim::chassis {
namespace {

// A restarting board's firmware start (power-on self test and loader)
// before its system boots, at time scale 1: longer than the partner needs to
// see the node lost on both channels and take the active role over.
constexpr std::chrono::seconds kFirmwareStart{120};

constexpr char kLinkBridge[] = "hb";
// eth0 and at most eight more data ports: the MAC list holds nine besides
// the heartbeat port's.
constexpr int kMaxExtraPorts = 8;
constexpr char kLanBridge[] = "lan";

void Say(const char* fmt, const std::string& text) {
  std::fprintf(stderr, fmt, text.c_str());
  std::fputc('\n', stderr);
}

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options) : opt_(std::move(options)) {}
  ~Supervisor() { Shutdown(); }

  bool Start(std::string* error);
  // The reply to one control request; sets `*stop` for "down".
  std::string Handle(const std::string& request, bool* stop);
  void Shutdown();
  // How long the supervisor may wait for a request before a restarting node
  // is due to power on again (-1: no node is restarting).
  int MsUntilRestart() const;
  // Powers on every restarting node whose firmware start is over.
  void PowerOnRestarted();

 private:
  bool PowerOn(const NodeSpec& node, std::string* error);
  void PowerOff(const NodeSpec& node);
  bool Wire(const NodeSpec& node, Host& host, std::string* error);
  void Unwire(const NodeSpec& node) {
    if (!backplane_) return;
    for (const std::string& port : {LinkPort(node), LanPort(node)}) Ip(*backplane_, {"link", "del", port});
  }
  bool Ip(Host& host, const std::vector<std::string>& args) {
    std::vector<std::string> argv{IpTool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return host.Run(argv) == 0;
  }
  // Sets the backplane ports of the cluster cable and of the LAN up or
  // down, as the cuts say.
  bool ApplyLinkCuts();
  // Keeps the time scale and the cuts for the next start.
  void SaveSettings() {
    WriteRecord(SettingsFile(opt_.dir), {{"time_scale", opt_.time_scale},
                                         {"network_cut", link_cut_ ? "yes" : "no"},
                                         {"lan_cut", lan_cut_ ? "yes" : "no"}});
  }
  std::string HandleLink(const std::string& verb, const std::string& what, const std::string& node_name);
  std::string HandleNic(const std::string& verb, const std::string& node_name, const std::string& ifname);
  std::string HandlePort(const std::string& verb, const std::string& node_name);
  // The node's further data ports eth1.. (a board with more network cards),
  // kept across power cycles: their number, and making them in the node.
  int ExtraPorts(const NodeSpec& node) const;
  bool AddPort(const NodeSpec& node, Host& host, int index);
  std::string LinkPort(const NodeSpec& node) const { return std::string("hb") + node.name; }
  std::string LanPort(const NodeSpec& node) const { return std::string("lan") + node.name; }
  void WritePowerRecord(const NodeSpec& node);
  std::chrono::milliseconds RestartTime() const {
    const double scale = std::strtod(opt_.time_scale.c_str(), nullptr);
    return std::chrono::milliseconds(
        static_cast<long>(1000.0 * kFirmwareStart.count() * (scale > 0 ? scale : 1)));
  }

  SupervisorOptions opt_;
  std::unique_ptr<Host> backplane_;
  std::unique_ptr<Host> nodes_[2];
  pid_t agents_[2] = {-1, -1};
  // When a restarting node powers on again, by board.
  std::optional<std::chrono::steady_clock::time_point> restart_at_[2];
  bool link_cut_ = false;  // the cluster link mon.hb0
  bool lan_cut_ = false;   // eth0 with its eth0:DYO alias
};

bool Supervisor::Start(std::string* error) {
  if (!HostsSupported(error)) return false;
  if (!CreateHardware(opt_.dir, error) || !CreateStorage(opt_.dir, error)) return false;
  Record settings{{"time_scale", opt_.time_scale}};
  if (auto old = ReadRecord(SettingsFile(opt_.dir))) {
    link_cut_ = Field(*old, "network_cut") == "yes";
    lan_cut_ = Field(*old, "lan_cut") == "yes";
  }
  backplane_ = Host::Create("backplane", BackplaneDir(opt_.dir), error);
  if (!backplane_) return false;
  for (const char* bridge : {kLinkBridge, kLanBridge}) {
    if (!Ip(*backplane_, {"link", "add", bridge, "type", "bridge"}) ||
        !Ip(*backplane_, {"link", "set", bridge, "up"})) {
      *error = std::string("cannot make the backplane bridge ") + bridge;
      return false;
    }
  }
  for (const NodeSpec& node : kNodes)
    if (!PowerOn(node, error)) return false;
  return true;
}

bool Supervisor::Wire(const NodeSpec& node, Host& host, std::string* error) {
  const std::string link_port = LinkPort(node), lan_port = LanPort(node);
  if (!Link::MakePair(host, kLinkIf, std::string(node.link_ip) + kLinkPrefix, *backplane_, link_port, "",
                      error) ||
      !Link::MakePair(host, kLanIf, std::string(node.lan_ip) + kLanPrefix, *backplane_, lan_port, "", error))
    return false;
  if (!Ip(host, {"addr", "add", std::string(node.lan_dyo_ip) + kLinkPrefix, "dev", kLanIf, "label",
                 kLanDyoLabel}) ||
      !Ip(*backplane_, {"link", "set", link_port, "master", kLinkBridge}) ||
      !Ip(*backplane_, {"link", "set", lan_port, "master", kLanBridge})) {
    *error = std::string("cannot wire node ") + node.name;
    return false;
  }
  for (int i = 1; i <= ExtraPorts(node); ++i)
    if (!AddPort(node, host, i)) {
      *error = std::string("cannot give node ") + node.name + " its port eth" + std::to_string(i);
      return false;
    }
  return (!link_cut_ || Ip(*backplane_, {"link", "set", link_port, "down"})) &&
         (!lan_cut_ || Ip(*backplane_, {"link", "set", lan_port, "down"}));
}

int Supervisor::ExtraPorts(const NodeSpec& node) const {
  const auto record = ReadRecord(NodeDir(opt_.dir, node) + "/ports");
  const int n = record ? std::atoi(Field(*record, "extra").c_str()) : 0;
  return n < 0 ? 0 : n > kMaxExtraPorts ? kMaxExtraPorts : n;
}

// A port of its own hardware address (board and index in it), so the node's
// MAC list stays the same across power cycles.
bool Supervisor::AddPort(const NodeSpec& node, Host& host, int index) {
  char mac[18];
  std::snprintf(mac, sizeof mac, "02:4b:56:%02x:00:%02x", node.board, index);
  const std::string name = "eth" + std::to_string(index), peer = "port" + std::to_string(index);
  // A cable to nowhere: a pair whose other end stays in the node, under a
  // name no system code takes for a port. Like every data port it carries
  // its cluster alias ("ethN:DYO").
  const std::string alias =
      "169.254." + std::to_string(2 + index) + "." + std::to_string(node.board + 1) + kLinkPrefix;
  return Ip(host, {"link", "add", name, "address", mac, "type", "veth", "peer", "name", peer}) &&
         Ip(host, {"link", "set", peer, "up"}) && Ip(host, {"link", "set", name, "up"}) &&
         Ip(host, {"addr", "add", alias, "dev", name, "label", name + ":DYO"});
}

// "add-port NODE" / "remove-port NODE": NODE gains a data port after its
// last one, or loses its last added one; at once while it runs.
std::string Supervisor::HandlePort(const std::string& verb, const std::string& node_name) {
  const NodeSpec* node = FindNode(node_name);
  if (node == nullptr) return "error no node \"" + node_name + "\"";
  const int ports = ExtraPorts(*node);
  const bool add = verb == "add-port";
  if (add && ports == kMaxExtraPorts)
    return "error node " + std::string(node->name) + " has every port it can have";
  if (!add && ports == 0) return "error node " + std::string(node->name) + " has no added port";
  const int now = add ? ports + 1 : ports - 1;
  if (nodes_[node->board]) {
    Host& host = *nodes_[node->board];
    if (add ? !AddPort(*node, host, now) : !Ip(host, {"link", "del", "eth" + std::to_string(ports)}))
      return "error cannot change the ports of node " + std::string(node->name);
  }
  WriteRecord(NodeDir(opt_.dir, *node) + "/ports", {{"extra", std::to_string(now)}});
  return "ok";
}

bool Supervisor::ApplyLinkCuts() {
  bool ok = true;
  for (const NodeSpec& node : kNodes) {
    if (!nodes_[node.board]) continue;
    ok = Ip(*backplane_, {"link", "set", LinkPort(node), link_cut_ ? "down" : "up"}) && ok;
    ok = Ip(*backplane_, {"link", "set", LanPort(node), lan_cut_ ? "down" : "up"}) && ok;
  }
  return ok;
}

// "cut-link WHAT [NODE]" / "heal-link WHAT [NODE]". The expander path is
// NODE's (default B); the heartbeat is NODE's, or both boards' without one.
// The network and the LAN are cables between the nodes: the LAN takes no
// NODE, and one given with the network is ignored, as it always was.
std::string Supervisor::HandleLink(const std::string& verb, const std::string& what,
                                   const std::string& node_name) {
  const bool cut = verb == "cut-link";
  const NodeSpec* node = node_name.empty() ? nullptr : FindNode(node_name);
  const bool cable = what == "lan";
  if ((what != "network" && what != "expander" && what != "both" && what != "heartbeat" && !cable) ||
      (!node_name.empty() && (node == nullptr || cable)))
    return "error usage: " + verb + " network|lan|expander|both|heartbeat [NODE]";
  std::string error;
  if (what == "heartbeat")
    return SetHeartbeatCut(opt_.dir, node != nullptr ? node->board : -1, cut, &error) ? "ok"
                                                                                      : "error " + error;
  if (what == "network" || what == "both" || cable) {
    (cable ? lan_cut_ : link_cut_) = cut;
    SaveSettings();
    if (!ApplyLinkCuts()) return "error cannot change the backplane links";
  }
  if (what == "expander" || what == "both") {
    if (node == nullptr) node = FindNode("B");
    if (!SetSasPath(opt_.dir, node->board, !cut, &error)) return "error " + error;
  }
  return "ok";
}

bool Supervisor::PowerOn(const NodeSpec& node, std::string* error) {
  if (nodes_[node.board]) return true;
  const std::string root = NodeRoot(opt_.dir, node);
  // The chassis installs the pair itself (configuration and a random key of
  // its own, shared by both boards) unless it was started to be installed by
  // the system, and never on a replaced board.
  std::error_code ec;
  const bool uninstalled = std::filesystem::exists(UninstalledMarker(opt_.dir), ec);
  const bool new_board = std::filesystem::exists(NewBoardMarker(opt_.dir, node), ec);
  std::string key_text;
  if (!uninstalled && !new_board) {
    const auto keys = link::NewLinkKeys();
    if (!keys) {
      *error = "no random numbers for the link key";
      return false;
    }
    key_text = link::LinkKeyText(*keys);
    // A node powered on later takes its partner's.
    if (auto partner_key = ReadRecord(NodeRoot(opt_.dir, Partner(node)) + link::kLinkKeyFile);
        partner_key && !partner_key->empty()) {
      std::ostringstream text;
      for (const auto& [k, v] : *partner_key) text << k << '=' << v << '\n';
      key_text = text.str();
    }
  }
  const std::string serial = BoardSerial(opt_.dir, node);
  NodeSpec board = node;
  board.serial = serial.c_str();
  const NodePrograms programs{opt_.daemon, opt_.storage_tool, opt_.cluster_tool, opt_.md0_monitor};
  if (!PrepareNodeFiles(root, board, programs, key_text, error) ||
      !PrepareNodeStorage(opt_.dir, root, node.board, !new_board, error) ||
      !PrepareSystemArray(opt_.dir, programs, uninstalled ? "" : key_text, error))
    return false;
  auto host = Host::Create(node.name, root, error);
  if (!host) return false;
  host->SetEnv("DYO_TIME_SCALE", opt_.time_scale);
  host->SetEnv("DYO_CHASSIS_DIR", opt_.dir);
  host->SetEnv("DYO_BOARD_LOCATION", std::to_string(node.board));
  host->SetEnv("PATH", opt_.tools_path + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  if (!Wire(node, *host, error)) {
    Unwire(node);
    return false;
  }
  const std::string& stage = opt_.stages[node.board].empty() ? node.start_stage : opt_.stages[node.board];
  const pid_t agent = host->Spawn({opt_.agent, "run", "--stage", stage});
  if (agent <= 0) {
    *error = std::string("cannot start the agent of node ") + node.name;
    return false;
  }
  nodes_[node.board] = std::move(host);
  agents_[node.board] = agent;
  WritePowerRecord(node);
  Say("powered on node %s", node.name);
  return true;
}

void Supervisor::PowerOff(const NodeSpec& node) {
  if (!nodes_[node.board]) return;
  // The cables first: a namespace is freed some time after its last
  // process, and a power-on must find the backplane ports free.
  Unwire(node);
  // Ending the node's first process ends every process of its PID
  // namespace; its network namespace goes with it. The kernel ends them
  // while the first process exits: wait for that.
  const auto init = RecordProcess(nodes_[node.board]->init_pid());
  nodes_[node.board].reset();
  for (int i = 0; init && StillRunning(*init) && i < 500; ++i) usleep(20000);
  agents_[node.board] = -1;
  ReleaseBoard(opt_.dir, node.board);
  WritePowerRecord(node);
  Say("powered off node %s", node.name);
}

void Supervisor::WritePowerRecord(const NodeSpec& node) {
  Record rec{{"power", "off"}};
  const Host* host = nodes_[node.board].get();
  if (host != nullptr) {
    const auto init = RecordProcess(host->init_pid());
    rec["power"] = "on";
    rec["init_pid"] = std::to_string(host->init_pid());
    rec["init_start"] = init ? std::to_string(init->start) : "0";
    rec["agent_pid"] = std::to_string(agents_[node.board]);
    rec["env.DYO_TIME_SCALE"] = opt_.time_scale;
    rec["env.DYO_CHASSIS_DIR"] = opt_.dir;
    rec["env.DYO_BOARD_LOCATION"] = std::to_string(node.board);
    rec["env.PATH"] = opt_.tools_path + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  }
  WriteRecord(NodePowerFile(opt_.dir, node), rec);
}

// "nic-down NODE IF" / "nic-up NODE IF": the node's own interface IF (its
// cluster link or its data port) goes down or up in the node's namespace, as
// an administrator taking the port down would; the partner's side stays up.
// A power cycle wires the node afresh, with every interface up.
std::string Supervisor::HandleNic(const std::string& verb, const std::string& node_name,
                                  const std::string& ifname) {
  const NodeSpec* node = FindNode(node_name);
  if (node == nullptr) return "error no node \"" + node_name + "\"";
  if (ifname != kLinkIf && ifname != kLanIf)
    return "error no interface \"" + ifname + "\" (" + kLinkIf + " or " + kLanIf + ")";
  if (!nodes_[node->board]) return std::string("error node ") + node->name + " is powered off";
  if (!Ip(*nodes_[node->board], {"link", "set", ifname, verb == "nic-down" ? "down" : "up"}))
    return "error cannot set " + ifname + " of node " + node->name + " " +
           (verb == "nic-down" ? "down" : "up");
  return "ok";
}

std::string Supervisor::Handle(const std::string& request, bool* stop) {
  std::istringstream in(request);
  std::string verb, arg, arg2;
  in >> verb >> arg >> arg2;
  if (verb == "ping") return "ok";
  if (verb == "down") {
    *stop = true;
    return "ok";
  }
  if (verb == "power-on" || verb == "power-off" || verb == "reboot") {
    const NodeSpec* node = FindNode(arg);
    if (node == nullptr) return "error no node \"" + arg + "\"";
    std::string error;
    restart_at_[node->board].reset();
    if (verb != "power-on") PowerOff(*node);
    if (verb == "reboot") {
      // A restart passes through the board's firmware start before the
      // system boots: the node stays dark meanwhile, as on the appliance.
      restart_at_[node->board] = std::chrono::steady_clock::now() + RestartTime();
      Say("node %s restarts", node->name);
      return "ok";
    }
    if (verb != "power-off" && !PowerOn(*node, &error)) {
      PowerOff(*node);
      return "error " + error;
    }
    return "ok";
  }
  if (verb == "cut-link" || verb == "heal-link") return HandleLink(verb, arg, arg2);
  if (verb == "nic-down" || verb == "nic-up") return HandleNic(verb, arg, arg2);
  if (verb == "add-port" || verb == "remove-port") return HandlePort(verb, arg);
  return "error unknown request \"" + verb + "\"";
}

int Supervisor::MsUntilRestart() const {
  int wait = -1;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& at : restart_at_) {
    if (!at) continue;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count();
    const int left = ms < 0 ? 0 : static_cast<int>(ms);
    if (wait < 0 || left < wait) wait = left;
  }
  return wait;
}

void Supervisor::PowerOnRestarted() {
  for (const NodeSpec& node : kNodes) {
    auto& at = restart_at_[node.board];
    if (!at || *at > std::chrono::steady_clock::now()) continue;
    at.reset();
    std::string error;
    if (!PowerOn(node, &error)) {
      Say("a node did not come back: %s", std::string(node.name) + ": " + error);
      PowerOff(node);
    }
  }
}

void Supervisor::Shutdown() {
  for (const NodeSpec& node : kNodes) PowerOff(node);
  backplane_.reset();
}

}  // namespace

int RunSupervisor(const SupervisorOptions& options, int ready_fd) {
  auto tell = [&](const std::string& text) {
    if (ready_fd < 0) return;
    const std::string line = text + "\n";
    if (write(ready_fd, line.data(), line.size()) < 0) {
    }
    close(ready_fd);
    ready_fd = -1;
  };
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  UniqueFd sigfd(signalfd(-1, &signals, SFD_CLOEXEC));

  ControlServer server;
  std::string error;
  Supervisor chassis(options);
  const auto self = RecordProcess(getpid());
  if (!sigfd.valid() || !self ||
      !WriteRecord(SupervisorPidFile(options.dir),
                   {{"pid", std::to_string(self->pid)}, {"start", std::to_string(self->start)}}) ||
      !server.Listen(ControlSocket(options.dir), &error) || !chassis.Start(&error)) {
    if (error.empty()) error = "cannot record the supervisor";
    Say("chassis not started: %s", error);
    chassis.Shutdown();
    unlink(ControlSocket(options.dir).c_str());
    unlink(SupervisorPidFile(options.dir).c_str());
    tell("error " + error);
    return 1;
  }
  Say("chassis %s is up", options.dir);
  tell("ok");
  for (bool stop = false; !stop;) {
    pollfd fds[2] = {{server.fd(), POLLIN, 0}, {sigfd.get(), POLLIN, 0}};
    const int ready = poll(fds, 2, chassis.MsUntilRestart());
    chassis.PowerOnRestarted();
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & POLLIN)) continue;
    std::string request;
    UniqueFd client = server.Accept(&request);
    if (!client.valid()) continue;
    Say("request: %s", request);
    const std::string reply = chassis.Handle(request, &stop);
    if (stop) chassis.Shutdown();
    ControlServer::Reply(client, reply);
  }
  chassis.Shutdown();
  unlink(ControlSocket(options.dir).c_str());
  unlink(SupervisorPidFile(options.dir).c_str());
  Say("chassis %s is down", options.dir);
  return 0;
}

}  // namespace dyo::sim::chassis
