// The joiner's side of the link key hand-over: one request, the sealed
// answer opened, the confirmation sent and the offerer's acknowledgement
// checked before anything is handed to the caller.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "node/pair_handover.h"
#include "node/pair_proof.h"
#include "node/pair_text.h"
#include "node/stream_io.h"
#include "platform/timings.h"

namespace dyo::pairing {
namespace {

using version::ReadFullUntil;
using version::ReadResult;

// The caller has already read and checked the header into the record; this reads the bytes after
// it, which start at sizeof(PairHeader) because the header is each record's first member.
template <typename Record>
bool ReadRest(int fd, Record* record, version::Deadline deadline) {
  auto* p = reinterpret_cast<uint8_t*>(record) + sizeof(PairHeader);
  return ReadFullUntil(fd, p, sizeof(Record) - sizeof(PairHeader), deadline) == ReadResult::kOk;
}

// `why` may be null; returning nullopt lets each failure in Fetch be a single return line.
std::nullopt_t Fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return std::nullopt;
}

}  // namespace

// The handed keys and blob are overwritten when a Handed goes away.
Handed::~Handed() {
  Wipe(&keys, sizeof keys);
  Wipe(blob.data(), blob.size());
}

// The key pair is made once per request, so Code stays the same across repeated Fetch calls. Any
// step that fails gives nullopt.
std::optional<PairRequest> PairRequest::Make(std::string own_serial, const Identity& identity) {
  if (!SerialFits(own_serial)) return std::nullopt;
  PairRequest request;
  request.key_ = NewEphemeralKey();
  if (!request.key_) return std::nullopt;
  PairAskRecord& ask = request.ask_;
  ask.header = MakeHeader(kPairAsk);
  PutField(own_serial, ask.serial, sizeof ask.serial);
  if (!PublicKeyOf(request.key_.get(), ask.public_key)) return std::nullopt;
  std::memcpy(ask.identity, identity.data(), identity.size());
  return request;
}

// This is the same CodeOf over the same public key the offerer checks, so the operator can compare
// the two codes by eye.
std::string PairRequest::Code() const { return CodeOf(ask_.public_key); }

std::optional<Handed> PairRequest::Fetch(const std::string& address, int port, std::chrono::milliseconds wait,
                                         std::string* why) const {
  // One deadline bounds the connect and the whole exchange; the stream time-out set below bounds
  // each read and write on its own.
  const auto deadline = version::DeadlineAfter(wait);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Only ports 1 to 65535 and a dotted IPv4 address are accepted.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
    return Fail(why, "bad address");
  UniqueFd conn = version::ConnectUntil(to, deadline);
  if (!conn.valid()) return Fail(why, std::string("cannot connect: ") + strerror(errno));
  if (!version::SetStreamTimeout(conn.get(), timing::kPairExchangeTimeout, true) ||
      !version::WriteFull(conn.get(), &ask_, sizeof ask_))
    return Fail(why, "cannot send the request");

  PairKeysRecord answer{};
  uint32_t kind = 0;
  // The header alone decides whether a key answer or a refusal follows; the two records differ in
  // size.
  if (ReadFullUntil(conn.get(), &answer.header, sizeof answer.header, deadline) != ReadResult::kOk)
    return Fail(why, "no answer");
  if (!ReadHeader(answer.header, &kind) || (kind != kPairKeys && kind != kPairRefusal))
    return Fail(why, "malformed answer");
  if (kind == kPairRefusal) {
    PairRefusalRecord refusal{};
    // The header already read is placed into the refusal record, so ReadRest reads just the
    // reason.
    refusal.header = answer.header;
    if (!ReadRest(conn.get(), &refusal, deadline)) {
      return Fail(why, "short refusal");
    }
    const auto reason = FieldText(refusal.reason, sizeof refusal.reason);
    // A reason without a NUL, or with characters that are not printable, is reported as unreadable
    // rather than shown.
    return Fail(why, "refused: " + reason.value_or("(unreadable reason)"));
  }
  if (!ReadRest(conn.get(), &answer, deadline)) return Fail(why, "short answer");
  const auto offerer = FieldText(answer.serial, sizeof answer.serial);
  // The offerer's serial must be NUL-terminated and printable before it can be handed to the
  // caller.
  if (!offerer) return Fail(why, "malformed answer");

  SessionKeys session;
  SecretBytes<kSealedSize> plain;
  // The session keys come from this request's ephemeral key, the offerer's public key and both
  // records as the transcript.
  if (!DeriveSession(key_.get(), answer.public_key, ask_, answer, &session))
    return Fail(why, "cannot derive the session keys");
  // OpenAnswer authenticates the header fields and the sealed bytes before `plain` is used.
  if (!OpenAnswer(session, answer, &plain)) return Fail(why, "the answer failed authentication");
  const auto confirm = MakeProof(kPairConfirm, session, ask_, answer);
  if (!confirm) return Fail(why, "cannot make the confirmation");
  if (!version::WriteFull(conn.get(), &*confirm, sizeof *confirm))
    return Fail(why, "cannot send the confirmation");
  // Nothing is returned until the offerer has acknowledged, so a joiner never keeps keys that the
  // offerer did not see confirmed.
  if (!ReadProof(conn.get(), deadline, kPairDone, session, ask_, answer))
    return Fail(why, "the offerer did not acknowledge the confirmation");

  // The keys are unpacked straight into the Handed, whose destructor wipes them.
  std::optional<Handed> handed(std::in_place);
  UnpackSealed(plain, &handed->keys, &handed->blob);
  handed->serial = *offerer;
  return handed;
}

}  // namespace dyo::pairing
