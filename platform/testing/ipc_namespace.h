// Moves a test program into a private IPC namespace with message-queue
// limits that admit the system's 32536-byte records. The host's own limits
// are never touched. Needs root (CAP_SYS_ADMIN); tests skip without it.
#pragma once

namespace dyo::testing {

// True once the process runs in its own IPC namespace with raised limits.
bool EnterPrivateIpcNamespace();
bool InPrivateIpcNamespace();

}  // namespace dyo::testing

// In a test that needs message queues: skips when no private namespace.
#define DYO_REQUIRE_PRIVATE_IPC()                                                                           \
  do {                                                                                                      \
    if (!::dyo::testing::InPrivateIpcNamespace()) GTEST_SKIP() << "needs root for a private IPC namespace"; \
  } while (0)
