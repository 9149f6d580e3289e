// main() of test programs that use message queues: private IPC namespace
// first (before any thread), then GoogleTest.
#include <gtest/gtest.h>

#include "platform/testing/ipc_namespace.h"

int main(int argc, char** argv) {
  dyo::testing::EnterPrivateIpcNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
