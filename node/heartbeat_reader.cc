// Reading the partner's expander heartbeat, and the enclosure-presence test.
// The heartbeat needs the enclosure library, which is not in this build, so
// nothing can be read (-1). Enclosure presence is the kernel's enclosure
// class: each enclosure the SCSI layer found is an entry of
// "/sys/class/enclosure".
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <string>

#include "node/heartbeat.h"
#include "platform/log.h"
#include "platform/paths.h"

extern "C" int DYOGetRemoteExpanderHB(void) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) DYO_NOTICE("Reading the expander heartbeat is not available in this build");
  return -1;
}

extern "C" int DYOChkIfEncLinked(void) {
  const std::string dir = dyo::RootPath("/sys/class/enclosure");
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    DYO_ERR("Failed to enum all enclosures");
    return -1;
  }
  int found = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}
