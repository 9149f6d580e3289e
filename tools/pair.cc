/*
 * Hands this pair's link key to a new board, either while installing this node or later from the
 * active node. Install and AcceptBoard each check their preconditions, call deps.offer with the
 * keys and the current pair configuration, then record the board in the other slot of the
 * configuration. PairDeps supplies the local role, the serial number and the offer, so tests can
 * swap them out. FormatPair shows the PairOutcome through FormatOutcome.
 */
#include "tools/pair.h"

#include <unistd.h>

#include "core/conf_file.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "node/ha_conf_init.h"
#include "node/pair_key_store.h"
#include "platform/paths.h"

namespace dyo::tools {
namespace {

// Every refusal carries no board and no code; only Done fills them.
PairOutcome Refused(std::string why) { return {{false, std::move(why)}, "", ""}; }

std::string ConfPath() { return RootPath(conf::kHaConfPath); }

// The pair's configuration with the board that got the key in its slot.
bool RecordBoard(const std::string& own_serial, DYO_PAIR_CONF conf, const pairing::JoinerFields& board) {
  return pairing::TakeOtherSlot(&conf, own_serial, board) && pairing::WritePairConf(ConfPath(), conf);
}

PairOutcome Done(const pairing::OfferDone& done) { return {{true, ""}, done.board.sn, done.code}; }

}  // namespace

PairOutcome Install(const PairDeps& deps, Duration wait) {
  if (access(ConfPath().c_str(), F_OK) == 0)
    return Refused("this node is already installed (it has a configuration)");
  // A key file that exists but fails CheckLinkKeyFile does not block installation, so a damaged
  // key can be replaced.
  if (const std::string key = RootPath(link::kLinkKeyFile);
      access(key.c_str(), F_OK) == 0 && link::CheckLinkKeyFile(key) == link::KeyFault::kNone)
    return Refused("this node already has a pair key");
  const std::string own = deps.own_serial();
  if (own.empty()) return Refused("this node's serial number cannot be read");
  const auto keys = link::NewLinkKeys();
  if (!keys) return Refused("the system gives no random numbers for the pair key");
  if (KIVODYOInitialHAConf(conf::kHaConfPath) != 0)
    return Refused("this node's configuration cannot be written (the log says why)");
  DYO_PAIR_CONF conf;
  pairing::OfferDone done;
  if (!pairing::ReadPairConf(ConfPath(), &conf)) {
    done.why = "this node's new configuration cannot be read";
  } else {
    done = deps.offer(*keys, conf, {own, "", "", wait});
    // The board is recorded and the keys are stored only after the partner has the key. Either
    // step failing turns the result into a refusal that leads to the cleanup below.
    if (done.ok && !(RecordBoard(own, conf, done.board) && pairing::StoreNodeKeys(*keys)))
      done = {false, "the partner has the key, but this node could not keep it (the log says why)", {}, ""};
  }
  if (!done.ok) {
    // Nothing stays: the installation can run again.
    unlink(ConfPath().c_str());
    return Refused(done.why);
  }
  return Done(done);
}

PairOutcome AcceptBoard(const PairDeps& deps, const std::string& serial, const std::string& code,
                        Duration wait) {
  if (deps.local_role() != DYO_ROLE_ACTIVE)
    return Refused("this node is not active: run it on the active node");
  const std::string own = deps.own_serial();
  // The serial must fit DYO_CONF_SN_SIZE together with its terminating NUL.
  if (serial.empty() || serial.size() >= DYO_CONF_SN_SIZE)
    return Refused("SERIAL must be 1 to 35 characters");
  if (serial == own) return Refused("SERIAL is this node's own serial number");
  const auto keys = link::NodeLinkKeys();
  if (!keys) return Refused("this node has no usable pair key (the log says why)");
  DYO_PAIR_CONF conf;
  // The configuration must list this node as sn0 or sn1; otherwise RecordBoard could not choose
  // the other slot.
  if (!pairing::ReadPairConf(ConfPath(), &conf) || (own != conf.sn0 && own != conf.sn1))
    return Refused("this node's configuration does not name it as a member of the pair");
  const pairing::OfferDone done = deps.offer(*keys, conf, {own, serial, code, wait});
  if (!done.ok) return Refused(done.why);
  if (!RecordBoard(own, conf, done.board))
    return Refused(
        "the board has the key, but the pair's configuration could not be written (the log says why)");
  // The passive node gets the configuration as every change reaches it.
  KLIBCFileTouch(RootPath(conf::kChangeFlagPath).c_str());
  return Done(done);
}

std::string FormatPair(const char* command, const PairOutcome& outcome, bool json) {
  // Built even when refused, but FormatOutcome uses it only on acceptance.
  const std::string text = "the pair key went to " + outcome.board + " (pairing code " + outcome.code + ")";
  return FormatOutcome(command, text, outcome.outcome, json,
                       outcome.outcome.accepted
                           ? OutcomeFields{{"board", outcome.board}, {"code", outcome.code}}
                           : OutcomeFields{});
}

PairDeps NodePairDeps() {
  PairDeps deps;
  deps.local_role = DYOGetLocalRole;
  deps.own_serial = []() -> std::string {
    char sn[DYO_CONF_SN_SIZE] = {};
    if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0) return "";
    sn[sizeof sn - 1] = '\0';
    return sn;
  };
  deps.offer = pairing::OfferPairKey;
  return deps;
}

}  // namespace dyo::tools
