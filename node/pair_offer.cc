// The offering side of the link key hand-over: waits for the one request the
// operator allowed, refuses every other with a reason, and hands the keys
// over at most once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "node/pair_handover.h"
#include "node/pair_proof.h"
#include "node/pair_text.h"
#include "node/stream_io.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::pairing {
namespace {

using version::Deadline;
using version::ReadFullUntil;
using version::ReadResult;

// How one connection ended.
enum class Served {
  kRefused,  // refused before anything secret went out: keep waiting
  kHanded,   // the keys went out and the joiner confirmed them
  kFailed,   // the offer cannot go on (the keys may have gone out)
};

// `why` carries the text that Failed logs and returns to the caller when the connection ends the
// offer.
struct ServeResult {
  Served served = Served::kRefused;
  std::string why;
};

// The offer with its code in the form CodeOf writes.
struct Terms {
  // A reference, so the Offer must outlive the Terms; ServeOffer builds both for one call.
  const Offer& offer;
  // Set by ServeOffer to NormalCode's form, so it compares directly with CodeOf of the joiner's
  // key.
  std::string code;  // empty: no code check
};

std::string PeerText(int conn) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // Stays "?" when getpeername fails, so the log line always has a peer text.
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(conn, reinterpret_cast<sockaddr*>(&from), &len) == 0)
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return text;
}

// The result of the write is not checked; the connection is refused either way and ServeOffer
// keeps waiting for another request.
ServeResult Refuse(int conn, const char* reason) {
  PairRefusalRecord refusal{};
  refusal.header = MakeHeader(kPairRefusal);
  PutField(reason, refusal.reason, sizeof refusal.reason);
  DYO_WARN("Refused a link key request from %s: %s", PeerText(conn).c_str(), reason);
  version::WriteFull(conn, &refusal, sizeof refusal);
  return {Served::kRefused, reason};
}

// Reads and checks the request: a refusal reason, or null when it fits.
const char* ReadRequest(int conn, Deadline deadline, const Terms& terms, PairAskRecord* ask) {
  // The header is read and checked on its own so that a record of another kind is rejected before
  // its bytes are read as a request.
  uint32_t kind = 0;
  if (ReadFullUntil(conn, &ask->header, sizeof ask->header, deadline) != ReadResult::kOk)
    return "short request";
  if (!ReadHeader(ask->header, &kind)) return "bad magic or version";
  if (kind != kPairAsk) return "not a request";
  // The rest of the record starts right after the header, which the record layout asserts sits at
  // offset 0.
  auto* rest = reinterpret_cast<uint8_t*>(ask) + sizeof ask->header;
  if (ReadFullUntil(conn, rest, sizeof *ask - sizeof ask->header, deadline) != ReadResult::kOk)
    return "short request";
  const auto serial = FieldText(ask->serial, sizeof ask->serial);
  if (!serial || !SerialFits(*serial)) return "malformed serial";
  // An empty accepted serial lets any well-formed serial through; the same holds for an empty code
  // on the next line.
  if (!terms.offer.serial.empty() && *serial != terms.offer.serial) return "serial not accepted";
  if (!terms.code.empty() && CodeOf(ask->public_key) != terms.code) return "code not accepted";
  return nullptr;
}

ServeResult ServeOne(int conn, const link::LinkKeys& keys, const Blob& blob, const Terms& terms,
                     OfferOutcome* outcome) {
  // One deadline covers the request, the answer and the confirmation, on top of the stream
  // time-out set next.
  const Deadline deadline = version::DeadlineAfter(timing::kPairExchangeTimeout);
  if (!version::SetStreamTimeout(conn, timing::kPairExchangeTimeout, true))
    return {Served::kRefused, std::string("cannot set the connection's time-out: ") + strerror(errno)};
  PairAskRecord ask{};
  if (const char* reason = ReadRequest(conn, deadline, terms, &ask)) return Refuse(conn, reason);

  PairKeysRecord answer{};
  answer.header = MakeHeader(kPairKeys);
  PutField(terms.offer.own_serial, answer.serial, sizeof answer.serial);
  // A fresh ephemeral key pair is made for each connection, so a refused joiner never sees the key
  // of a later session.
  const KeyPtr own = NewEphemeralKey();
  if (!own || !PublicKeyOf(own.get(), answer.public_key)) return {Served::kFailed, "cannot make a key pair"};
  SessionKeys session;
  // Still a refusal, because the sealed keys have not been built or sent yet.
  if (!DeriveSession(own.get(), ask.public_key, ask, answer, &session))
    return Refuse(conn, "unusable public key");
  {
    // The plaintext keys and blob live only within this block, until SealAnswer has produced the
    // sealed answer.
    SecretBytes<kSealedSize> plain;
    PackSealed(keys, blob, &plain);
    if (!SealAnswer(session, plain, &answer)) return {Served::kFailed, "cannot seal the keys"};
  }
  // From here on the keys may have gone out: whatever follows ends the offer.
  if (!version::WriteFull(conn, &answer, sizeof answer)) return {Served::kFailed, "cannot send the keys"};

  // The joiner's confirmation proves it derived the same session keys; without it the offer ends,
  // because the keys were already sent.
  if (!ReadProof(conn, deadline, kPairConfirm, session, ask, answer))
    return {Served::kFailed, "no valid confirmation from the joiner"};
  const auto done = MakeProof(kPairDone, session, ask, answer);
  if (!done) return {Served::kFailed, "cannot make the acknowledgement"};
  if (!version::WriteFull(conn, &*done, sizeof *done))
    return {Served::kFailed, "cannot send the acknowledgement"};

  // ReadRequest's FieldText check proved a NUL ends the field, so the array can be read as a C
  // string.
  outcome->serial = ask.serial;  // checked NUL-terminated and printable above
  outcome->code = CodeOf(ask.public_key);
  // The identity is copied as raw bytes; its meaning is left to the caller.
  std::memcpy(outcome->identity.data(), ask.identity, outcome->identity.size());
  return {Served::kHanded, {}};
}

OfferOutcome Failed(std::string why) {
  // Every failed offer is logged here once, with the same text the outcome carries.
  DYO_ERR("The link key hand-over failed: %s", why.c_str());
  OfferOutcome outcome;
  outcome.why = std::move(why);
  return outcome;
}

}  // namespace

UniqueFd ListenForJoiner(const std::string& bind_address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // An out-of-range port or an address that is not dotted IPv4 returns an invalid descriptor,
  // which OfferKeys reports.
  if (port < 0 || port > 65535 || inet_pton(AF_INET, bind_address.c_str(), &a.sin_addr) != 1) {
    DYO_ERR("Error parameter");
    return {};
  }
  return version::ListenOne(a);
}

OfferOutcome ServeOffer(int listen_fd, const link::LinkKeys& keys, const Blob& blob, const Offer& offer) {
  // The code stays empty unless the offer sets one; it is normalised below so both sides compare
  // the same form.
  Terms terms{offer, {}};
  if (!offer.serial.empty() && !SerialFits(offer.serial)) return Failed("the accepted serial is malformed");
  if (!offer.own_serial.empty() && !SerialFits(offer.own_serial))
    return Failed("this node's serial is malformed");
  if (!offer.code.empty()) {
    const auto code = NormalCode(offer.code);
    if (!code) return Failed("the pairing code is malformed");
    terms.code = *code;
  }
  // When a partner address is set, AcceptUntil is given it to filter on; an empty address passes
  // null and accepts any peer.
  in_addr peer{};
  if (!offer.peer_address.empty() && inet_pton(AF_INET, offer.peer_address.c_str(), &peer) != 1)
    return Failed("the partner address is malformed");

  // The wait covers every connection together, so refused joiners do not extend the offer.
  const Deadline deadline = version::DeadlineAfter(offer.wait);
  for (;;) {
    UniqueFd conn = version::AcceptUntil(listen_fd, offer.peer_address.empty() ? nullptr : &peer, deadline,
                                         "link key hand-over");
    if (!conn.valid())
      return Failed(errno == ETIMEDOUT ? "no request that fits in time" : "cannot accept a request");
    OfferOutcome outcome;
    const ServeResult result = ServeOne(conn.get(), keys, blob, terms, &outcome);
    // A refused connection falls through and the loop accepts the next one; only kFailed or
    // kHanded end the offer.
    if (result.served == Served::kFailed) return Failed(result.why);
    if (result.served == Served::kHanded) {
      outcome.ok = true;
      DYO_NOTICE("Handed the link key over to %s (code %s)", outcome.serial.c_str(), outcome.code.c_str());
      return outcome;
    }
  }
}

OfferOutcome OfferKeys(const link::LinkKeys& keys, const Blob& blob, const std::string& bind_address,
                       int port, const Offer& offer) {
  // OfferKeys opens the listener itself; ServeOffer can be given one that the caller already
  // holds.
  UniqueFd listener = ListenForJoiner(bind_address, port);
  if (!listener.valid()) return Failed("cannot listen on " + bind_address);
  return ServeOffer(listener.get(), keys, blob, offer);
}

}  // namespace dyo::pairing
