// The node agent: inside each chassis node it plays the appliance's boot
// scripts and daemon launcher. It starts the manager in the stage asked for,
// keeps the ids of what it started (it is the subreaper of the node's
// processes, so even detached daemons stay below it), and acts on the
// request files the system writes, one table entry per file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/md0_view.h"
#include "sim/process_record.h"

namespace dyo::sim::agent {

class NodeAgent;

// One request file (an absolute machine path, through DYO_ROOT) and what
// the agent does when it appears. The action removes the file: after reading
// it, and before anything that stops or power-cycles the node.
struct RequestAction {
  const char* file;
  const char* what;  // for the log and the state file
  std::function<void(NodeAgent&, const char* file)> act;
};

// The table of requests the agent serves.
const std::vector<RequestAction>& Requests();

class NodeAgent {
 public:
  explicit NodeAgent(std::string stage) : stage_(std::move(stage)) {}

  // Starts the manager and serves requests until SIGTERM; then stops every
  // process below it. The exit status.
  int Run();

  // The actions of the table.
  bool StartManager();
  // Stops every process below the agent: SIGTERM, then SIGKILL for those
  // still there after a grace time; reaps them.
  void StopAll();
  void RestartManager();
  // The boot scripts' switch to the active role: stop everything, make sure
  // this board runs md0 (assembled with the uuid of "/tmp/md_uuid"), mount
  // md0's view with the node's own hardware paths (proc, sys, dev, tmp,
  // var/run) and start the manager in "active_stage" with md0's content as
  // its root, and md0's member monitor beside it. When the array tool
  // refuses, the node restarts junior instead.
  void GoActive();
  // Stop everything, leave md0 if this board runs it, and start the
  // manager in "junior_stage" on the node's own root.
  void GoJunior();
  // The check-stage web page: on or off, as recorded in the state file.
  void SetCheckStagePage(bool on);
  // The launcher's part of a daemon update, for the request `request`: the
  // version it names (digits only) and the received daemon
  // "/tmp/dyo/kivo_dyo_daemon_static", installed as the node's daemon
  // program (a temporary copy, made executable, renamed over it; the
  // manager's program names then run it); the version and the restart
  // recorded in "/tmp/.dyo_mgr_daemon_version"; the request removed in any
  // case. False when nothing was installed.
  bool InstallReceivedDaemon(const char* request);
  // Asks the chassis to power-cycle / power off this node.
  void AskChassis(const std::string& verb);

  const std::string& stage() const { return stage_; }

 private:
  void Reap();
  void ServeRequests();
  // While the node runs on md0: mirrors the members this board still runs
  // md0 with into "/sys/block/md0/slaves" and fences md0's view once none
  // is left (node_agent_md0.cc).
  void WatchSystemArray();
  // The kernel's system-request trigger "/proc/sysrq-trigger": "b" written
  // to it restarts the node at once.
  void PrepareSysrqTrigger();
  void ServeSysrqTrigger();
  // md0's member monitor, on md0's content; false when it cannot start.
  bool StartMd0Monitor();
  void WriteState();
  std::vector<pid_t> Descendants() const;

  // Assembles md0 for this board; false with `*why` when refused.
  bool AssembleSystemArray(std::string* why);
  // Mounts md0's view with the node root's hardware paths; md0's root, ""
  // on failure.
  std::string LinkSystemArray(std::string* why);
  void StopSystemArray();
  // The data arrays (md2, md3, ...) beside md0: assembled from the members
  // this board has when it goes active (degraded when it may run without the
  // others), stopped when it leaves the active role.
  void AssembleDataArrays();
  void StopDataArrays();

  std::string stage_;
  std::string manager_root_;     // "" the node root, else md0's content dir
  bool private_mounts_ = false;  // a mount namespace of its own: md0 can be mounted
  std::optional<SystemArrayView> md0_view_;
  std::vector<std::string> md0_members_;  // as last mirrored into sysfs
  std::string page_ = "off";
  ProcessRecord manager_;
  std::string manager_state_ = "not started";
  int starts_ = 0;
  std::string last_request_;
};

// Gives the calling process a mount namespace of its own, private to it and
// its children, where md0's view is mounted. False (logged) when it cannot.
bool PrivateMountNamespace();

// Kills the manager the agent recorded (a crash, for fault tests): checked
// against its recorded start time, never by name. The exit status of the
// "kill-manager" command.
int KillRecordedManager();

// The agent program: "run --stage STAGE" or "kill-manager".
int AgentMain(int argc, char** argv);

}  // namespace dyo::sim::agent
