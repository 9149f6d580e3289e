// The decisions that move the active role without an administrator, run by
// the state controller's request threads when a monitor reports an event: a
// passive node whose partner vanished asks for a takeover; an active node
// whose volumes, links or services are worse than the partner's asks for a
// failover; both watch an upgrade and act when it hangs.
#pragma once

#include "messaging/dyo_msg.h"

// Starts a failover of this (active) node for `reason`: takes the FailOver
// command's lock group, writes the fail-over marker and the event, and hands
// the command to the handlers. 0 started, 1 none allowed (a move runs, or a
// failover from this node failed before), -1 failure.
int DYOTriggerFaileover(const char* reason);

// Event handlers; each returns 0 or -1.
int HandleRemoteHeartbeatStatusChanged(DYO_MSG* msg);
int HandleVolumeCrash(DYO_MSG* msg);
int HandleNetLinkChanged(DYO_MSG* msg);
int HandleServiceChanged(DYO_MSG* msg);
int DYOHandleUpgradeTimeout(DYO_MSG* msg);

// Every heartbeat of the partner is lost, or the partner is junior: decides
// whether this (passive) node takes the active role, reading both channels
// again right before it asks. 0 or -1.
int DYOTriggerOnLostPartner();
