// HaltCheck (60): the running tasks that block a power-off, of the node that
// asked (flag DYO_HALT_ORIGIN) and of its partner (flag DYO_HALT_PARTNER, the
// record goes to the partner and back).
#include <cstring>

#include "core/halt_check.h"
#include "node/mgr_handlers.h"
#include "node/power_off_check.h"
#include "platform/log.h"

namespace {

constexpr int kMeaninglessFlag = 0x4;

// Runs the power-off check into one block of the record (`has`, `text`).
int FillBlock(int32_t* has, char* text) {
  DYO_POWEROFF_CHECK block{};
  block.kind = *has;
  if (DYOGetPowerOffSystemCheck(&block) != 0) {
    DYO_ERR("Failed to check poweroff options");
    return -1;
  }
  *has = block.kind;
  std::memcpy(text, block.text, DYO_HALT_TEXT_SIZE);
  text[DYO_HALT_TEXT_SIZE - 1] = '\0';
  return 0;
}

}  // namespace

int DYOHandleHaltCheck(DYO_MSG* msg) {
  if (msg->dataSize != sizeof(DYO_HALT_CHECK)) {
    DYO_ERR("Parameter error");
    return -1;
  }
  DYO_HALT_CHECK record;
  std::memcpy(&record, msg->data, sizeof record);
  if ((record.flags & ~kMeaninglessFlag) == 0) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  int rc = 0;
  switch (DYOMsgPass(msg)) {
    case DYOPass::kPeer:
      rc = FillBlock(&record.partnerHas, record.partnerText);
      break;
    case DYOPass::kReturn:
      // The partner's block crossed the link: its texts end inside the record.
      record.originText[DYO_HALT_TEXT_SIZE - 1] = '\0';
      record.partnerText[DYO_HALT_TEXT_SIZE - 1] = '\0';
      rc = DYOPartnerOutcome(msg);
      break;
    case DYOPass::kOrigin:
      if ((record.flags & DYO_HALT_ORIGIN) != 0) rc = FillBlock(&record.originHas, record.originText);
      if (rc == 0 && (record.flags & DYO_HALT_PARTNER) != 0) msg->sendToRemote = 1;
      break;
  }
  std::memcpy(msg->data, &record, sizeof record);
  return rc;
}
