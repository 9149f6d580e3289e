/*
 * Computes and checks the HMAC-SHA256 trailer with OpenSSL's EVP_MAC interface. MacStream owns a
 * fetched HMAC and a context keyed at construction; Update feeds bytes and Final yields the
 * 32-byte tag once. MacOf runs one stream over a whole buffer. SealDatagram appends that tag to a
 * copy of the record, and CheckDatagram recomputes it over the record part and compares it with
 * SameMac. Any OpenSSL failure clears the shared ok flag, so Final gives nullopt and nothing seals
 * or verifies.
 */
#include "messaging/datagram_mac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace dyo::link {

struct MacStream::State {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  bool ok = false;
};

MacStream::MacStream(const LinkKeys& keys)
    : MacStream(std::span<const uint8_t, kDatagramMacSize>(keys.mac_key)) {}

// A failed fetch, context or init leaves ok false rather than throwing; the stream can still be
// used and only Final reports the failure.
MacStream::MacStream(std::span<const uint8_t, kDatagramMacSize> key) : state_(new State) {
  state_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (state_->mac != nullptr) state_->ctx = EVP_MAC_CTX_new(state_->mac);
  if (state_->ctx != nullptr) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    state_->ok = EVP_MAC_init(state_->ctx, key.data(), key.size(), params) == 1;
  }
}

MacStream::~MacStream() {
  EVP_MAC_CTX_free(state_->ctx);
  EVP_MAC_free(state_->mac);
  delete state_;
}

void MacStream::Update(std::span<const uint8_t> bytes) {
  if (state_->ok && !bytes.empty()) state_->ok = EVP_MAC_update(state_->ctx, bytes.data(), bytes.size()) == 1;
}

std::optional<Mac> MacStream::Final() {
  Mac out{};
  size_t len = 0;
  const bool done =
      state_->ok && EVP_MAC_final(state_->ctx, out.data(), &len, out.size()) == 1 && len == out.size();
  // Cleared even on success, so a second Final, or an Update after it, does nothing and yields
  // nullopt.
  state_->ok = false;
  if (!done) return std::nullopt;
  return out;
}

std::optional<Mac> MacOf(const LinkKeys& keys, std::span<const uint8_t> bytes) {
  MacStream s(keys);
  s.Update(bytes);
  return s.Final();
}

bool SameMac(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == kDatagramMacSize && b.size() == kDatagramMacSize &&
         CRYPTO_memcmp(a.data(), b.data(), kDatagramMacSize) == 0;
}

std::vector<uint8_t> SealDatagram(const LinkKeys& keys, std::span<const uint8_t> record) {
  const auto mac = MacOf(keys, record);
  if (!mac) return {};
  std::vector<uint8_t> out(record.begin(), record.end());
  out.insert(out.end(), mac->begin(), mac->end());
  return out;
}

bool CheckDatagram(const LinkKeys& keys, std::span<const uint8_t> datagram, size_t record_size) {
  // The length is checked before any MAC is computed: a 100-byte record passes only as exactly 132
  // bytes.
  if (datagram.size() != record_size + kDatagramMacSize) return false;
  const auto mac = MacOf(keys, datagram.first(record_size));
  return mac && SameMac(*mac, datagram.subspan(record_size));
}

}  // namespace dyo::link
