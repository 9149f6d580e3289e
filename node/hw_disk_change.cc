// The disk-change notice of the hardware inventory. The array tracking that
// acts on it is not in this build, so the notice cannot be delivered.
#include "node/hw_info.h"
#include "platform/log.h"

extern "C" int DYOHWSendDiskChange(void) {
  DYO_ERR("Sending the disk change notice is not available in this build");
  return -1;
}
