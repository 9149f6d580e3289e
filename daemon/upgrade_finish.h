// The active node's start duty for an update under way when it went down:
// "/.dyo_upgrade" names the node that installed the update. Another node's
// marker is a failed update; this node's ends the partner's update state or
// has the partner rewrite its boot device and restart.
#pragma once

namespace dyo::mgr {

// Runs the step for the marker at "/.dyo_upgrade" (which exists); `local_sn`
// is this node's serial number. Failures are logged and raised as events.
void FinishUpgrade(const char* local_sn);

// Asks the partner to bring its boot device to this node's system: checks
// that the partner is the configured one, has it rewrite its boot device
// from this node's recover archive, restarts it and starts the watch of its
// restart. Tried a bounded number of times; 0 once a try got through, -1
// (logged, event raised) when every try failed or the boot-order lock said
// to stop.
int AskPartnerToUpgrade();

}  // namespace dyo::mgr
