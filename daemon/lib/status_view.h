// The few status keys a monitor looks at every pass (roles, runtime
// operation, the partner's liveness), read again only when the status store
// may have changed: an idle node's monitors cost no file reads.
#pragma once

#include "platform/file_watch.h"

namespace dyo {

class StatusView {
 public:
  StatusView();

  int LocalRole() { return Fresh().local_role; }
  int RemoteRole() { return Fresh().remote_role; }
  // The operation nibble of the runtime status (DYO_OP_*).
  int RuntimeOperation() { return Fresh().operation; }
  bool RemoteAliveByNet() { return Fresh().alive_by_net; }
  bool RemoteAliveByExpander() { return Fresh().alive_by_expander; }

 private:
  struct Values {
    int local_role = 0;
    int remote_role = 0;
    int operation = 0;
    bool alive_by_net = false;
    bool alive_by_expander = false;
  };
  const Values& Fresh();

  FileWatch watch_;
  Values values_;
};

}  // namespace dyo
