// `kivodyo install` and `kivodyo pair --accept SERIAL`: the two ways a board
// gets the pair's key. Installation runs on one board of a pair that was
// never installed: it writes this node's configuration, makes the pair's
// random key and hands it, with the configuration, to the partner board
// waiting on the cluster link. The acceptance runs on the active node and
// hands the pair's key once, for a limited time, to the one board named (a
// replaced controller board), which then joins the pair.
#pragma once

#include <functional>
#include <string>

#include "node/pair_key_offer.h"
#include "tools/outcome.h"

namespace dyo::tools {

struct PairOutcome {
  CommandOutcome outcome;
  std::string board;  // the serial of the board that got the key
  std::string code;   // its pairing code
};

// What the verbs reach beyond the tool.
struct PairDeps {
  std::function<int()> local_role;
  std::function<std::string()> own_serial;
  std::function<pairing::OfferDone(const link::LinkKeys&, const DYO_PAIR_CONF&, const pairing::OfferRequest&)>
      offer;
};

PairDeps NodePairDeps();

// `install`: refused on a node that has a configuration or a usable key.
// Nothing stays written when no partner board took the key in time.
PairOutcome Install(const PairDeps& deps, Duration wait);

// `pair --accept SERIAL [--code CODE]`: on the active node only.
PairOutcome AcceptBoard(const PairDeps& deps, const std::string& serial, const std::string& code,
                        Duration wait);

std::string FormatPair(const char* command, const PairOutcome& outcome, bool json);

}  // namespace dyo::tools
