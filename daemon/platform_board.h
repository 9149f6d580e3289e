// Board services the manager's start calls: remote-control power, the
// operating system's boot step and the NTP server setting.
#pragma once

int KIVOHWExternalControl(int what, int a, int b);
int KIVOSetRCPowerConfig(int on);
// The platform boot step (4: the system's boot has finished), or -1.
int KIVOBootStepGet();
// Switches the NTP server on. 0 or -1.
int KIVOEnableNtpServer();
