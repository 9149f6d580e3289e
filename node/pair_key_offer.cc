/*
 * Runs the offering side of one key hand-over: it needs this node's cluster address, copies the
 * pair configuration byte for byte into the hand-over blob, and announces the offer with beacons
 * while OfferKeys waits for one board. Afterwards the identity record that board sent is read back
 * and checked. The result carries either a reason for failure or the board's checked fields and
 * its pairing code.
 */
#include "node/pair_key_offer.h"

#include <chrono>
#include <cstring>

#include "node/pair_beacon.h"
#include "node/pair_handover.h"
#include "platform/log.h"

namespace dyo::pairing {

OfferDone OfferPairKey(const link::LinkKeys& keys, const DYO_PAIR_CONF& conf, const OfferRequest& request) {
  OfferDone done;
  const std::string address = ClusterAddress();
  if (address.empty()) {
    done.why = "this node has no address on its cluster link (mon.hb0)";
    return done;
  }
  Blob blob{};
  static_assert(sizeof conf == sizeof blob);
  std::memcpy(blob.data(), &conf, sizeof conf);
  Offer offer;
  offer.serial = request.accept;
  offer.code = request.code;
  offer.own_serial = request.own_serial;
  offer.wait = std::chrono::duration_cast<std::chrono::milliseconds>(request.wait);
  DYO_NOTICE("Offering the pair key on %s to %s for %.0f s", address.c_str(),
             request.accept.empty() ? "the partner board" : request.accept.c_str(), request.wait.count());
  OfferOutcome outcome;
  {
    // The sender exists only inside this block, so it is destroyed as soon as OfferKeys returns.
    const BeaconSender beacons(request.accept, request.own_serial, kPairPort);
    outcome = OfferKeys(keys, blob, address, kPairPort, offer);
  }
  if (!outcome.ok) {
    done.why = outcome.why;
    DYO_ERR("The pair key was not handed over: %s", outcome.why.c_str());
    return done;
  }
  DYO_PAIR_JOINER joiner;
  static_assert(sizeof joiner == sizeof outcome.identity);
  std::memcpy(&joiner, outcome.identity.data(), sizeof joiner);
  const auto board = ReadJoiner(joiner);
  // The identity must carry the serial the hand-over reported; a reported "SNB" with an identity
  // naming "SNC" is refused.
  if (!board || board->sn != outcome.serial) {
    done.why = "the board that took the key sent a malformed identity";
    DYO_ERR("The pair key went to %s (code %s), whose identity is malformed", outcome.serial.c_str(),
            outcome.code.c_str());
    return done;
  }
  DYO_NOTICE("The pair key was handed to %s (pairing code %s)", board->sn.c_str(), outcome.code.c_str());
  done.ok = true;
  done.board = *board;
  done.code = outcome.code;
  return done;
}

}  // namespace dyo::pairing
