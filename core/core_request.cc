/*
 * Fills one DYO_MGR_REQ, sends it to the manager and frees any reply buffer, so only the return
 * code reaches the caller. A null `data` sends zero bytes whatever `size` says.
 */
#include "core/core_request.h"

#include <cstdlib>

#include "core/mgr_client.h"

namespace dyo::core {

int SendCommand(uint32_t command, const void* data, uint32_t size, bool wait, int64_t timeout) {
  DYO_MGR_REQ req{};
  req.commandType = command;
  req.dataIn = const_cast<void*>(data);
  req.dataInSize = data != nullptr ? size : 0;
  req.waitResponse = wait ? 1 : 0;
  req.timeout = timeout;
  const int rc = DYOSendReqToMgr(&req);
  std::free(req.dataOut);
  return rc;
}

}  // namespace dyo::core
