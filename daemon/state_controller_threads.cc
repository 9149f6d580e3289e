// Starting the state controller: five pairs of detached threads, each pair a
// request thread then a response thread.
#include <pthread.h>

#include "daemon/lib/process.h"
#include "daemon/state_controller.h"
#include "platform/log.h"

int dyo::sc::StartStateControllerThreads() {
  for (int i = 0; i < kThreadPairs; ++i) {
    pthread_t req, res;
    if (ThreadCreate(&req, MgrStateControllerReq) != 0 || ThreadCreate(&res, MgrStateControllerRes) != 0) {
      DYO_ERR("Failed to create ha mgr request state controller thread");
      return -1;
    }
  }
  return 0;
}
