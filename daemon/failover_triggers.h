// The event handlers the state controller's request threads run for monitor
// events: partner heartbeat changes, volume crashes, network link changes,
// service changes and a hung upgrade. Each returns 0 or -1.
#pragma once

#include "messaging/dyo_msg.h"

int HandleRemoteHeartbeatStatusChanged(DYO_MSG* msg);
int HandleVolumeCrash(DYO_MSG* msg);
int HandleNetLinkChanged(DYO_MSG* msg);
int HandleServiceChanged(DYO_MSG* msg);
int DYOHandleUpgradeTimeout(DYO_MSG* msg);
