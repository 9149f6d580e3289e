// The chassis supervisor's control socket: one request line in, one reply
// line out ("ok ..." or "error ..."). Only root and the supervisor's own
// user may talk to it (peer credentials are checked).
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace dyo::sim::chassis {

// Longest request or reply line.
inline constexpr size_t kMaxControlLine = 512;

// Sends `request` to the supervisor behind `socket_path` and waits for its
// reply (at most `timeout_ms`). False with `*error` set when it cannot be
// reached or does not answer.
bool SendControl(const std::string& socket_path, const std::string& request, std::string* reply,
                 std::string* error, int timeout_ms = 120000);

class ControlServer {
 public:
  // Listens on `socket_path` (a stale socket there is replaced), mode 0600.
  bool Listen(const std::string& socket_path, std::string* error);
  int fd() const { return listener_.get(); }
  // Accepts one client whose peer is allowed and reads its request line.
  // An invalid descriptor when there was none or it was refused.
  UniqueFd Accept(std::string* request);
  static void Reply(const UniqueFd& client, const std::string& reply);

 private:
  UniqueFd listener_;
  std::string path_;
};

}  // namespace dyo::sim::chassis
