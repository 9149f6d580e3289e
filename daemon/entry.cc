/*
 * Dispatches one binary to the manager or peer-link main by the exact last path component of
 * argv[0].
 */
#include <cstring>

#include "daemon/daemon_entry.h"
#include "platform/log.h"

extern "C" int KIVODYODaemonEntry(int argc, char** argv) {
  // A missing argv[0] becomes an empty name, which matches neither role.
  const char* path = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  if (std::strcmp(name, DYO_MGR_DAEMON_NAME) == 0) return KIVODYOMgrDaemonMain(argc, argv);
  if (std::strcmp(name, DYO_COMM_DAEMON_NAME) == 0) return KIVODYOCommDaemonMain(argc, argv);
  DYO_ERR("Unknown daemon: %s", name);
  return 255;
}
