// Test support: the node agent program of this build run in the test's
// root (it inherits the test's settings), and stopped again.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dyo::sim::testing {

// Starts "dyo_node_agent run --stage STAGE" (beside DYO_CHASSIS_TOOL): its
// pid, -1 when fork failed.
inline pid_t StartNodeAgent(const char* stage) {
  const std::string agent =
      (std::filesystem::path(DYO_CHASSIS_TOOL).parent_path() / "dyo_node_agent").string();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(agent.c_str(), agent.c_str(), "run", "--stage", stage, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Ends the agent, which stops the manager it started, and reaps it.
inline void StopNodeAgent(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace dyo::sim::testing
