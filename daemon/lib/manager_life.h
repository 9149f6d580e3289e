// Ties the processes that speak for the manager to the manager's life. The
// heartbeats the partner watches come from the manager's children (the
// heartbeat monitor, the expander heartbeat writer) and from the detached
// peer link; when the manager dies they must end too, or the partner keeps
// seeing a healthy node that can no longer act.
#pragma once

#include <sys/types.h>

#include <string>

namespace dyo {

// In a child just forked: the kernel ends it (SIGKILL) when `parent` ends.
// False when `parent` already ended before the request took effect; the
// child must then end itself. The signal follows the thread that forked:
// fork from a thread that lives as long as the parent process (its main
// thread).
bool EndWithParent(pid_t parent);

// The environment entry that names the manager a detached program serves.
inline constexpr char kManagerPidEnv[] = "DYO_MANAGER_PID";
std::string ManagerPidEnvEntry(pid_t manager);

// In a detached program the manager started: takes the manager's pid from
// the environment (and removes it there) and starts a watcher thread that
// ends this process as soon as that manager ends. Returns false, watching
// nothing, when no manager is named; a named manager that is already gone
// ends the process at once.
bool WatchManager();

}  // namespace dyo
