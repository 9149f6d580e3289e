// The halt-option check: asks this node's manager for HaltCheck and waits for
// the record it answers, with the running tasks of this node and the partner.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/halt_check.h"
#include "core/mgr_client.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kHaltCheck = 60;
constexpr int kHaltBlocks = DYO_HALT_ORIGIN | DYO_HALT_PARTNER;

}  // namespace

extern "C" int KIVODYOCheckHaltOpt(int flags, DYO_HALT_CHECK* record, int wait) {
  if (record == nullptr || wait != 1 || (flags & kHaltBlocks) == 0) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  DYO_HALT_CHECK request{};
  request.flags = flags;
  DYO_MGR_REQ req{};
  req.commandType = kHaltCheck;
  req.dataIn = &request;
  req.dataInSize = sizeof request;
  req.waitResponse = 1;
  const int rc = DYOSendReqToMgr(&req);
  std::unique_ptr<void, decltype(&std::free)> reply(req.dataOut, &std::free);
  if (rc != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to send request: %d", rc);
    return -2;
  }
  if (reply == nullptr || req.dataOutSize != sizeof(DYO_HALT_CHECK)) {
    DYO_ERR("Halt check answered %u bytes", req.dataOutSize);
    return -3;
  }
  std::memcpy(record, reply.get(), sizeof *record);
  record->originText[DYO_HALT_TEXT_SIZE - 1] = '\0';
  record->partnerText[DYO_HALT_TEXT_SIZE - 1] = '\0';
  return 0;
}
