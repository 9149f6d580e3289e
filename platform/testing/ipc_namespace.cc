/*
 * Moves the process into a new IPC namespace with unshare and then writes raised msgmax and msgmnb
 * values into that namespace's /proc entries. g_private records that both steps succeeded, so a
 * later call returns at once and InPrivateIpcNamespace reports the state.
 */
#include "platform/testing/ipc_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

namespace dyo::testing {
namespace {

bool g_private = false;

bool WriteProc(const char* path, const char* value) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, value, strlen(value)) == static_cast<ssize_t>(strlen(value));
  close(fd);
  return ok;
}

}  // namespace

bool EnterPrivateIpcNamespace() {
  if (g_private) return true;
  if (unshare(CLONE_NEWIPC) != 0) return false;
  // These entries belong to the new namespace only.
  g_private =
      WriteProc("/proc/sys/kernel/msgmax", "65536") && WriteProc("/proc/sys/kernel/msgmnb", "4194304");
  return g_private;
}

bool InPrivateIpcNamespace() { return g_private; }

}  // namespace dyo::testing
