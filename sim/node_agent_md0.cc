// The node agent's watch over md0 while the node runs on it: md0's members
// as the kernel lists them, the fence of md0's view when this board lost
// every member, the member monitor the boot scripts start beside the
// manager, and the system-request trigger that monitor restarts the node by.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/chassis/chassis_state.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "sim/chassis_layout.h"
#include "sim/node_agent.h"
#include "sim/storage/array_rules.h"

namespace dyo::sim::agent {
namespace {

namespace fs = std::filesystem;

constexpr char kMemberDir[] = "/sys/block/md0/slaves";
constexpr char kSysrqTrigger[] = "/proc/sysrq-trigger";

// Makes the directory `dir` name exactly `members` (empty files stand for
// the kernel's links to the member devices).
void MirrorMembers(const std::string& dir, const std::vector<std::string>& members) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::set<std::string> wanted(members.begin(), members.end());
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (wanted.count(e.path().filename().string()) == 0) fs::remove(e.path(), ec);
  for (const std::string& m : members) {
    const std::string path = dir + "/" + m;
    if (!fs::exists(path, ec)) UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
  }
}

}  // namespace

bool PrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    DYO_ERR("node agent: no mount namespace of its own (%s); the node cannot run on md0", strerror(errno));
    return false;
  }
  return true;
}

void NodeAgent::WatchSystemArray() {
  if (!md0_view_) return;
  const auto shared = dyo::chassis::Chassis::FromEnv();
  const auto state = shared ? shared->Read() : std::nullopt;
  if (!state) return;  // unreadable now: look again next time
  const std::vector<std::string> members =
      storage::RunningMembers(*state, "md0", dyo::chassis::BoardLocationFromEnv());
  if (members != md0_members_) {
    MirrorMembers(RootPath(kMemberDir), members);
    md0_members_ = members;
  }
  if (!members.empty() || md0_view_->fenced()) return;
  std::string why;
  if (md0_view_->Fence(&why)) {
    DYO_ERR("node agent: this board lost every member of md0; md0 is read-only from now on");
  } else {
    DYO_ERR("node agent: %s", why.c_str());
  }
}

void NodeAgent::PrepareSysrqTrigger() {
  const std::string path = RootPath(kSysrqTrigger);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0200));
  if (!fd.valid()) DYO_ERR("node agent: cannot make %s: %s", path.c_str(), strerror(errno));
}

void NodeAgent::ServeSysrqTrigger() {
  const std::string path = RootPath(kSysrqTrigger);
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return;
  char buf[16];
  const ssize_t n = read(fd.get(), buf, sizeof buf);
  if (n <= 0) return;
  if (ftruncate(fd.get(), 0) != 0) DYO_ERR("node agent: cannot empty %s", path.c_str());
  if (std::memchr(buf, 'b', static_cast<size_t>(n)) == nullptr) return;
  DYO_ERR("node agent: immediate restart asked through %s", kSysrqTrigger);
  last_request_ = "immediate restart";
  WriteState();
  AskChassis("reboot");
}

bool NodeAgent::StartMd0Monitor() {
  WatchSystemArray();  // the monitor reads the member list from its start
  const std::string program = manager_root_ + chassis::kMd0MonitorPath;
  if (access(program.c_str(), X_OK) != 0) {
    DYO_ERR("node agent: no md0 member monitor at %s", program.c_str());
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    signal(SIGTERM, SIG_DFL);
    setenv("DYO_ROOT", manager_root_.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    DYO_ERR("node agent: cannot fork for the md0 member monitor: %s", strerror(errno));
    return false;
  }
  DYO_NOTICE("node agent: started the md0 member monitor, pid %d", static_cast<int>(pid));
  return true;
}

}  // namespace dyo::sim::agent
