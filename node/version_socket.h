// UDP socket pieces shared by the version servers and client: set-up with
// broadcast, sending a sealed record, and receiving one datagram with its
// sender.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace dyo::version {

// A UDP socket with SO_BROADCAST, bound to INADDR_ANY:`port` when port > 0.
// Logs with the given texts and returns an invalid fd on failure.
UniqueFd OpenUdp(int port);

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in from{};
  std::string from_text;  // dotted address of the sender
};

enum class RecvStatus { kOk, kTimeout, kError, kStopped };

// One datagram (up to 4096 bytes), waiting at most `timeout_ms` (-1: no
// limit). `stop_fd` (-1: none) ends the wait when readable.
RecvStatus ReceiveDatagram(int fd, int stop_fd, int timeout_ms, Datagram* out);

bool SendTo(int fd, const std::vector<uint8_t>& bytes, const std::string& addr, uint16_t port);

}  // namespace dyo::version
