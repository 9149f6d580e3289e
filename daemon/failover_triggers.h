// The event handlers the state controller's request threads run for monitor
// events: partner heartbeat changes, volume crashes, network link changes,
// service changes and a hung upgrade. Each returns 0 or -1.
#pragma once

#include "messaging/dyo_msg.h"

int HandleRemoteHeartbeatStatusChanged(DYO_MSG* msg);
// Every heartbeat of the partner is lost, or the partner is junior: decides
// whether this node takes the active role. 0 or -1.
int DYOTriggerOnLostPartner();
int HandleVolumeCrash(DYO_MSG* msg);
int HandleNetLinkChanged(DYO_MSG* msg);
int HandleServiceChanged(DYO_MSG* msg);
int DYOHandleUpgradeTimeout(DYO_MSG* msg);
