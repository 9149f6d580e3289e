/*
 * Makes and checks the tokens of the datagrams exchanged outside the peer link. NextToken pairs
 * the current clock in seconds with a process-wide atomic sequence that starts at a random value,
 * and ParseToken splits that text back into its two numbers, refusing anything else. RequestWindow
 * packs a parsed token into a seal tag and asks a comm::ReplayWindow, built over a memory block
 * the class owns, whether the partner's token is fresh, repeated or too old. RecentTokens is a
 * separate bounded list of the latest tokens.
 */
#include "node/datagram_token.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>

#include "daemon/lib/comm_link.h"
#include "platform/timings.h"

namespace dyo::dgram {
namespace {

// The partner's requests come a few a second at most; the window holds the
// age limit's worth of them many times over.
constexpr size_t kBuckets = 64;
// Together, 64 buckets of 8 ways give the replay window room for 512 tokens.
constexpr size_t kWays = 8;

uint64_t RandomStart() {
  uint64_t v = 0;
  // If getrandom fails, the pid shifted into the high half, XORed with the time, gives a fallback
  // start value.
  if (getrandom(&v, sizeof v, 0) != sizeof v)
    v = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
  // For example, a random start at the 64-bit maximum becomes 2^56 - 1, leaving 2^64 - 2^56
  // increments before the counter wraps.
  return v >> 8;  // 56 bits: the token stays within its field, with room to count up
}

std::atomic<uint64_t> g_sequence{RandomStart()};

template <typename T>
bool Number(std::string_view text, T* out) {
  // The leading-digit test rejects signs and spaces. from_chars then rejects values that overflow
  // T, such as 19 nines stored in an int64_t.
  if (text.empty() || text.size() > 19 || text[0] < '0' || text[0] > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string NextToken() {
  // A result looks like "t100,7": the clock value, a comma, then this call's sequence number.
  return "t" + std::to_string(static_cast<long long>(time(nullptr))) + "," +
         std::to_string(g_sequence.fetch_add(1));
}

std::optional<TokenParts> ParseToken(std::string_view token) {
  if (!token.starts_with('t')) return std::nullopt;
  token.remove_prefix(1);
  const size_t comma = token.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  TokenParts parts{};
  // Both parts must be digits and nothing else, so "t100," and "t100,7x" give nullopt.
  if (!Number(token.substr(0, comma), &parts.stamp) || !Number(token.substr(comma + 1), &parts.sequence))
    return std::nullopt;
  return parts;
}

// The byte count is turned into whole uint64_t words plus one, so the block is never shorter than
// BytesFor asks.
RequestWindow::RequestWindow()
    : block_(comm::ReplayWindow::BytesFor(kBuckets, kWays) / sizeof(uint64_t) + 1),
      window_(block_.data(), kBuckets, kWays, static_cast<int64_t>(timing::kPeerRecordMaxAge.count()),
              static_cast<int64_t>(comm::kPeerFirstRecordSlack.count())) {
  window_.Prepare(0);  // no replies here
}

bool RecentTokens::Seen(std::string_view token) const {
  return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

void RecentTokens::Remember(std::string_view token) {
  tokens_.emplace_back(token);
  // Only the newest kKept (64) tokens stay; the oldest is dropped first.
  if (tokens_.size() > kKept) tokens_.pop_front();
}

const char* Describe(RequestVerdict verdict) {
  switch (verdict) {
    case RequestVerdict::kFresh:
      return "fresh";
    case RequestVerdict::kRepeat:
      return "its token was taken before";
    case RequestVerdict::kStale:
      return "it is stamped too long before the partner's newest request";
    case RequestVerdict::kUnstamped:
      break;
  }
  return "its token is not stamped";
}

RequestVerdict RequestWindow::Admit(std::string_view partner_sn, std::string_view token) {
  const auto parts = ParseToken(token);
  if (!parts) return RequestVerdict::kUnstamped;
  // The sequence first: it is what spreads the tokens over the buckets.
  link::SealTag tag{};
  // The tag holds the 8 sequence bytes, then the 8 stamp bytes, and the rest stays zero.
  std::memcpy(tag.data(), &parts->sequence, sizeof parts->sequence);
  std::memcpy(tag.data() + sizeof parts->sequence, &parts->stamp, sizeof parts->stamp);
  // The token's stamp is judged on the partner's clock, per partner serial.
  switch (window_.Admit(tag, comm::StampClock::kPartner, parts->stamp, 0, partner_sn)) {
    case comm::ReplayVerdict::kFresh:
      return RequestVerdict::kFresh;
    case comm::ReplayVerdict::kRepeat:
      return RequestVerdict::kRepeat;
    case comm::ReplayVerdict::kTooOld:
      break;
  }
  return RequestVerdict::kStale;
}

}  // namespace dyo::dgram
