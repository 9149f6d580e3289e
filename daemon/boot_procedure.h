// The boot procedure that decides a starting node's role, and the release of
// the partner's boot lock.
#pragma once

#include <cstdio>

#include "node/lan_check.h"  // DYOUnlockRemoteBootLock

// Runs the boot procedure with the boot lock slot. 0 or -1.
int DYOBootProcedure(FILE** bootLock);
// A restarted passive node during an upgrade stays passive. 0 or -1.
int BecomePassive(int wake);
