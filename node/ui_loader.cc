// The user-interface loader. Not available in this build: every load fails.
#include "node/platform_board.h"
#include "platform/log.h"

extern "C" int DYOUILoadUI(int what) {
  DYO_ERR("Loading user-interface information (%d) is not available in this build", what);
  return -1;
}
