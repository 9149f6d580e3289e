// The tokens of the datagrams the nodes exchange outside the peer link (the
// LAN check, the daemon version exchange): "t<stamp>,<sequence>", the sender's
// clock in seconds and a sequence that starts at a random value in each
// process. A server holds the partner's requests against a window of the
// tokens it took, so a captured request sent again later changes nothing;
// its answer carries the request's token back, so a captured answer cannot
// pass for the answer to a new request.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/lib/replay_window.h"

namespace dyo::dgram {

// A new token of this process, stamped now; shorter than the 32-byte
// token fields.
std::string NextToken();

struct TokenParts {
  int64_t stamp;
  uint64_t sequence;
};
// The parts of a token made by NextToken; nullopt for any other text.
std::optional<TokenParts> ParseToken(std::string_view token);

// Tokens sent or taken lately (the last 64).
class RecentTokens {
 public:
  bool Seen(std::string_view token) const;
  void Remember(std::string_view token);

 private:
  static constexpr size_t kKept = 64;
  std::deque<std::string> tokens_;
};

enum class RequestVerdict { kFresh, kRepeat, kStale, kUnstamped };
// Why a request was dropped, for the log.
const char* Describe(RequestVerdict verdict);

// The partner's requests taken lately, by token.
class RequestWindow {
 public:
  RequestWindow();
  RequestWindow(const RequestWindow&) = delete;
  RequestWindow& operator=(const RequestWindow&) = delete;

  // Takes a request of `partner_sn` carrying `token` when it is fresh: a
  // token of the stamped form, not taken before, stamped no more than the
  // age limit before the newest one of that partner.
  RequestVerdict Admit(std::string_view partner_sn, std::string_view token);

 private:
  std::vector<uint64_t> block_;
  comm::ReplayWindow window_;
};

}  // namespace dyo::dgram
