// The hand-over of the pair's link key to a new board over the cluster link
// (TCP 7306). The new board (the joiner) asks, again and again, with its
// serial, an ephemeral X25519 public key and an opaque identity; the operator
// lets the active node (the offerer) answer once, for a limited time, to one
// serial, optionally only to the request whose public key has the pairing
// code the new board shows.
//
// Protection: both sides derive, by HKDF-SHA256 over the X25519 secret (salt:
// both public keys; info: both serials), an AES-256-GCM key and a
// confirmation key. The link keys and the blob travel only sealed; the joiner
// proves with an HMAC over the whole transcript that it holds the secret, and
// the offerer reports success, and acknowledges, only after checking it.
//
// Without a code the first request that carries the accepted serial gets the
// key: an active attacker on the cluster link during the window who knows the
// serial can get it (the operator sees the code the key went to). With a code,
// an attacker who substitutes its own public key is refused, as its key has
// another code; a passive listener learns nothing of the keys either way.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "messaging/link_key.h"
#include "node/pair_crypto.h"
#include "node/pair_records.h"
#include "platform/unique_fd.h"

namespace dyo::pairing {

inline constexpr int kPairPort = 7306;

// What the joiner receives. Wiped when destroyed.
struct Handed {
  link::LinkKeys keys;
  Blob blob{};
  std::string serial;  // the offerer's
  Handed() = default;
  Handed(const Handed&) = default;
  Handed& operator=(const Handed&) = default;
  ~Handed();
};

// The joiner's side; keeps its ephemeral key, and so its code, for its life.
class PairRequest {
 public:
  // nullopt when the serial is empty, too long for the record or not
  // printable, or no key could be made.
  static std::optional<PairRequest> Make(std::string own_serial, const Identity& identity);

  // The pairing code of this request's public key, shown to the operator.
  std::string Code() const;

  // Connects to address:port and runs the exchange once, all within `wait`
  // (scaled). The keys and the offerer's blob on success; nullopt with *why
  // otherwise (a refusal gives "refused: " and the offerer's reason).
  std::optional<Handed> Fetch(const std::string& address, int port, std::chrono::milliseconds wait,
                              std::string* why) const;

 private:
  PairRequest() = default;
  KeyPtr key_;
  PairAskRecord ask_{};
};

struct Offer {
  std::string serial{};               // the only serial accepted; empty: any one board
  std::string code{};                 // empty: no code check
  std::string peer_address{};         // set: connections from other sources are closed unanswered
  std::chrono::milliseconds wait{0};  // scaled
  std::string own_serial{};           // this node's, sent to the joiner and bound in the keys
};

struct OfferOutcome {
  bool ok = false;
  std::string why;     // when not ok
  std::string serial;  // of the joiner served
  std::string code;    // of the joiner served
  Identity identity{};
};

// A listening socket for the requests on bind_address:port (port 0: any
// free one). Invalid (logged) on failure.
UniqueFd ListenForJoiner(const std::string& bind_address, int port);

// Serves the offer on `listen_fd` (see OfferKeys).
OfferOutcome ServeOffer(int listen_fd, const link::LinkKeys& keys, const Blob& blob, const Offer& offer);

// Binds bind_address:port and waits up to offer.wait for one request that
// fits, hands over `keys` and `blob` at most once, and returns. Requests that
// do not fit (another serial or code, a malformed record) get a refusal and
// the offer keeps waiting; one that fits but brings no valid confirmation
// after the keys went out ends the offer as failed.
OfferOutcome OfferKeys(const link::LinkKeys& keys, const Blob& blob, const std::string& bind_address,
                       int port, const Offer& offer);

}  // namespace dyo::pairing
