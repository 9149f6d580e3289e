#include "messaging/msg_crypt.h"

#include "messaging/frame_seal.h"
#include "platform/log.h"

static_assert(DYO_FRAME_SIZE == dyo::link::kFrameSize);
static_assert(sizeof(DYO_MSG) == dyo::link::kRecordSize);

namespace {

int ToResult(dyo::link::SealResult r) { return static_cast<int>(r); }

// The node's link keys for one call; logs and yields nothing when the key
// file is refused.
std::optional<dyo::link::LinkKeys> KeysForCall() {
  auto keys = dyo::link::NodeLinkKeys();
  if (!keys) DYO_ERR("Failed to set openssl key");
  return keys;
}

}  // namespace

extern "C" int DYOEncryptMsgNet(const DYO_MSG* record, unsigned char* frame) {
  if (record == nullptr || frame == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const auto keys = KeysForCall();
  if (!keys) return -2;
  return ToResult(dyo::link::SealFrame(*keys, reinterpret_cast<const uint8_t*>(record), frame));
}

extern "C" int DYODecryptMsgNet(const unsigned char* frame, DYO_MSG* record) {
  if (record == nullptr || frame == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const auto keys = KeysForCall();
  if (!keys) return -2;
  const auto r = dyo::link::OpenFrame(*keys, frame, reinterpret_cast<uint8_t*>(record));
  if (r == dyo::link::SealResult::kBadMac) DYO_ERR("Frame authentication failed, dropped");
  return ToResult(r);
}

extern "C" int DYOCheckEncryptMsgPrefix(const unsigned char* buf) {
  if (buf == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  return static_cast<int>(dyo::link::FindFramePrefix({buf, DYO_FRAME_SIZE}));
}
