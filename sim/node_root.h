// The files a host's root needs before the system's programs run in it: the
// run-time directory with the message-queue key file, and the node's serial
// number where the kernel entry would be.
#pragma once

#include <string>

#include "sim/host.h"

namespace dyo::sim {

// Prepares `host`'s root as a node with serial `serial`. False on failure.
bool PrepareNodeRoot(const Host& host, const std::string& serial);
// The same for a root directory `root` that no Host owns yet.
bool PrepareNodeRootAt(const std::string& root, const std::string& serial);

}  // namespace dyo::sim
