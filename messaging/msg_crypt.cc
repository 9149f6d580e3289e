#include "messaging/msg_crypt.h"

#include <memory>

#include "messaging/frame_seal.h"
#include "platform/log.h"

static_assert(DYO_FRAME_SIZE == dyo::link::kFrameSize);
static_assert(sizeof(DYO_MSG) == dyo::link::kRecordSize);

namespace {

// The sealer for this node's link keys, made once per thread and kept while
// the keys stay the same (a link seals or opens frame after frame; one that
// could not be set up is made again at the next call); null, logged, when
// the key file is refused.
dyo::link::FrameSealer* SealerForCall() {
  thread_local std::unique_ptr<dyo::link::FrameSealer> sealer;
  const auto keys = dyo::link::NodeLinkKeys();
  if (!keys) {
    DYO_ERR("Failed to set openssl key");
    return nullptr;
  }
  if (!sealer || !sealer->ok() || !dyo::link::SameKeys(sealer->keys(), *keys))
    sealer = std::make_unique<dyo::link::FrameSealer>(*keys);
  return sealer.get();
}

int ToResult(dyo::link::SealResult r) { return static_cast<int>(r); }

}  // namespace

extern "C" int DYOEncryptMsgNet(const DYO_MSG* record, unsigned char* frame) {
  if (record == nullptr || frame == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  auto* sealer = SealerForCall();
  if (sealer == nullptr) return -2;
  return ToResult(sealer->Seal(reinterpret_cast<const uint8_t*>(record), frame));
}

extern "C" int DYODecryptMsgNet(const unsigned char* frame, DYO_MSG* record) {
  if (record == nullptr || frame == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  auto* sealer = SealerForCall();
  if (sealer == nullptr) return -2;
  const auto r = sealer->Open(frame, reinterpret_cast<uint8_t*>(record));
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
