// The manager's monitor processes; each routine runs for ever.
#pragma once

void DYOMonitorHeartbeat();
void DYOMonitorNetStatus();
void DYOMonitorAndSendInfoToRemote();
void DYOMonitorVolumeStatus();
