// The chassis supervisor: the long-lived process of one running chassis. It
// holds the namespaces of both nodes and of the backplane (the bridges that
// stand for the cluster cable and the LAN), starts each node's agent, and
// acts on the requests of its control socket (power, links, down). Every
// node process ends when the supervisor ends.
#pragma once

#include <string>

namespace dyo::sim::chassis {

struct SupervisorOptions {
  std::string dir;           // the chassis directory (absolute)
  std::string daemon;        // the cluster daemon program
  std::string agent;         // the node agent program
  std::string tools_path;    // directories put first on the nodes' PATH
  std::string time_scale;    // DYO_TIME_SCALE of the node programs
  std::string storage_tool;  // the stand-in of mdadm/mount/umount
  std::string cluster_tool;  // the cluster's command-line tool ("" none)
  // The stage each node's agent starts the manager in at power-on, by
  // board; empty: "check_stage" (the boot procedure decides the roles).
  std::string stages[2];
  std::string md0_monitor = {};  // md0's member monitor program ("" none)
};

// Runs the chassis until it is brought down. Writes "ok" or "error TEXT" and
// a newline to `ready_fd` once both nodes are started (or could not be), then
// closes it. The exit status.
int RunSupervisor(const SupervisorOptions& options, int ready_fd);

}  // namespace dyo::sim::chassis
