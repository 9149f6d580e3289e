/*
 * Serves one file from the node root to its partner, deliberately damaged. The file is sealed with
 * the node's link keys through the test helper. Depending on the mode, the MAC key is altered
 * before sealing or one byte of the sealed stream is flipped afterwards. It then listens at the
 * cluster ends and sends to the first peer it accepts. In the cut mode it sends only up to the
 * middle of the file, touches the half marker, and holds the connection until the peer closes it,
 * the release marker appears or kHoldLimit passes.
 */
#include "sim/transfer_impostor.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "core/flag_file.h"
#include "messaging/link_key.h"
#include "node/file_transfer.h"
#include "node/file_transfer_testing.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::sim {
namespace {

constexpr char kHalfMarker[] = "/tmp/dyo_impostor.half";
constexpr char kReleaseMarker[] = "/tmp/dyo_impostor.release";
// How long a cut connection is held at most, in real time.
constexpr std::chrono::seconds kHoldLimit{120};

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and a return of 0 also counts as failure.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Holds `fd` open, sending nothing, until the peer closes it, the release
// marker appears or the limit passes.
void Hold(int fd) {
  // Polling in 200 ms steps lets the release marker and the deadline be checked about five times a
  // second.
  const auto end = std::chrono::steady_clock::now() + kHoldLimit;
  while (std::chrono::steady_clock::now() < end && !flag::Exists(kReleaseMarker)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char c;
      // A return of 0 means the peer closed and below 0 an error; any byte that arrives is read
      // and discarded.
      if (recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return;
    }
  }
}

}  // namespace

std::optional<Tamper> ParseTamper(std::string_view word) {
  if (word == "forged") return Tamper::kForged;
  if (word == "altered") return Tamper::kAltered;
  if (word == "cut") return Tamper::kCut;
  return std::nullopt;
}

int ServeTampered(Tamper tamper, const std::string& path) {
  std::ifstream in(RootPath(path), std::ios::binary);
  if (!in.is_open()) {
    DYO_ERR("Impostor: cannot read %s", path.c_str());
    return -1;
  }
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  auto keys = link::NodeLinkKeys();
  const auto ends = transfer::CurrentClusterEnds();
  if (!keys || !ends) return -1;
  if (tamper == Tamper::kForged)
    for (auto& b : keys->mac_key) b = static_cast<uint8_t>(b ^ 0x5a);
  std::string stream = transfer::testing::SealedStream(content, *keys);
  if (tamper == Tamper::kAltered && !content.empty())
    stream[transfer::kSizeHeaderSize + content.size() / 2] ^= 1;
  UniqueFd listener = transfer::ListenForPartner(*ends);
  if (!listener.valid()) return -1;
  UniqueFd conn(accept(listener.get(), nullptr, nullptr));
  if (!conn.valid()) {
    DYO_ERR("Impostor: accept failed");
    return -1;
  }
  if (tamper != Tamper::kCut) return SendAll(conn.get(), stream) ? 0 : -1;
  if (!SendAll(conn.get(), stream.substr(0, transfer::kSizeHeaderSize + content.size() / 2))) return -1;
  // A failed touch is only logged; the connection is still held.
  if (flag::Touch(kHalfMarker) != 0) DYO_ERR("Impostor: cannot write %s", kHalfMarker);
  Hold(conn.get());
  return 0;
}

}  // namespace dyo::sim
