// One simulated host: a process tree with its own network, IPC, mount and
// PID namespaces, its own root directory (DYO_ROOT) and message-queue limits
// that admit the system's records. Programs run inside it with its settings.
// Needs root. Everything inside ends when the Host is destroyed, and also
// when the creating thread dies (the host's first processes have a
// parent-death signal).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace dyo::sim {

class Host {
 public:
  // Creates the namespaces and `root_dir` (made if missing). nullptr with
  // `*error` set on failure.
  static std::unique_ptr<Host> Create(const std::string& name, const std::string& root_dir,
                                      std::string* error);
  // A host made by another process (the chassis supervisor), reached
  // through its first process `init_pid`. Ending this object leaves the
  // host running. nullptr with `*error` set when its namespaces cannot be
  // opened.
  static std::unique_ptr<Host> Attach(const std::string& name, const std::string& root_dir, pid_t init_pid,
                                      std::string* error);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& name() const { return name_; }
  const std::string& root() const { return root_; }
  // The pid (seen from outside) of the host's first process; its namespaces
  // are the host's.
  pid_t init_pid() const { return init_pid_; }
  // `abs_path` below the host's root.
  std::string Path(const std::string& abs_path) const { return root_ + abs_path; }
  // The log file the host's programs write (DYO_LOG_FILE).
  std::string LogPath() const { return root_ + "/dyo.log"; }
  std::string Log() const;

  // Settings given to every program started in the host, beside DYO_ROOT and
  // DYO_LOG_FILE (e.g. DYO_TIME_SCALE).
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // Programs started from now on see the files the host's process `pid` (as
  // the host numbers it) sees, in its mount namespace, with `root` as their
  // DYO_ROOT: a node that runs on md0 sees md0's view there.
  void UseViewOf(pid_t pid, const std::string& root) {
    view_pid_ = pid;
    view_root_ = root;
  }

  // Runs `argv` (argv[0] an absolute path on the machine) inside the host and
  // waits. The exit status, or -1 when it could not run or was killed;
  // `output` receives stdout and stderr.
  int Run(const std::vector<std::string>& argv, std::string* output = nullptr);
  // Starts `argv` inside the host without waiting: its pid as seen from
  // outside, or -1. Started programs are ended with the host.
  pid_t Spawn(const std::vector<std::string>& argv);
  // As Run, with this process's standard input, output and error (for a
  // person at a terminal).
  int RunWithTerminal(const std::vector<std::string>& argv);
  // SIGTERM, then SIGKILL when it did not end within a second.
  void Stop(pid_t pid);
  bool Running(pid_t pid) const;

  // Runs `fn` on a thread that has joined the host's network and IPC
  // namespaces: sockets it makes belong to the host's network, queues it
  // opens to the host. DYO_ROOT is not changed (see ScopedRoot). False when
  // the namespaces could not be joined (then `fn` did not run).
  bool InNamespaces(const std::function<void()>& fn) const;

 private:
  Host() = default;
  std::vector<std::string> Environment() const;
  pid_t Start(const std::vector<std::string>& argv, int out_fd, bool wait, int* status);

  bool OpenNamespaces(pid_t init_pid);

  std::string name_, root_;
  pid_t view_pid_ = -1;  // see UseViewOf
  std::string view_root_;
  bool owned_ = true;     // the host ends with this object
  pid_t outer_pid_ = -1;  // parent of the init process, in our namespaces
  pid_t init_pid_ = -1;
  UniqueFd net_ns_, ipc_ns_, mnt_ns_, pid_ns_;
  std::map<std::string, std::string> env_;
  std::vector<pid_t> spawned_;
};

// Points DYO_ROOT (and DYO_LOG_FILE) of this process at a host's root while
// it lives, so the system's functions act on that host's files. Not for use
// while other threads read the environment.
class ScopedRoot {
 public:
  explicit ScopedRoot(const Host& host);
  ~ScopedRoot();
  ScopedRoot(const ScopedRoot&) = delete;
  ScopedRoot& operator=(const ScopedRoot&) = delete;

 private:
  std::string saved_root_, saved_log_;
  bool had_root_ = false, had_log_ = false;
};

// Where the network tool lives on this machine ("" when missing).
const std::string& IpTool();

// True when this process may make hosts (root, namespaces, the network
// tool); otherwise `*why` says what is missing.
bool HostsSupported(std::string* why);

}  // namespace dyo::sim
