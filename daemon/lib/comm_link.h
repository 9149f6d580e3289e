// Fixed values of the peer link shared by the communication daemon's sender
// and receiver, and the check that a peer address belongs to the cluster link.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace dyo::comm {

// Both directions of the peer link use this TCP port.
inline constexpr uint16_t kPeerLinkPort = 7300;
// Listen backlog of the receiver.
inline constexpr int kListenBacklog = 20;
// Connection children kept by the receiver; the next accept ends the oldest.
inline constexpr size_t kChildRingSize = 8;
// Longest address text kept for the address in use (without the NUL).
inline constexpr size_t kAddressTextMax = 19;
// Serial buffers (as DYO_MSG's sn field).
inline constexpr size_t kSerialBufferSize = 36;
// The receiver's window of records taken from the partner: buckets of
// kReplayWays entries (a power of two of buckets), 32 bytes an entry.
inline constexpr size_t kReplayBuckets = 4096;
inline constexpr size_t kReplayWays = 16;
// A window that starts empty (the node's first since it booted, or one for a
// new partner) takes none of the partner's records stamped more than this
// before the first one it takes: frames captured before the node restarted
// cannot come back then. Not scaled: it compares stamps (as
// timing::kPeerRecordMaxAge).
inline constexpr std::chrono::seconds kPeerFirstRecordSlack{300};

// True when `addr` (network byte order inside) lies in 169.254.0.0/16, the
// cluster link's link-local network.
inline bool IsClusterLinkAddress(const in_addr& addr) {
  return (ntohl(addr.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;
}

// A socket time-out of `nominal` scaled by the time scale, never 0 (which
// would mean no time-out at all).
inline timeval ScaledTimeval(std::chrono::seconds nominal) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Scaled(nominal)).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  return tv;
}

}  // namespace dyo::comm
