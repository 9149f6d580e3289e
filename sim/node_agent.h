// The node agent: inside each chassis node it plays the appliance's boot
// scripts and daemon launcher. It starts the manager in the stage asked for,
// keeps the ids of what it started (it is the subreaper of the node's
// processes, so even detached daemons stay below it), and acts on the
// request files the system writes, one table entry per file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/process_record.h"

namespace dyo::sim::agent {

class NodeAgent;

// One request file (an absolute machine path, through DYO_ROOT) and what
// the agent does when it appears. The file is removed before the action.
struct RequestAction {
  const char* file;
  const char* what;  // for the log and the state file
  std::function<void(NodeAgent&)> act;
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
  // Asks the chassis to power-cycle / power off this node.
  void AskChassis(const std::string& verb);

  const std::string& stage() const { return stage_; }

 private:
  void Reap();
  void ServeRequests();
  void WriteState();
  std::vector<pid_t> Descendants() const;

  std::string stage_;
  ProcessRecord manager_;
  std::string manager_state_ = "not started";
  int starts_ = 0;
  std::string last_request_;
};

// Kills the manager the agent recorded (a crash, for fault tests): checked
// against its recorded start time, never by name. The exit status of the
// "kill-manager" command.
int KillRecordedManager();

// The agent program: "run --stage STAGE" or "kill-manager".
int AgentMain(int argc, char** argv);

}  // namespace dyo::sim::agent
