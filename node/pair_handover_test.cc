// The link key hand-over over loopback: who gets the keys, who is refused,
// and that a damaged exchange hands nothing over on either side.
#include "node/pair_handover.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "node/loopback_testing.h"
#include "platform/testing/temp_root.h"

namespace dyo::pairing {
namespace {

using dyo::testing::ConnectFrom;
using dyo::testing::PortOf;
using dyo::testing::TempRoot;
using std::chrono::milliseconds;

// Both serials are printable and shorter than the 36-byte field.
constexpr char kOfferer[] = "OFFERER-0001";
constexpr char kJoiner[] = "JOINER-0002";
// kLongWait bounds exchanges that should succeed; kShortWait is for those expected to get no
// answer.
constexpr milliseconds kLongWait{10000};
constexpr milliseconds kShortWait{300};

// Each key part uses its own byte range (0x10, 0x40, 0x80 upwards), so a part copied to the wrong
// offset fails SameKeys.
link::LinkKeys SampleKeys() {
  link::LinkKeys keys;
  for (size_t i = 0; i < 16; ++i) {
    keys.aes_key[i] = static_cast<uint8_t>(0x10 + i);
    keys.aes_iv[i] = static_cast<uint8_t>(0x40 + i);
  }
  for (size_t i = 0; i < 32; ++i) keys.mac_key[i] = static_cast<uint8_t>(0x80 + i);
  return keys;
}

template <typename Bytes>
Bytes Pattern(uint8_t seed) {
  // With seed 3 the bytes run 3, 10, 17 and on, wrapping modulo 256.
  Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

using link::SameKeys;

PairRequest Joiner(const std::string& serial) {
  // Seed 3 is the identity that ExpectHanded later compares with outcome.identity.
  auto request = PairRequest::Make(serial, Pattern<Identity>(3));
  EXPECT_TRUE(request.has_value());
  return std::move(*request);
}

// A well-formed request record of `serial` with a fresh public key.
PairAskRecord AskFor(const std::string& serial) {
  PairAskRecord ask{};
  ask.header = MakeHeader(kPairAsk);
  // Copying at most size - 1 leaves the last byte zero from ask{}, so the serial stays
  // NUL-terminated.
  std::strncpy(ask.serial, serial.c_str(), sizeof ask.serial - 1);
  const KeyPtr key = NewEphemeralKey();
  // The private key is dropped on return; callers only send the record and read the refusal.
  EXPECT_TRUE(key && PublicKeyOf(key.get(), ask.public_key));
  return ask;
}

// Sends `bytes` from `from`, ends the sending half, and returns what comes
// back until the offerer closes (bounded by a receive time-out).
std::string SendRaw(int port, const void* bytes, size_t size, const char* from = "127.0.0.1") {
  const int fd = ConnectFrom(from, port);
  if (fd < 0) return "(no connection)";
  send(fd, bytes, size, MSG_NOSIGNAL);
  // Closing the sending half means the offerer sees the end of the stream right after `size`
  // bytes.
  shutdown(fd, SHUT_WR);
  // The 5-second receive time-out ends the loop if the offerer keeps the connection open; out then
  // holds whatever came.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[2048];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// The reason of a refusal record, or a note saying what came instead.
std::string RefusalReason(const std::string& reply) {
  PairRefusalRecord refusal{};
  // A reply that is not exactly one refusal record shows as its size; for example, a connection
  // closed unanswered gives "(0 bytes)".
  if (reply.size() != sizeof refusal) return "(" + std::to_string(reply.size()) + " bytes)";
  std::memcpy(&refusal, reply.data(), sizeof refusal);
  uint32_t kind = 0;
  if (!ReadHeader(refusal.header, &kind) || kind != kPairRefusal) return "(no refusal)";
  // The reason may fill the whole field with no NUL, so strnlen bounds it.
  return std::string(refusal.reason, strnlen(refusal.reason, sizeof refusal.reason));
}

// A relay between a joiner and the offerer that flips one byte of the
// stream in one direction, at an offset counted from that stream's start.
class TamperingRelay {
 public:
  // The values also index seen and the pollfd array: 0 reads from the offerer towards the joiner,
  // 1 reads from the joiner towards the offerer.
  enum Direction { kToJoiner, kToOfferer };

  // listener_ is declared before port_, so it is bound to a free port before PortOf reads it.
  TamperingRelay(int offerer_port, Direction direction, size_t offset)
      : listener_(ListenForJoiner("127.0.0.1", 0)), port_(PortOf(listener_.get())) {
    thread_ = std::thread([=, this] { Run(offerer_port, direction, offset); });
  }
  // The join waits until Run returns: after a 10-second poll time-out, when either end closes, or
  // when a send falls short.
  ~TamperingRelay() { thread_.join(); }
  int port() const { return port_; }

 private:
  void Run(int offerer_port, Direction direction, size_t offset) {
    pollfd accept_poll{listener_.get(), POLLIN, 0};
    if (poll(&accept_poll, 1, 10000) != 1) return;
    UniqueFd joiner(accept(listener_.get(), nullptr, nullptr));
    // The relay connects to the offerer only once a joiner has arrived, and serves that one pair
    // only.
    UniqueFd offerer(ConnectFrom("127.0.0.1", offerer_port));
    if (!joiner.valid() || !offerer.valid()) return;
    size_t seen[2] = {0, 0};  // bytes relayed towards the joiner, towards the offerer
    for (;;) {
      pollfd p[2] = {{offerer.get(), POLLIN, 0}, {joiner.get(), POLLIN, 0}};
      if (poll(p, 2, 10000) <= 0) return;
      for (int from = 0; from < 2; ++from) {
        if (p[from].revents == 0) continue;
        char buf[4096];
        const ssize_t n = recv(p[from].fd, buf, sizeof buf, 0);
        if (n <= 0) return;  // either end gone: drop both
        const size_t start = seen[from];
        seen[from] += static_cast<size_t>(n);
        // offset counts from the start of that direction's stream. For example, a chunk covering
        // bytes 4096 to 8191 with offset 4100 flips the lowest bit of buf[4].
        if (from == direction && offset >= start && offset < seen[from]) buf[offset - start] ^= 0x01;
        if (send(p[1 - from].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  UniqueFd listener_;
  int port_;
  std::thread thread_;
};

class PairHandover : public ::testing::Test {
 protected:
  // Runs the offer on the fixture's listener in the background.
  std::future<OfferOutcome> Start(Offer offer) {
    // A zero wait or an empty own serial takes the defaults, so each case sets only the terms it
    // tests.
    if (offer.wait == milliseconds(0)) offer.wait = kLongWait;
    if (offer.own_serial.empty()) offer.own_serial = kOfferer;
    // The offer runs asynchronously so the test thread can act as the joiner. The future's
    // destructor waits for the offer, so even an unused future blocks at scope end.
    return std::async(std::launch::async,
                      [this, offer] { return ServeOffer(listener_.get(), keys_, blob_, offer); });
  }

  std::optional<Handed> Fetch(const PairRequest& request, std::string* why, int port = 0,
                              milliseconds wait = kLongWait) {
    // Port 0 means the fixture's listener; relay tests pass the relay's port instead.
    return request.Fetch("127.0.0.1", port != 0 ? port : port_, wait, why);
  }

  // Checks the joiner got exactly what was offered and the offer names it.
  void ExpectHanded(const std::optional<Handed>& handed, const std::string& why, const PairRequest& request,
                    const std::string& serial, std::future<OfferOutcome>& offer) {
    ASSERT_TRUE(handed.has_value()) << why << "\n" << root_.Log();
    EXPECT_TRUE(SameKeys(handed->keys, keys_));
    EXPECT_EQ(handed->blob, blob_);
    EXPECT_EQ(handed->serial, kOfferer);
    // Read only after the joiner's Fetch: the offerer reports only after checking the
    // confirmation.
    const OfferOutcome outcome = offer.get();
    EXPECT_TRUE(outcome.ok) << outcome.why;
    EXPECT_EQ(outcome.serial, serial);
    EXPECT_EQ(outcome.code, request.Code());
    EXPECT_EQ(outcome.identity, Pattern<Identity>(3));
  }

  TempRoot root_{1.0};
  UniqueFd listener_ = ListenForJoiner("127.0.0.1", 0);
  int port_ = PortOf(listener_.get());
  link::LinkKeys keys_ = SampleKeys();
  Blob blob_ = Pattern<Blob>(9);
};

// 35 characters fit the 36-byte field with its NUL and 36 do not; an empty serial, a space and an
// embedded NUL are each rejected.
TEST(PairRequestMake, SerialMustFitTheRecord) {
  struct Case {
    std::string serial;
    bool made;
  } cases[] = {
      {"A", true},          {std::string(35, 'S'), true},       {"", false}, {std::string(36, 'S'), false},
      {"TWO WORDS", false}, {std::string("NUL\0IN", 6), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PairRequest::Make(c.serial, Identity{}).has_value(), c.made) << "serial of " << c.serial.size();
}

TEST(PairRequestMake, CodeIsStableAndDiffersBetweenRequests) {
  const PairRequest a = Joiner(kJoiner);
  const PairRequest b = Joiner(kJoiner);
  // One request keeps its code; two requests with fresh keys get different codes.
  EXPECT_EQ(a.Code(), a.Code());
  EXPECT_NE(a.Code(), b.Code());
  // Eight hex digits plus the dash at index 4 make nine characters.
  ASSERT_EQ(a.Code().size(), 9u);
  EXPECT_EQ(a.Code()[4], '-');
  EXPECT_EQ(a.Code().find_first_not_of("0123456789abcdef-"), std::string::npos);
}

TEST_F(PairHandover, FittingRequestsGetTheKeys) {
  struct Case {
    const char* name;
    std::string offer_serial;
    // The function turns the joiner's code into the offer's code; an empty string means no code
    // check.
    std::function<std::string(const std::string&)> code;  // from the joiner's code
  } cases[] = {
      {"accepted serial", kJoiner, [](const std::string&) { return std::string(); }},
      {"any one board", "", [](const std::string&) { return std::string(); }},
      {"serial and code", kJoiner, [](const std::string& c) { return c; }},
      {"code typed in capitals without the dash", "",
       [](const std::string& c) {
         // For example, "a1b2-c3d4" becomes "A1B2C3D4", which the offer side must still accept.
         std::string typed = c.substr(0, 4) + c.substr(5);
         for (char& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return typed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each offer hands over once, so every case gets a new request and a new Start.
    const PairRequest request = Joiner(kJoiner);
    auto offer = Start({.serial = c.offer_serial, .code = c.code(request.Code())});
    std::string why;
    const auto handed = Fetch(request, &why);
    ExpectHanded(handed, why, request, kJoiner, offer);
  }
}

// A request that does not fit is told why, and the offer goes on waiting for
// the one that does.
TEST_F(PairHandover, RequestsThatDoNotFitAreRefusedAndTheOfferWaitsOn) {
  const PairRequest right = Joiner(kJoiner);
  struct Case {
    const char* name;
    Offer offer;
    PairRequest wrong;
    std::string reason;
  } cases[] = {
      {"other serial", {.serial = kJoiner}, Joiner("JOINER-9999"), "refused: serial not accepted"},
      {"other code",
       {.serial = kJoiner, .code = right.Code()},
       Joiner(kJoiner),
       "refused: code not accepted"},
      {"other code, any board", {.code = right.Code()}, Joiner("JOINER-9999"), "refused: code not accepted"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto offer = Start(c.offer);
    std::string why;
    // The wrong request is refused first. The right one then succeeds on the same offer, which
    // shows a refusal does not end the offer.
    EXPECT_FALSE(Fetch(c.wrong, &why).has_value());
    EXPECT_EQ(why, c.reason);
    const auto handed = Fetch(right, &why);
    ExpectHanded(handed, why, right, kJoiner, offer);
  }
}

TEST_F(PairHandover, MalformedRequestsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::function<void(PairAskRecord*)> damage;
    // Both the 100-byte send and the header-only send are shorter than a full request, so both
    // give "short request".
    size_t size;  // bytes sent
    std::string reason;
  } cases[] = {
      {"short", [](PairAskRecord*) {}, 100, "short request"},
      {"header only", [](PairAskRecord*) {}, sizeof(PairHeader), "short request"},
      {"bad magic", [](PairAskRecord* a) { a->header.magic[7] = '2'; }, sizeof(PairAskRecord),
       "bad magic or version"},
      {"other version", [](PairAskRecord* a) { a->header.version = htonl(2); }, sizeof(PairAskRecord),
       "bad magic or version"},
      {"not a request", [](PairAskRecord* a) { a->header = MakeHeader(kPairConfirm); }, sizeof(PairAskRecord),
       "not a request"},
      {"serial without NUL", [](PairAskRecord* a) { std::memset(a->serial, 'S', sizeof a->serial); },
       sizeof(PairAskRecord), "malformed serial"},
      {"empty serial", [](PairAskRecord* a) { std::memset(a->serial, 0, sizeof a->serial); },
       sizeof(PairAskRecord), "malformed serial"},
      {"control character in serial", [](PairAskRecord* a) { a->serial[2] = '\n'; }, sizeof(PairAskRecord),
       "malformed serial"},
      {"low-order public key", [](PairAskRecord* a) { std::memset(a->public_key, 0, sizeof a->public_key); },
       sizeof(PairAskRecord), "unusable public key"},
  };
  // One offer serves every malformed case; the final Fetch shows that none of the refusals used it
  // up.
  auto offer = Start({});  // any one board: only the record's form decides
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairAskRecord ask = AskFor(kJoiner);
    c.damage(&ask);
    EXPECT_EQ(RefusalReason(SendRaw(port_, &ask, c.size)), c.reason);
  }
  const PairRequest request = Joiner(kJoiner);
  std::string why;
  const auto handed = Fetch(request, &why);
  ExpectHanded(handed, why, request, kJoiner, offer);
}

TEST_F(PairHandover, KeysAreHandedOverOnlyOnce) {
  const PairRequest first = Joiner(kJoiner);
  auto offer = Start({.serial = kJoiner});
  std::string why;
  const auto handed = Fetch(first, &why);
  ExpectHanded(handed, why, first, kJoiner, offer);
  // The listener is still open here: a connection queues but nobody answers.
  EXPECT_FALSE(Fetch(Joiner(kJoiner), &why, 0, kShortWait).has_value());
  EXPECT_EQ(why, "no answer");
}

TEST_F(PairHandover, OfferEndsWhenNobodyAsks) {
  // Nobody connects, so the offer runs out after kShortWait.
  const OfferOutcome outcome = Start({.serial = kJoiner, .wait = kShortWait}).get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.why, "no request that fits in time");
}

// Each bad term ends the offer before it waits: "a1b2-c3d" has seven digits, "a1b2-c3dx" has a
// non-hex character, "TWO WORDS" has a space, and "169.254.1" has only three parts.
TEST_F(PairHandover, MalformedTermsEndTheOfferAtOnce) {
  struct Case {
    Offer offer;
    std::string why;
  } cases[] = {
      {{.code = "a1b2-c3d"}, "the pairing code is malformed"},
      {{.code = "a1b2-c3dx"}, "the pairing code is malformed"},
      {{.serial = "TWO WORDS"}, "the accepted serial is malformed"},
      {{.peer_address = "169.254.1"}, "the partner address is malformed"},
  };
  for (const Case& c : cases) {
    const OfferOutcome outcome = Start(c.offer).get();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.why, c.why);
  }
}

TEST_F(PairHandover, OtherSourcesThanThePartnerAreClosedUnanswered) {
  auto offer = Start({.serial = kJoiner, .peer_address = "127.0.0.1"});
  const PairAskRecord ask = AskFor(kJoiner);  // a request that would fit
  // Another loopback source gets the connection closed with no bytes, not a refusal, and the offer
  // stays open for the partner.
  EXPECT_EQ(SendRaw(port_, &ask, sizeof ask, "127.0.0.2"), "");
  const PairRequest request = Joiner(kJoiner);
  std::string why;
  const auto handed = Fetch(request, &why);
  ExpectHanded(handed, why, request, kJoiner, offer);
}

// One flipped bit anywhere in the sealed answer or in what the confirmation
// covers: the joiner keeps nothing and the offerer reports no hand-over.
TEST_F(PairHandover, DamagedExchangeHandsNothingOver) {
  // Offsets count within each direction's stream: towards the joiner the answer record comes
  // first; towards the offerer the request comes first, so the proof's offsets add
  // sizeof(PairAskRecord).
  struct Case {
    const char* name;
    TamperingRelay::Direction direction;
    size_t offset;
    std::string joiner_why;
  } cases[] = {
      {"offerer's serial", TamperingRelay::kToJoiner, offsetof(PairKeysRecord, serial) + 1,
       "the answer failed authentication"},
      {"offerer's public key", TamperingRelay::kToJoiner, offsetof(PairKeysRecord, public_key) + 5,
       "the answer failed authentication"},
      {"nonce", TamperingRelay::kToJoiner, offsetof(PairKeysRecord, nonce),
       "the answer failed authentication"},
      {"sealed keys", TamperingRelay::kToJoiner, offsetof(PairKeysRecord, sealed) + 3,
       "the answer failed authentication"},
      {"sealed blob", TamperingRelay::kToJoiner, offsetof(PairKeysRecord, sealed) + 900,
       "the answer failed authentication"},
      {"tag", TamperingRelay::kToJoiner, offsetof(PairKeysRecord, tag) + 15,
       "the answer failed authentication"},
      {"joiner's public key", TamperingRelay::kToOfferer, offsetof(PairAskRecord, public_key) + 7,
       "the answer failed authentication"},
      {"joiner's identity", TamperingRelay::kToOfferer, offsetof(PairAskRecord, identity) + 100,
       "the offerer did not acknowledge the confirmation"},
      {"confirmation", TamperingRelay::kToOfferer, sizeof(PairAskRecord) + offsetof(PairProofRecord, mac) + 4,
       "the offerer did not acknowledge the confirmation"},
  };
  // A flipped public key gives the two sides different keys, so the answer fails to open. A
  // flipped identity still lets the joiner open the answer, but the offerer's proof no longer
  // matches its transcript.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto offer = Start({.serial = kJoiner});
    std::string why;
    {
      // The relay is destroyed, and its thread joined, before the offer's outcome is read.
      TamperingRelay relay(port_, c.direction, c.offset);
      EXPECT_FALSE(Fetch(Joiner(kJoiner), &why, relay.port()).has_value());
    }
    EXPECT_EQ(why, c.joiner_why);
    const OfferOutcome outcome = offer.get();
    EXPECT_FALSE(outcome.ok);
    // The offerer gives this reason in every case, including when the joiner could not open the
    // answer and so sent no proof.
    EXPECT_EQ(outcome.why, "no valid confirmation from the joiner");
  }
}

}  // namespace
}  // namespace dyo::pairing
