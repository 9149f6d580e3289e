/*
 * Makes each simulated host from a fork chain: an outer process unshares network, IPC, mount and
 * PID namespaces and raises the message-queue limits, then forks the init process that becomes pid
 * 1 there. Two pipes carry init's pid and a 0-or-errno result back to Create, which then opens the
 * namespace descriptors from init's /proc entries. Start joins those descriptors in a middle
 * process and forks the program inside, and Run, Spawn and RunWithTerminal differ only in how they
 * wire output and wait. Destroying an owned Host kills init and the outer process, which ends
 * everything inside.
 */
#include "sim/host.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dyo::sim {
namespace {

// Start's output descriptor that keeps the caller's standard streams.
constexpr int kInheritStdio = -2;

// Limits inside each host's IPC namespace: one 32536-byte record must fit.
constexpr char kMsgMax[] = "65536";
constexpr char kMsgMnb[] = "4194304";

// Retries on EINTR; a zero-byte write or any other error returns false.
bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Returns false when the pipe reaches end-of-file before `len` bytes. This is how Create sees that
// a child died without reporting.
bool ReadAll(int fd, void* data, size_t len) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    const ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteProc(const char* path, const char* value) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, value, strlen(value));
  close(fd);
  return ok;
}

// The host's first process (pid 1 of its PID namespace): its own /proc and
// /sys, then it reaps orphans until it is killed. Reports 0 or an errno on
// `ready`.
[[noreturn]] void RunInit(int ready) {
  // Dies with the outer process, so a killed outer process takes init and with it the whole PID
  // namespace.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int err = 0;
  // The recursive private remount keeps the new /proc mount from propagating back to the caller's
  // mount namespace. The /proc mounted after it lists the host's processes by the host's own
  // numbers.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    err = errno;
  // The host's own view of its network devices; not fatal when refused.
  if (err == 0 && umount2("/sys", MNT_DETACH) == 0) mount("sysfs", "/sys", "sysfs", 0, nullptr);
  // The only report on `ready` on the success path; Create blocks on it until init has mounted
  // /proc.
  WriteAll(ready, &err, sizeof err);
  close(ready);
  if (err != 0) _exit(1);
  // Orphans of the host are re-parented here: reap them. Without children
  // waitpid returns at once; then sleep until the next child ends. SIGCHLD
  // stays blocked so that it waits, pending, for the sigwaitinfo (a blocked
  // signal reaches a namespace's first process even without a handler).
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);
  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    sigwaitinfo(&child, nullptr);
  }
}

// The namespaces' creator: unshares, raises the queue limits, forks the
// init process and waits for it.
[[noreturn]] void RunOuter(int pid_out, int ready) {
  // Also covers the creator dying before the destructor runs.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int err = 0;
  // An unshared PID namespace applies only to children, so init must be a fork of this process.
  if (unshare(CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWNS | CLONE_NEWPID) != 0) err = errno;
  // These sysctls belong to the IPC namespace just unshared, so the caller's limits stay
  // untouched. A short write without errno still reports EIO.
  if (err == 0 &&
      !(WriteProc("/proc/sys/kernel/msgmax", kMsgMax) && WriteProc("/proc/sys/kernel/msgmnb", kMsgMnb)))
    err = errno != 0 ? errno : EIO;
  pid_t init = -1;
  if (err == 0) {
    init = fork();
    if (init == 0) {
      close(pid_out);
      RunInit(ready);
    }
    if (init < 0) err = errno;
  }
  // Sent on every path, -1 on failure, so Create's first read never waits forever.
  WriteAll(pid_out, &init, sizeof init);
  if (err != 0) {
    WriteAll(ready, &err, sizeof err);
    _exit(1);
  }
  // Dropping these copies leaves init as the only writer of `ready`, so Create sees EOF if init
  // dies before reporting.
  close(pid_out);
  close(ready);
  int status = 0;
  // Stays as init's parent until init ends; the destructor reaps this process.
  while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}

UniqueFd OpenNs(pid_t pid, const char* kind) {
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  return UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The exit status of the run started as `mid` (Start with wait), or -1 when
// it did not run or was killed.
int WaitRun(pid_t mid) {
  // A 127 comes from a failed setns, fork or execve, and a 128 from a program killed by a signal.
  // A program that itself exits 127 or 128 therefore also reads as -1.
  if (mid < 0) return -1;
  int st = 0;
  while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) == 127 || WEXITSTATUS(st) == 128) return -1;
  return WEXITSTATUS(st);
}

}  // namespace

const std::string& IpTool() {
  // Searched once per process and cached; the first executable path in the list wins.
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
      if (access(p, X_OK) == 0) return std::string(p);
    return std::string();
  }();
  return path;
}

bool HostsSupported(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for namespaces";
    return false;
  }
  if (IpTool().empty()) {
    *why = "needs the ip tool (iproute2)";
    return false;
  }
  return true;
}

std::unique_ptr<Host> Host::Create(const std::string& name, const std::string& root_dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(root_dir, ec);
  if (ec) {
    *error = "cannot make " + root_dir + ": " + ec.message();
    return nullptr;
  }
  // The pid pipe carries init's pid from the outer process. The ready pipe carries 0 or an errno
  // from whichever of the outer process and init reports it.
  int pid_pipe[2], ready_pipe[2];
  if (pipe2(pid_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return nullptr;
  }
  if (pipe2(ready_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    close(pid_pipe[0]);
    close(pid_pipe[1]);
    return nullptr;
  }
  std::unique_ptr<Host> host(new Host);
  host->name_ = name;
  // lexically_normal keeps a trailing separator, so the loop trims it to keep Path()
  // single-slashed. For example, "/tmp/h/" becomes "/tmp/h", and Path("/etc") gives "/tmp/h/etc".
  host->root_ = std::filesystem::absolute(root_dir).lexically_normal().string();
  while (host->root_.size() > 1 && host->root_.back() == '/') host->root_.pop_back();
  host->outer_pid_ = fork();
  if (host->outer_pid_ == 0) {
    close(pid_pipe[0]);
    close(ready_pipe[0]);
    RunOuter(pid_pipe[1], ready_pipe[1]);
  }
  // Without closing the parent's write ends, a dead child would never produce EOF on the reads
  // below.
  close(pid_pipe[1]);
  close(ready_pipe[1]);
  UniqueFd pid_in(pid_pipe[0]), ready_in(ready_pipe[0]);
  if (host->outer_pid_ < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return nullptr;
  }
  pid_t init = -1;
  // Stays EIO when a pipe closes before a value arrives, so the message still names an error.
  int err = EIO;
  if (!ReadAll(pid_in.get(), &init, sizeof init) || !ReadAll(ready_in.get(), &err, sizeof err) || err != 0 ||
      init <= 0) {
    *error = "cannot make the namespaces of host " + name + ": " + strerror(err);
    return nullptr;  // the destructor reaps the creator
  }
  // OpenNamespaces stores init_pid_ first, so on failure the destructor still kills init.
  if (!host->OpenNamespaces(init)) {
    *error = "cannot open the namespaces of host " + name;
    return nullptr;
  }
  if (host->Run({IpTool(), "link", "set", "lo", "up"}) != 0) {
    *error = "cannot bring up the loopback of host " + name;
    return nullptr;
  }
  return host;
}

bool Host::OpenNamespaces(pid_t init_pid) {
  init_pid_ = init_pid;
  net_ns_ = OpenNs(init_pid, "net");
  ipc_ns_ = OpenNs(init_pid, "ipc");
  mnt_ns_ = OpenNs(init_pid, "mnt");
  pid_ns_ = OpenNs(init_pid, "pid");
  return net_ns_.valid() && ipc_ns_.valid() && mnt_ns_.valid() && pid_ns_.valid();
}

std::unique_ptr<Host> Host::Attach(const std::string& name, const std::string& root_dir, pid_t init_pid,
                                   std::string* error) {
  std::unique_ptr<Host> host(new Host);
  // Not owned: the destructor leaves the host running, and `root_dir` is used as given,
  // unnormalised.
  host->owned_ = false;
  host->name_ = name;
  host->root_ = root_dir;
  if (init_pid <= 0 || !host->OpenNamespaces(init_pid)) {
    *error = "cannot open the namespaces of host " + name;
    host->init_pid_ = -1;
    return nullptr;
  }
  return host;
}

Host::~Host() {
  if (!owned_) return;
  // Killing the init process ends every process of the host's PID
  // namespace; its network namespace, with its end of each link, goes with
  // the last reference.
  if (init_pid_ > 0) kill(init_pid_, SIGKILL);
  if (outer_pid_ > 0) {
    kill(outer_pid_, SIGKILL);
    while (waitpid(outer_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string Host::Log() const {
  std::ifstream in(LogPath());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Host::Environment() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Precedence runs from the process environment, through the host's DYO_ROOT and DYO_LOG_FILE, to
  // env_, so SetEnv can override both. The map drops duplicates and sorts the output. For example,
  // with a process DYO_ROOT=/x, root_ "/h" and a view root "/md0", the program gets DYO_ROOT=/md0.
  env["DYO_ROOT"] = view_root_.empty() ? root_ : view_root_;
  env["DYO_LOG_FILE"] = LogPath();
  for (const auto& [k, v] : env_) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t Host::Start(const std::vector<std::string>& argv, int out_fd, bool wait, int* status) {
  if (argv.empty()) return -1;
  // Everything the children need is prepared before fork.
  std::vector<std::string> env_text = Environment();
  // The forked processes below only make system calls and need no allocation.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Opened only after joining the host's mount namespace, where /proc is the host's own, so
  // view_pid_ is numbered as the host numbers it.
  const std::string view_ns = view_pid_ > 0 ? "/proc/" + std::to_string(view_pid_) + "/ns/mnt" : "";
  int pid_pipe[2];
  if (pipe2(pid_pipe, O_CLOEXEC) != 0) return -1;

  const pid_t mid = fork();
  if (mid == 0) {
    close(pid_pipe[0]);
    // The mount namespace last: the others are found through /proc of ours.
    if (setns(net_ns_.get(), CLONE_NEWNET) != 0 || setns(ipc_ns_.get(), CLONE_NEWIPC) != 0 ||
        setns(pid_ns_.get(), CLONE_NEWPID) != 0 || setns(mnt_ns_.get(), CLONE_NEWNS) != 0)
      _exit(127);
    // The middle process itself stays in the caller's PID namespace; only this child is inside the
    // host's.
    const pid_t child = fork();
    if (child == 0) {
      // A descriptor of zero or more receives stdout and stderr, with stdin inherited.
      // kInheritStdio keeps all three streams. Any other negative value, -1 from Spawn or from Run
      // without output, sends all three to /dev/null.
      if (out_fd >= 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
      } else if (out_fd != kInheritStdio) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
          dup2(null, STDIN_FILENO);
          dup2(null, STDOUT_FILENO);
          dup2(null, STDERR_FILENO);
        }
      }
      if (!view_ns.empty()) {
        // The host's /proc names its processes by the host's own numbers.
        const int ns = open(view_ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNS) != 0) _exit(127);
        close(ns);
      }
      if (chdir("/") != 0) _exit(127);
      // Programs without the caller's terminal get their own session; RunWithTerminal stays in the
      // caller's.
      if (out_fd != kInheritStdio) setsid();
      // No PATH search: argv[0] must be an absolute path, and a failed exec yields 127.
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    // Written even when fork failed, so the parent reads -1. As seen from the caller, the pid is a
    // caller-namespace number.
    WriteAll(pid_pipe[1], &child, sizeof child);
    if (child < 0) _exit(127);
    // Without wait, the program is orphaned and re-parented to the host's init, which reaps it.
    if (!wait) _exit(0);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128);
  }
  close(pid_pipe[1]);
  UniqueFd pid_in(pid_pipe[0]);
  if (mid < 0) return -1;
  pid_t child = -1;
  if (!ReadAll(pid_in.get(), &child, sizeof child)) child = -1;
  // Start owns a descriptor of zero or more and closes the caller's copy, so Run's reader gets EOF
  // once the program and the middle process have closed theirs.
  if (out_fd >= 0) close(out_fd);
  int st = 0;
  if (!wait) {
    // The middle process exits right after reporting, so this wait is short and leaves no zombie.
    while (waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    return child;
  }
  *status = -1;
  // With wait, the caller reaps the middle process through WaitRun, whose exit status mirrors the
  // program's.
  return child < 0 ? -1 : mid;
}

int Host::Run(const std::vector<std::string>& argv, std::string* output) {
  int out[2] = {-1, -1};
  if (output != nullptr && pipe2(out, O_CLOEXEC) != 0) return -1;
  int status = -1;
  const pid_t mid = Start(argv, out[1], true, &status);
  if (output != nullptr) {
    output->clear();
    char buf[4096];
    ssize_t n;
    // Output is drained before WaitRun, so a program that fills the pipe never blocks while nobody
    // reads.
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output->append(buf, static_cast<size_t>(n));
    close(out[0]);
  }
  return WaitRun(mid);
}

int Host::RunWithTerminal(const std::vector<std::string>& argv) {
  int status = -1;
  const pid_t mid = Start(argv, kInheritStdio, true, &status);
  return WaitRun(mid);
}

pid_t Host::Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = Start(argv, -1, false, nullptr);
  if (pid > 0) spawned_.push_back(pid);
  return pid;
}

bool Host::Running(pid_t pid) const {
  if (kill(pid, 0) != 0) return false;
  // A process that ended but is not reaped yet still answers kill(0).
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] != 'Z';
}

void Host::Stop(pid_t pid) {
  if (pid <= 0 || !Running(pid)) return;
  kill(pid, SIGTERM);
  // 100 polls at 10 ms give the one-second grace before SIGKILL.
  for (int i = 0; i < 100 && Running(pid); ++i) usleep(10000);
  if (Running(pid)) kill(pid, SIGKILL);
}

bool Host::InNamespaces(const std::function<void()>& fn) const {
  bool joined = false;
  // setns changes only the calling thread, so a throwaway thread joins the namespaces and the
  // caller keeps its own. join() guarantees `fn` has finished before the captures go out of scope.
  std::thread worker([&] {
    if (setns(net_ns_.get(), CLONE_NEWNET) != 0 || setns(ipc_ns_.get(), CLONE_NEWIPC) != 0) return;
    joined = true;
    fn();
  });
  worker.join();
  return joined;
}

ScopedRoot::ScopedRoot(const Host& host) {
  // Both whether each variable was set and its old value are kept, so the destructor restores it
  // exactly or unsets it.
  if (const char* v = getenv("DYO_ROOT")) {
    had_root_ = true;
    saved_root_ = v;
  }
  if (const char* v = getenv("DYO_LOG_FILE")) {
    had_log_ = true;
    saved_log_ = v;
  }
  setenv("DYO_ROOT", host.root().c_str(), 1);
  setenv("DYO_LOG_FILE", host.LogPath().c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
  if (had_root_)
    setenv("DYO_ROOT", saved_root_.c_str(), 1);
  else
    unsetenv("DYO_ROOT");
  if (had_log_)
    setenv("DYO_LOG_FILE", saved_log_.c_str(), 1);
  else
    unsetenv("DYO_LOG_FILE");
}

}  // namespace dyo::sim
