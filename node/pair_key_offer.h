// The offering side of the key hand-over, as the installation and the
// operator's acceptance of a new board run it: the offer listens on this
// node's cluster address, is announced on the cluster link while it is open,
// and hands the key and the pair's configuration to one board.
#pragma once

#include <string>

#include "messaging/link_key.h"
#include "node/pair_identity.h"
#include "platform/clock.h"

namespace dyo::pairing {

struct OfferRequest {
  std::string own_serial;  // this node's
  std::string accept;      // the board's serial; "" any one board (installation)
  std::string code;        // "" no check of the board's pairing code
  Duration wait;           // nominal
};

struct OfferDone {
  bool ok = false;
  std::string why;     // when not ok
  JoinerFields board;  // the board that got the key
  std::string code;    // its pairing code
};

// Hands `keys` and `conf` (this node's side of the pair; the board fills its
// own slot) to one board that fits `request`, within its wait.
OfferDone OfferPairKey(const link::LinkKeys& keys, const DYO_PAIR_CONF& conf, const OfferRequest& request);

}  // namespace dyo::pairing
