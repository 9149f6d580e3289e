#include "sim/node_agent.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/flag_file.h"
#include "core/kv_file.h"
#include "platform/chassis/boot_step.h"
#include "platform/chassis/chassis_state.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "sim/chassis_control.h"
#include "sim/chassis_layout.h"
#include "sim/record_file.h"
#include "sim/request_watch.h"

namespace dyo::sim::agent {
namespace {

using namespace std::chrono_literals;

// Longest wait for a request or a child's end between two looks: the watch
// and the signals wake the agent at once, this only bounds a missed event.
constexpr auto kIdleLook = 1000ms;
// While the node runs on md0: how soon a lost disk fails out of md0.
constexpr auto kArrayLook = 100ms;
constexpr auto kStopGrace = 3s;

// The daemon update: what the manager received, where it is installed.
constexpr char kReceivedDaemon[] = "/tmp/dyo/kivo_dyo_daemon_static";
constexpr char kInstalledDaemonName[] = "kivo_dyo_daemon_static";
constexpr char kInstalledDaemon[] = "/usr/kivo/kivodyo/bin/kivo_dyo_daemon_static";
constexpr size_t kMaxVersionDigits = 9;

// The array uuids the boot procedure leaves for the boot scripts.
constexpr char kBootMdUuid[] = "/tmp/md_uuid";
constexpr char kMdadm[] = "/sbin/mdadm";

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }
// Only interrupts the agent's wait, so an ended child is reaped at once.
void OnChild(int) {}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// A version is decimal digits only (it is written into key/value files).
bool IsVersionText(const char* text) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > kMaxVersionDigits) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Copies the regular file `from` (never through a link) to a temporary name
// beside `to`, makes it executable and renames it over `to`.
bool InstallProgram(const std::string& from, const std::string& to, std::string* why) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "no regular file " + from;
    return false;
  }
  const std::string temp = to + ".new";
  unlink(temp.c_str());
  UniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (!out.valid()) {
    *why = "cannot create " + temp + ": " + strerror(errno);
    return false;
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + from + ": " + strerror(errno);
      unlink(temp.c_str());
      return false;
    }
    if (n == 0) break;
    if (write(out.get(), buf, static_cast<size_t>(n)) != n) {
      *why = "cannot write " + temp + ": " + strerror(errno);
      unlink(temp.c_str());
      return false;
    }
  }
  if (fchmod(out.get(), 0755) != 0 || fsync(out.get()) != 0 || rename(temp.c_str(), to.c_str()) != 0) {
    *why = "cannot put " + temp + " in place: " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Makes `link` a symbolic link to `target` (a name in the same folder), in
// one rename.
// This node in its chassis, with the chassis directory; nullptr when the
// agent runs outside a chassis.
const chassis::NodeSpec* ThisChassisNode(const char** dir) {
  *dir = getenv("DYO_CHASSIS_DIR");
  const char* board = getenv("DYO_BOARD_LOCATION");
  if (*dir == nullptr || **dir != '/') return nullptr;
  return chassis::FindNode(board != nullptr ? board : "");
}

// The board's power control hangs (the chassis' ignore-power mark): the
// system's own power-off and restart requests go unserved.
bool PowerIgnored() {
  const char* dir = nullptr;
  const chassis::NodeSpec* node = ThisChassisNode(&dir);
  if (node == nullptr) return false;
  if (access(chassis::NodePowerIgnoredFile(dir, *node).c_str(), F_OK) != 0) return false;
  DYO_NOTICE("node agent: the power control ignores the request");
  return true;
}

bool PointAt(const std::string& link, const char* target, std::string* why) {
  const std::string temp = link + ".new";
  unlink(temp.c_str());
  if (symlink(target, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
    *why = "cannot point " + link + " at " + target + ": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

const std::vector<RequestAction>& Requests() {
  static const std::vector<RequestAction> table = {
      {"/tmp/dyo/restart_ha_mgr_daemon", "install the received daemon and restart the manager",
       [](NodeAgent& a, const char* file) {
         // A request that cannot be honoured restarts nothing: the waiting
         // manager times out and reports the failed update.
         if (a.InstallReceivedDaemon(file)) a.RestartManager();
       }},
      {"/tmp/dyo/go_into_active_mode", "go into active mode",
       [](NodeAgent& a, const char* file) {
         flag::Remove(file);
         a.GoActive();
       }},
      {"/tmp/dyo/go_into_junior_mode", "go into junior mode",
       [](NodeAgent& a, const char* file) {
         flag::Remove(file);
         a.GoJunior();
       }},
      {"/tmp/dyo/enable_check_stage_httpd", "enable the check-stage page",
       [](NodeAgent& a, const char* file) {
         flag::Remove(file);
         a.SetCheckStagePage(true);
       }},
      {"/tmp/dyo/disable_check_stage_httpd", "disable the check-stage page",
       [](NodeAgent& a, const char* file) {
         flag::Remove(file);
         a.SetCheckStagePage(false);
       }},
      {"/tmp/dyo/reboot", "reboot",
       [](NodeAgent& a, const char* file) {
         flag::Remove(file);
         if (!PowerIgnored()) a.AskChassis("reboot");
       }},
      {"/tmp/dyo/poweroff", "power off",
       [](NodeAgent& a, const char* file) {
         flag::Remove(file);
         if (!PowerIgnored()) a.AskChassis("power-off");
       }},
  };
  return table;
}

bool NodeAgent::StartManager() {
  const std::string program =
      manager_root_.empty() ? RootPath(chassis::kMgrDaemonPath) : manager_root_ + chassis::kMgrDaemonPath;
  // The new manager waits at this gate until its start is in the state
  // file: whoever sees the manager run (a test, the chassis' status) then
  // finds the agent's record of it, never the one of the manager before.
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) {
    DYO_ERR("node agent: cannot make the manager's start gate: %s", strerror(errno));
    manager_state_ = "not started";
    WriteState();
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(gate[1]);
    char byte;
    while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // Its own session, like a daemon the launcher starts.
    setsid();
    signal(SIGTERM, SIG_DFL);
    if (!manager_root_.empty()) setenv("DYO_ROOT", manager_root_.c_str(), 1);
    execl(program.c_str(), program.c_str(), stage_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(gate[0]);
  if (pid < 0) {
    close(gate[1]);
    DYO_ERR("node agent: cannot fork for the manager: %s", strerror(errno));
    manager_state_ = "not started";
    WriteState();
    return false;
  }
  ++starts_;
  manager_ = RecordProcess(pid).value_or(ProcessRecord{pid, 0});
  manager_state_ = "running";
  DYO_NOTICE("node agent: started the manager in %s on %s, pid %d", stage_.c_str(),
             manager_root_.empty() ? "flash" : "md0", static_cast<int>(pid));
  WriteState();
  close(gate[1]);  // end of file at the gate: the manager goes on
  // The boot scripts start md0's member monitor with the system's daemons.
  if (!manager_root_.empty()) StartMd0Monitor();
  return true;
}

std::vector<pid_t> NodeAgent::Descendants() const {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == self) continue;
    // Walk up the parents; below the agent when it is met before init.
    for (pid_t p = static_cast<pid_t>(pid), depth = 0; p > 1 && depth < 64; ++depth) {
      p = ParentOf(p);
      if (p == self) {
        out.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  closedir(dir);
  return out;
}

void NodeAgent::StopAll() {
  for (pid_t pid : Descendants()) kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + kStopGrace;
  while (std::chrono::steady_clock::now() < end) {
    Reap();
    if (Descendants().empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  // Those that would not end, and whatever they started meanwhile.
  for (int round = 0; round < 10; ++round) {
    const auto left = Descendants();
    if (left.empty()) break;
    for (pid_t pid : left) kill(pid, SIGKILL);
    std::this_thread::sleep_for(20ms);
    Reap();
  }
  Reap();
}

void NodeAgent::RestartManager() {
  // The manager first, by the pid and start time recorded when it was
  // started; then whatever it left below the agent.
  if (manager_.pid > 1 && StillRunning(manager_)) kill(manager_.pid, SIGTERM);
  StopAll();
  StartManager();
}

bool NodeAgent::AssembleSystemArray(std::string* why) {
  char uuid[128] = {};
  const std::string uuid_file = RootPath(kBootMdUuid);
  if (KLIBCFileExist(uuid_file.c_str()) != 1 ||
      KLIBCFileGetKeyValue(uuid_file.c_str(), "md0", uuid, sizeof uuid, 0) <= 0) {
    *why = "no md0 uuid in " + std::string(kBootMdUuid);
    return false;
  }
  uuid[sizeof uuid - 1] = '\0';
  // Every md0 member this board has: the first partition of each disk.
  std::vector<std::string> argv = {kMdadm, "-A", "--run", "/dev/md0", "-u", uuid};
  std::vector<std::string> members;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(RootPath("/dev"), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("sas", 0) == 0 && name.size() > 5 && name.compare(name.size() - 2, 2, "p1") == 0)
      members.push_back("/dev/" + name);
  }
  std::sort(members.begin(), members.end());
  argv.insert(argv.end(), members.begin(), members.end());
  ExecOptions opts;
  opts.capture_output = true;
  ExecResult r;
  if (Exec(argv, &r, opts) != 0) {
    *why = "the array tool refused md0: " + r.output;
    return false;
  }
  return true;
}

std::string NodeAgent::LinkSystemArray(std::string* why) {
  const auto shared = dyo::chassis::Chassis::FromEnv();
  if (!shared) {
    *why = "no chassis";
    return "";
  }
  if (!private_mounts_) {
    *why = "no mount namespace of its own for md0's view";
    return "";
  }
  const std::string node_root = RootPrefix();
  if (node_root.empty()) {
    *why = "no node root (DYO_ROOT) to place over md0's hardware paths";
    return "";
  }
  const std::string md0 = shared->ArrayRoot("md0");
  md0_view_.emplace(md0, node_root);
  if (!md0_view_->Mount(why)) {
    md0_view_.reset();
    return "";
  }
  return md0;
}

void NodeAgent::StopSystemArray() {
  StopDataArrays();
  if (md0_view_) md0_view_->Unmount();
  md0_view_.reset();
  md0_members_.clear();
  const auto shared = dyo::chassis::Chassis::FromEnv();
  const auto state = shared ? shared->Read() : std::nullopt;
  const auto* md0 = state ? state->FindArray("md0") : nullptr;
  if (md0 == nullptr || md0->assembled_by != dyo::chassis::BoardLocationFromEnv()) return;
  ExecOptions opts;
  opts.capture_output = true;
  ExecResult r;
  if (Exec({kMdadm, "-S", "/dev/md0"}, &r, opts) != 0)
    DYO_ERR("node agent: cannot stop md0: %s", r.output.c_str());
}

void NodeAgent::GoActive() {
  if (manager_.pid > 1 && StillRunning(manager_)) kill(manager_.pid, SIGTERM);
  StopAll();
  std::string why, md0;
  if (AssembleSystemArray(&why)) md0 = LinkSystemArray(&why);
  if (md0.empty()) {
    DYO_ERR("node agent: cannot run on md0 (%s); the node goes junior", why.c_str());
    stage_ = "junior_stage";
    manager_root_.clear();
  } else {
    AssembleDataArrays();
    stage_ = "active_stage";
    manager_root_ = md0;
  }
  StartManager();
}

void NodeAgent::GoJunior() {
  if (manager_.pid > 1 && StillRunning(manager_)) kill(manager_.pid, SIGTERM);
  StopAll();
  StopSystemArray();
  stage_ = "junior_stage";
  manager_root_.clear();
  StartManager();
}

void NodeAgent::SetCheckStagePage(bool on) {
  page_ = on ? "on" : "off";
  DYO_NOTICE("node agent: check-stage page %s", page_.c_str());
  WriteState();
}

bool NodeAgent::InstallReceivedDaemon(const char* request) {
  const std::string request_path = RootPath(request);
  char version[64] = {};
  const bool have_version =
      KLIBCFileGetKeyValue(request_path.c_str(), "ha_mgr_daemon_version", version, sizeof version, 0) > 0;
  flag::Remove(request);
  version[sizeof version - 1] = '\0';
  if (!have_version || !IsVersionText(version)) {
    DYO_ERR("node agent: the restart request names no daemon version, nothing installed");
    return false;
  }
  std::string why;
  if (!InstallProgram(RootPath(kReceivedDaemon), RootPath(kInstalledDaemon), &why)) {
    DYO_ERR("node agent: cannot install the received daemon: %s", why.c_str());
    return false;
  }
  for (const char* name : {chassis::kMgrDaemonPath, chassis::kCommDaemonPath}) {
    if (!PointAt(RootPath(name), kInstalledDaemonName, &why)) {
      DYO_ERR("node agent: %s", why.c_str());
      return false;
    }
  }
  const std::string version_file = RootPath(chassis::kDaemonVersionFile);
  if (KLIBCFileSetKeyValue(version_file.c_str(), "ha_mgr_daemon_version", version, "%s=\"%s\"\n") < 0 ||
      KLIBCFileSetKeyValue(version_file.c_str(), "ha_mgr_daemon_has_restart", "yes", "%s=\"%s\"\n") < 0) {
    DYO_ERR("node agent: cannot record daemon version %s in %s", version, version_file.c_str());
    return false;
  }
  // The installed program outlives a power cycle, so its version must too:
  // the boot restores "/tmp/.dyo_mgr_daemon_version" from this record.
  const std::string carried_file = RootPath(chassis::kCarriedVersionFile);
  if (KLIBCFileSetKeyValue(carried_file.c_str(), "ha_mgr_daemon_version", version, "%s=\"%s\"\n") < 0)
    DYO_ERR("node agent: cannot record daemon version %s in %s", version, carried_file.c_str());
  unlink(RootPath(kReceivedDaemon).c_str());
  DYO_NOTICE("node agent: installed the received daemon, version %s", version);
  return true;
}

void NodeAgent::AskChassis(const std::string& verb) {
  const char* dir = nullptr;
  const chassis::NodeSpec* node = ThisChassisNode(&dir);
  if (node == nullptr) {
    DYO_ERR("node agent: no chassis to ask for %s", verb.c_str());
    return;
  }
  // Stop this node's processes first, as the shutdown scripts would.
  StopAll();
  std::string reply, error;
  if (!chassis::SendControl(chassis::ControlSocket(dir), verb + " " + node->name, &reply, &error))
    DYO_ERR("node agent: %s", error.c_str());
}

void NodeAgent::Reap() {
  int status = 0;
  for (;;) {
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    if (pid == manager_.pid) {
      manager_state_ = Describe(status);
      DYO_NOTICE("node agent: the manager (pid %d) %s", static_cast<int>(pid), manager_state_.c_str());
      WriteState();
    }
  }
}

void NodeAgent::ServeRequests() {
  for (const RequestAction& r : Requests()) {
    if (!flag::Exists(r.file)) continue;
    DYO_NOTICE("node agent: request %s: %s", r.file, r.what);
    last_request_ = r.what;
    WriteState();
    r.act(*this, r.file);
    if (flag::Exists(r.file)) flag::Remove(r.file);
  }
}

void NodeAgent::WriteState() {
  WriteRecord(RootPath(chassis::kAgentStateFile), {{"agent_pid", std::to_string(getpid())},
                                                   {"stage", stage_},
                                                   {"root", manager_root_.empty() ? "flash" : "md0"},
                                                   {"check_stage_page", page_},
                                                   {"manager", manager_state_},
                                                   {"manager_pid", std::to_string(manager_.pid)},
                                                   {"manager_start", std::to_string(manager_.start)},
                                                   {"manager_starts", std::to_string(starts_)},
                                                   {"last_request", last_request_}});
}

int NodeAgent::Run() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction child {};
  child.sa_handler = OnChild;
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &child, nullptr);
  // As the appliance's launcher does at boot: record the version of the
  // daemon this node carries, unless one was recorded already.
  const std::string version_file = RootPath(chassis::kDaemonVersionFile);
  char version[64] = {};
  if (KLIBCFileGetKeyValue(version_file.c_str(), "ha_mgr_daemon_version", version, sizeof version, 0) <= 0 &&
      KLIBCFileSetKeyValue(version_file.c_str(), "ha_mgr_daemon_version", chassis::kDaemonVersion,
                           "%s=\"%s\"\n") < 0)
    DYO_ERR("node agent: cannot record the daemon version in %s", version_file.c_str());
  // The boot scripts run, start the manager among the system's daemons and
  // then mark the boot finished: the manager's wait for it ends there.
  if (!dyo::chassis::SetBootStep(dyo::chassis::kBootStepRunning))
    DYO_ERR("node agent: cannot record boot step %d", dyo::chassis::kBootStepRunning);
  private_mounts_ = PrivateMountNamespace();
  PrepareSysrqTrigger();
  StartManager();
  if (dyo::chassis::SetBootStep(dyo::chassis::kBootStepDone))
    DYO_NOTICE("node agent: the boot is finished");
  else
    DYO_ERR("node agent: cannot record boot step %d", dyo::chassis::kBootStepDone);
  RequestWatch watch;
  while (!g_stop) {
    Reap();
    ServeRequests();
    WatchSystemArray();
    ServeSysrqTrigger();
    if (!g_stop) watch.Wait(md0_view_ ? kArrayLook : kIdleLook);
  }
  StopAll();
  manager_state_ = "stopped";
  WriteState();
  return 0;
}

int KillRecordedManager() {
  const auto state = ReadRecord(RootPath(chassis::kAgentStateFile));
  if (!state) {
    std::fprintf(stderr, "no node agent state\n");
    return 1;
  }
  const ProcessRecord rec{static_cast<pid_t>(std::atol(Field(*state, "manager_pid", "-1").c_str())),
                          std::strtoull(Field(*state, "manager_start", "0").c_str(), nullptr, 10)};
  if (rec.pid <= 1 || !StillRunning(rec)) {
    std::fprintf(stderr, "the manager is not running\n");
    return 1;
  }
  if (kill(rec.pid, SIGKILL) != 0) {
    std::fprintf(stderr, "cannot kill the manager: %s\n", strerror(errno));
    return 1;
  }
  std::printf("killed the manager, pid %d\n", static_cast<int>(rec.pid));
  return 0;
}

int AgentMain(int argc, char** argv) {
  const std::string usage = "usage: dyo_node_agent run --stage STAGE | kill-manager\n";
  if (argc == 2 && std::strcmp(argv[1], "kill-manager") == 0) return KillRecordedManager();
  if (argc == 4 && std::strcmp(argv[1], "run") == 0 && std::strcmp(argv[2], "--stage") == 0)
    return NodeAgent(argv[3]).Run();
  std::fputs(usage.c_str(), stderr);
  return 2;
}

}  // namespace dyo::sim::agent
