// The announcement of an open key offer on the cluster link: while the
// operator's offer (or an installation's) is open, the offering node
// broadcasts a small datagram on "mon.hb0" (UDP, the hand-over's port) that
// names the serial it accepts; a board without a key listens for it and then
// connects to the sender. The datagram carries no secret and is only a hint:
// the hand-over itself is what protects the key.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace dyo::pairing {

struct Beacon {
  std::string address;   // the sender's cluster address, where its offer listens
  std::string accepted;  // the serial it accepts ("" any one board)
  std::string offerer;   // the offering node's serial
};

// Broadcasts the announcement every kPairBeaconInterval from its start until
// it is destroyed.
class BeaconSender {
 public:
  BeaconSender(std::string accepted, std::string offerer, int port);
  ~BeaconSender();
  BeaconSender(const BeaconSender&) = delete;
  BeaconSender& operator=(const BeaconSender&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits up to `wait` (nominal) for an announcement on the cluster link that
// accepts `own_serial` (or any board). nullopt when none came.
std::optional<Beacon> WaitForBeacon(const std::string& own_serial, int port, Duration wait);

// The address of this node's cluster interface ("mon.hb0"); "" when it has
// none.
std::string ClusterAddress();

}  // namespace dyo::pairing
