// The manager's monitor processes; each routine runs for ever.
#pragma once

void DYOMonitorHeartbeat();
void DYOMonitorNetStatus();
void DYOMonitorAndSendInfoToRemote();
void DYOMonitorVolumeStatus();

// Of the volume monitor's process. UpdateHWInfo: refreshes the failed-hardware
// keys, writing them all again when *force is set; *force comes back set
// when the next call must do so. checkHaltBlocking: keeps the blocking-task
// keys current. Both 0 or -1.
int UpdateHWInfo(bool* force);
int checkHaltBlocking();
