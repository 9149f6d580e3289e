/*
 * Carries out the hand-over's cryptography with OpenSSL's EVP interface. Each side makes an X25519
 * key with NewEphemeralKey and sends its raw public half. DeriveSession then runs X25519 and
 * HKDF-SHA256 to get a 32-byte seal key and a 32-byte confirm key. The offerer lays out the link
 * keys and blob with PackSealed and seals them with SealAnswer; the joiner reverses this with
 * OpenAnswer and UnpackSealed. ProofOf is the HMAC over the transcript with the confirm key.
 * Secret values in between live in SecretBytes, which wipe themselves on scope exit.
 */
#include "node/pair_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <span>

namespace dyo::pairing {
namespace {

// Pack and Unpack place the blob right after the 64 bytes of link keys, so this size has to hold.
static_assert(sizeof(link::LinkKeys) == kLinkKeysSize, "the link keys travel as one 64-byte block");

// Used without its NUL (sizeof - 1) as the start of the HKDF info.
constexpr char kInfoLabel[] = "DYOPAIR1 link key hand-over";

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The bytes of `answer` the seal authenticates: everything before `sealed`.
std::span<const uint8_t> AnswerAad(const PairKeysRecord& answer) {
  // The span points into the record, so the cipher authenticates what the fields hold at the
  // moment it reads them; SealAnswer fills the nonce before that read.
  return {reinterpret_cast<const uint8_t*>(&answer), offsetof(PairKeysRecord, sealed)};
}

bool SharedSecret(EVP_PKEY* own, const uint8_t (&peer_public)[kPublicKeySize], SecretBytes<32>* out) {
  KeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public, kPublicKeySize));
  if (!peer) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
  // len is both input and output: any derived length other than 32 counts as failure.
  size_t len = out->bytes.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out->data(), &len) != 1 || len != out->bytes.size())
    return false;
  // A low-order peer point gives the all-zero secret: nothing is bound then.
  uint8_t any = 0;
  // The OR over every byte is zero only when all 32 bytes are zero.
  for (uint8_t b : out->bytes) any |= b;
  return any != 0;
}

}  // namespace

void Wipe(void* p, size_t size) { OPENSSL_cleanse(p, size); }

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

KeyPtr NewEphemeralKey() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* key = nullptr;
  // On failure the context is freed by PkeyCtxPtr and the caller gets a null KeyPtr.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
  return KeyPtr(key);
}

bool PublicKeyOf(EVP_PKEY* key, uint8_t (&out)[kPublicKeySize]) {
  size_t len = kPublicKeySize;
  // False unless the raw key comes back exactly kPublicKeySize bytes long.
  return EVP_PKEY_get_raw_public_key(key, out, &len) == 1 && len == kPublicKeySize;
}

std::string CodeOf(const uint8_t (&public_key)[kPublicKeySize]) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(public_key, kPublicKeySize, digest, &len, EVP_sha256(), nullptr) != 1 || len < 4) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string code;
  // A dash goes in before the third byte. For example, the digest bytes a1 b2 c3 d4 give
  // "a1b2-c3d4".
  for (int i = 0; i < 4; ++i) {
    if (i == 2) code += '-';
    code += kHex[digest[i] >> 4];
    code += kHex[digest[i] & 0x0f];
  }
  return code;
}

std::optional<std::string> NormalCode(std::string_view code) {
  std::string digits;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    // A dash is allowed only at index 4, after exactly four digits. "A1B2C3D4" becomes
    // "a1b2-c3d4"; "a1-b2c3d4" fails the isxdigit check; "a1b2-c3d" has seven digits and so
    // returns nullopt.
    if (c == '-' && i == 4 && digits.size() == 4) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (digits.size() != 8) return std::nullopt;
  return digits.substr(0, 4) + "-" + digits.substr(4);
}

bool DeriveSession(EVP_PKEY* own, const uint8_t (&peer_public)[kPublicKeySize], const PairAskRecord& ask,
                   const PairKeysRecord& answer, SessionKeys* out) {
  SecretBytes<32> secret;
  if (!SharedSecret(own, peer_public, &secret)) return false;
  // The salt is the joiner's key (from ask) followed by the offerer's (from answer), in the same
  // order on both sides, so both derive the same keys.
  uint8_t salt[2 * kPublicKeySize];
  std::memcpy(salt, ask.public_key, kPublicKeySize);
  std::memcpy(salt + kPublicKeySize, answer.public_key, kPublicKeySize);
  // The info is the label, then the full 36-byte serial fields of joiner and offerer, trailing
  // NULs included.
  uint8_t info[sizeof kInfoLabel - 1 + 2 * kSerialSize];
  std::memcpy(info, kInfoLabel, sizeof kInfoLabel - 1);
  std::memcpy(info + sizeof kInfoLabel - 1, ask.serial, kSerialSize);
  std::memcpy(info + sizeof kInfoLabel - 1 + kSerialSize, answer.serial, kSerialSize);

  SecretBytes<64> derived;
  size_t len = derived.bytes.size();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, sizeof salt) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), secret.data(), static_cast<int>(secret.bytes.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info, sizeof info) != 1 ||
      EVP_PKEY_derive(ctx.get(), derived.data(), &len) != 1 || len != derived.bytes.size())
    return false;
  // The first 32 derived bytes become the seal key and the next 32 the confirm key; derived is
  // wiped when the function returns.
  std::memcpy(out->seal.data(), derived.data(), 32);
  std::memcpy(out->confirm.data(), derived.data() + 32, 32);
  return true;
}

void PackSealed(const link::LinkKeys& keys, const Blob& blob, SecretBytes<kSealedSize>* plain) {
  uint8_t* p = plain->data();
  // Offsets 0, 16 and 32 follow the 16-byte AES key, the 16-byte IV and the 32-byte MAC key;
  // UnpackSealed must read at the same offsets.
  std::memcpy(p, keys.aes_key.data(), keys.aes_key.size());
  std::memcpy(p + 16, keys.aes_iv.data(), keys.aes_iv.size());
  std::memcpy(p + 32, keys.mac_key.data(), keys.mac_key.size());
  std::memcpy(p + kLinkKeysSize, blob.data(), blob.size());
}

void UnpackSealed(const SecretBytes<kSealedSize>& plain, link::LinkKeys* keys, Blob* blob) {
  const uint8_t* p = plain.data();
  std::memcpy(keys->aes_key.data(), p, keys->aes_key.size());
  std::memcpy(keys->aes_iv.data(), p + 16, keys->aes_iv.size());
  std::memcpy(keys->mac_key.data(), p + 32, keys->mac_key.size());
  std::memcpy(blob->data(), p + kLinkKeysSize, blob->size());
}

bool SealAnswer(const SessionKeys& keys, const SecretBytes<kSealedSize>& plain, PairKeysRecord* answer) {
  // A fresh random nonce on every seal, drawn before the AAD span is read.
  if (RAND_bytes(answer->nonce, kNonceSize) != 1) return false;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const auto aad = AnswerAad(*answer);
  int len = 0;
  int total = 0;
  // The first init only picks the cipher. The IV length has to be set before the second init gives
  // the key and nonce, and the AAD update, which has no output, must come before the clear text.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keys.seal.data(), answer->nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), answer->sealed, &len, plain.data(), static_cast<int>(kSealedSize)) != 1)
    return false;
  total = len;
  // GCM's final step normally adds no bytes; the total must still come to kSealedSize.
  if (EVP_EncryptFinal_ex(ctx.get(), answer->sealed + total, &len) != 1) return false;
  total += len;
  return static_cast<size_t>(total) == kSealedSize &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, answer->tag) == 1;
}

bool OpenAnswer(const SessionKeys& keys, const PairKeysRecord& answer, SecretBytes<kSealedSize>* plain) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const auto aad = AnswerAad(answer);
  uint8_t tag[kTagSize];
  // The tag is copied because the tag control takes a pointer that is not const, while answer is
  // const.
  std::memcpy(tag, answer.tag, kTagSize);
  int len = 0;
  int total = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keys.seal.data(), answer.nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain->data(), &len, answer.sealed, static_cast<int>(kSealedSize)) == 1;
  total = len;
  // The tag must be set before DecryptFinal_ex, which is the step that checks it. The clear text
  // that Update already wrote is unauthenticated until then.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), plain->data() + total, &len) == 1 &&
       static_cast<size_t>(total + len) == kSealedSize;
  // A failed open leaves nothing of the unauthenticated clear text behind.
  if (!ok) OPENSSL_cleanse(plain->data(), kSealedSize);
  return ok;
}

std::optional<link::Mac> ProofOf(const SessionKeys& keys, const PairAskRecord& ask,
                                 const PairKeysRecord& answer, const PairHeader& header) {
  // Both sides must feed ask, answer and header in this order with identical bytes. The whole
  // answer, sealed part and tag included, is covered.
  link::MacStream mac(std::span<const uint8_t, 32>(keys.confirm.bytes));
  mac.Update({reinterpret_cast<const uint8_t*>(&ask), sizeof ask});
  mac.Update({reinterpret_cast<const uint8_t*>(&answer), sizeof answer});
  mac.Update({reinterpret_cast<const uint8_t*>(&header), sizeof header});
  return mac.Final();
}

}  // namespace dyo::pairing
