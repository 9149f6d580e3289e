#include "messaging/frame_seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/log.h"

namespace dyo::link {

const uint8_t kFramePrefix[kFramePrefixSize] = {0xD7, 0x59, 0x4F, 0x1E, 0x4B, 0x69, 0x76, 0x6F,
                                                0x44, 0x59, 0x4F, 0x2D, 0x46, 0x72, 0x6D, 0xA5};

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The working block is wiped before it is freed: it holds a clear record.
struct BlockFree {
  void operator()(uint8_t* p) const {
    OPENSSL_cleanse(p, kBlockSize);
    delete[] p;
  }
};
using Block = std::unique_ptr<uint8_t[], BlockFree>;

Block NewBlock() { return Block(new (std::nothrow) uint8_t[kBlockSize]()); }

// AES-128-CBC over exactly one block, no padding: the same bytes as the
// low-level CBC call with a fresh copy of the IV.
bool Crypt(const LinkKeys& keys, bool encrypt, const uint8_t* in, uint8_t* out) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keys.aes_key.data(), keys.aes_iv.data(),
                        encrypt ? 1 : 0) != 1)
    return false;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  int len = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(kBlockSize)) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out + len, &tail) != 1) return false;
  return static_cast<size_t>(len + tail) == kBlockSize;
}

bool Mac(const LinkKeys& keys, const uint8_t* block, uint8_t* mac) {
  unsigned int mac_len = 0;
  return HMAC(EVP_sha256(), keys.mac_key.data(), static_cast<int>(keys.mac_key.size()), block, kMacOffset,
              mac, &mac_len) != nullptr &&
         mac_len == kMacSize;
}

}  // namespace

SealResult SealFrame(const LinkKeys& keys, const uint8_t* record, uint8_t* frame) {
  if (record == nullptr || frame == nullptr) return SealResult::kBadArgument;
  Block block = NewBlock();
  if (!block) {
    DYO_ERR("Failed to calloc");
    return SealResult::kBadArgument;
  }
  if (RAND_bytes(block.get(), kRandomLeadIn) != 1) {
    DYO_ERR("Failed to get random bytes");
    return SealResult::kCipherFailed;
  }
  std::memcpy(block.get() + kRandomLeadIn, record, kRecordSize);
  if (!Mac(keys, block.get(), block.get() + kMacOffset) ||
      !Crypt(keys, true, block.get(), frame + kFramePrefixSize)) {
    DYO_ERR("Failed to set openssl key");
    return SealResult::kCipherFailed;
  }
  std::memcpy(frame, kFramePrefix, kFramePrefixSize);
  return SealResult::kOk;
}

SealResult OpenFrame(const LinkKeys& keys, const uint8_t* frame, uint8_t* record) {
  if (frame == nullptr || record == nullptr) {
    DYO_ERR("Bad parameter");
    return SealResult::kBadArgument;
  }
  Block block = NewBlock();
  if (!block) {
    DYO_ERR("Failed to calloc");
    return SealResult::kBadArgument;
  }
  if (!Crypt(keys, false, frame + kFramePrefixSize, block.get())) {
    DYO_ERR("Failed to set openssl key");
    return SealResult::kCipherFailed;
  }
  uint8_t mac[kMacSize];
  if (!Mac(keys, block.get(), mac)) return SealResult::kCipherFailed;
  if (CRYPTO_memcmp(mac, block.get() + kMacOffset, kMacSize) != 0) return SealResult::kBadMac;
  std::memcpy(record, block.get() + kRandomLeadIn, kRecordSize);
  return SealResult::kOk;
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
