// The peer-communication daemon's main: the receiver runs in a child, the
// sender in this process.
#include <unistd.h>

#include <csignal>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "daemon/comm_daemon.h"
#include "daemon/daemon_entry.h"
#include "daemon/lib/manager_life.h"
#include "daemon/lib/process.h"
#include "platform/log.h"

extern "C" int KIVODYOCommDaemonMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // A write to a closed connection must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, "no") != 0)
    DYO_ERR("Failed to set ha status that remote is alive by net");

  const pid_t sender = getpid();
  const pid_t child = DYOProcFork("communication receiver");
  if (child < 0) {
    DYO_ERR("Failed to fork()");
    return -1;
  }
  if (child == 0) {
    // The receiver ends with the sender, and so with the manager it serves.
    if (!dyo::EndWithParent(sender)) _exit(1);
    dyo::comm::SocketMsgIn();
    _exit(1);
  }
  DYO_NOTICE("New communication process, MsgIn: %u, MsgOut: %u ", static_cast<unsigned>(child),
             static_cast<unsigned>(getpid()));
  // A peer link whose manager died would keep telling the partner that this
  // node is alive: it ends with its manager, so the next manager can start
  // a fresh one.
  dyo::WatchManager();
  dyo::comm::SocketMsgOut();
  return -1;
}
