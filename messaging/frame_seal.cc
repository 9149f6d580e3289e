#include "messaging/frame_seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

#include "platform/log.h"

namespace dyo::link {

const uint8_t kFramePrefix[kFramePrefixSize] = {0xD7, 0x59, 0x4F, 0x1E, 0x4B, 0x69, 0x76, 0x6F,
                                                0x44, 0x59, 0x4F, 0x2D, 0x46, 0x72, 0x6D, 0xA5};

namespace {

// The block's tail behind the lead-in and the record: the MAC, then zeros.
constexpr size_t kTailSize = kBlockSize - kMacOffset;
static_assert(kRandomLeadIn % 16 == 0 && kRecordSize % 16 == 0 && kTailSize % 16 == 0,
              "each part of the block is encrypted on its own and must be whole cipher blocks");

// The working block of Open is wiped before it is freed: it holds a clear
// record.
struct BlockFree {
  void operator()(uint8_t* p) const {
    OPENSSL_cleanse(p, kBlockSize);
    delete[] p;
  }
};

}  // namespace

struct FrameSealer::State {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* mac_ctx = nullptr;
  std::unique_ptr<uint8_t[], BlockFree> block;  // made by the first Open

  ~State() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
  }

  // Keys the contexts once; the key schedules stay for every frame.
  bool Init(const LinkKeys& keys) {
    enc = EVP_CIPHER_CTX_new();
    dec = EVP_CIPHER_CTX_new();
    mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    if (enc == nullptr || dec == nullptr || mac_ctx == nullptr) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return EVP_CipherInit_ex(enc, EVP_aes_128_cbc(), nullptr, keys.aes_key.data(), keys.aes_iv.data(), 1) ==
               1 &&
           EVP_CipherInit_ex(dec, EVP_aes_128_cbc(), nullptr, keys.aes_key.data(), keys.aes_iv.data(), 0) ==
               1 &&
           EVP_MAC_init(mac_ctx, keys.mac_key.data(), keys.mac_key.size(), params) == 1;
  }

  // Starts a block: the same IV for every frame, no padding (the block is a
  // whole number of cipher blocks).
  static bool Restart(EVP_CIPHER_CTX* ctx, const LinkKeys& keys) {
    return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, keys.aes_iv.data(), -1) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  }

  static bool Update(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t len, uint8_t* out) {
    int n = 0;
    return EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1 && static_cast<size_t>(n) == len;
  }

  static bool Finish(EVP_CIPHER_CTX* ctx, uint8_t* out) {
    int n = 0;
    return EVP_CipherFinal_ex(ctx, out, &n) == 1 && n == 0;
  }

  // HMAC-SHA256 of `lead_in` and `record`, with the key given at Init.
  bool Mac(const uint8_t* lead_in, const uint8_t* record, uint8_t* out) {
    size_t n = 0;
    return EVP_MAC_init(mac_ctx, nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(mac_ctx, lead_in, kRandomLeadIn) == 1 &&
           EVP_MAC_update(mac_ctx, record, kRecordSize) == 1 &&
           EVP_MAC_final(mac_ctx, out, &n, kMacSize) == 1 && n == kMacSize;
  }
};

FrameSealer::FrameSealer(const LinkKeys& keys) : keys_(keys), state_(std::make_unique<State>()) {
  if (!state_->Init(keys_)) state_.reset();
}

FrameSealer::~FrameSealer() = default;

SealResult FrameSealer::Seal(const uint8_t* record, uint8_t* frame) {
  if (record == nullptr || frame == nullptr) return SealResult::kBadArgument;
  if (!state_) {
    DYO_ERR("Failed to set openssl key");
    return SealResult::kCipherFailed;
  }
  uint8_t lead_in[kRandomLeadIn];
  if (RAND_bytes(lead_in, sizeof lead_in) != 1) {
    DYO_ERR("Failed to get random bytes");
    return SealResult::kCipherFailed;
  }
  // The block is encrypted part by part straight into the frame: lead-in,
  // record, then the MAC and the zero tail.
  uint8_t tail[kTailSize] = {};
  uint8_t* out = frame + kFramePrefixSize;
  const bool ok = state_->Mac(lead_in, record, tail) && State::Restart(state_->enc, keys_) &&
                  State::Update(state_->enc, lead_in, kRandomLeadIn, out) &&
                  State::Update(state_->enc, record, kRecordSize, out + kRandomLeadIn) &&
                  State::Update(state_->enc, tail, kTailSize, out + kMacOffset) &&
                  State::Finish(state_->enc, out + kBlockSize);
  OPENSSL_cleanse(lead_in, sizeof lead_in);
  if (!ok) {
    DYO_ERR("Failed to set openssl key");
    return SealResult::kCipherFailed;
  }
  std::memcpy(frame, kFramePrefix, kFramePrefixSize);
  return SealResult::kOk;
}

SealResult FrameSealer::Open(const uint8_t* frame, uint8_t* record) {
  if (frame == nullptr || record == nullptr) {
    DYO_ERR("Bad parameter");
    return SealResult::kBadArgument;
  }
  if (!state_) {
    DYO_ERR("Failed to set openssl key");
    return SealResult::kCipherFailed;
  }
  if (!state_->block) {
    state_->block.reset(new (std::nothrow) uint8_t[kBlockSize]());
    if (!state_->block) {
      DYO_ERR("Failed to calloc");
      return SealResult::kBadArgument;
    }
  }
  uint8_t* block = state_->block.get();
  if (!State::Restart(state_->dec, keys_) ||
      !State::Update(state_->dec, frame + kFramePrefixSize, kBlockSize, block) ||
      !State::Finish(state_->dec, block + kBlockSize)) {
    DYO_ERR("Failed to set openssl key");
    return SealResult::kCipherFailed;
  }
  uint8_t mac[kMacSize];
  if (!state_->Mac(block, block + kRandomLeadIn, mac)) return SealResult::kCipherFailed;
  if (CRYPTO_memcmp(mac, block + kMacOffset, kMacSize) != 0) return SealResult::kBadMac;
  std::memcpy(record, block + kRandomLeadIn, kRecordSize);
  return SealResult::kOk;
}

SealResult SealFrame(const LinkKeys& keys, const uint8_t* record, uint8_t* frame) {
  if (record == nullptr || frame == nullptr) return SealResult::kBadArgument;
  return FrameSealer(keys).Seal(record, frame);
}

SealResult OpenFrame(const LinkKeys& keys, const uint8_t* frame, uint8_t* record) {
  if (frame == nullptr || record == nullptr) {
    DYO_ERR("Bad parameter");
    return SealResult::kBadArgument;
  }
  return FrameSealer(keys).Open(frame, record);
}

SealTag SealTagOf(const uint8_t* frame) {
  SealTag tag;
  std::memcpy(tag.data(), frame + kFramePrefixSize, tag.size());
  return tag;
}

long FindFramePrefix(std::span<const uint8_t> buf) {
  const uint8_t* const begin = buf.data();
  const uint8_t* const end = begin + buf.size();
  // memchr skips to each candidate first byte: a full buffer of stray bytes
  // is the common case of a desynchronised stream.
  for (const uint8_t* p = begin; p != end; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, kFramePrefix[0], static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    // A candidate too close to the end may be a prefix cut by it.
    if (static_cast<size_t>(end - p) < kFramePrefixSize ||
        std::memcmp(p, kFramePrefix, kFramePrefixSize) == 0)
      return p - begin;
  }
  return -1;
}

}  // namespace dyo::link
