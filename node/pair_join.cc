#include "node/pair_join.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/conf_file.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "node/pair_beacon.h"
#include "node/pair_handover.h"
#include "node/pair_identity.h"
#include "node/pair_key_store.h"
#include "node/role_steps.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::pairing {
namespace {

// Each listen is short, so a key an installation wrote on this node itself
// is taken up soon; the operator's hint is repeated every kPairListenPeriod.
constexpr Duration kListenStep = timing::kPairBeaconInterval * 3;

void LeaveRequestForOperator(const std::string& sn, const std::string& code) {
  const std::string file = RootPath(kPairRequestFile);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  KLIBCFileSetKeyValue(file.c_str(), "sn", sn.c_str(), role::kValueFormat);
  KLIBCFileSetKeyValue(file.c_str(), "code", code.c_str(), role::kValueFormat);
}

// Keeps what the offer brought: the pair's configuration first, the key
// last, as the key is what tells this board it belongs to the pair.
bool Join(const Handed& handed, const JoinerFields& me) {
  DYO_PAIR_CONF conf;
  static_assert(sizeof conf == sizeof handed.blob);
  std::memcpy(&conf, handed.blob.data(), sizeof conf);
  if (!TakeOtherSlot(&conf, handed.serial, me)) {
    DYO_ERR("The pair configuration offered by %s does not name it, refused", handed.serial.c_str());
    return false;
  }
  return WritePairConf(RootPath(conf::kHaConfPath), conf) && StoreNodeKeys(handed.keys);
}

// Whether this node's configuration names it as one of the pair: a key of a
// board whose configuration does not (a board taken from another pair) is
// no key of this pair.
bool NamedInPairConf(const std::string& sn) {
  DYO_PAIR_CONF conf;
  return ReadPairConf(RootPath(conf::kHaConfPath), &conf) && (sn == conf.sn0 || sn == conf.sn1);
}

}  // namespace

bool AwaitPairKey(bool booting) {
  const link::KeyFault fault = SyncNodeKeys();
  if (fault == link::KeyFault::kUnusable) return false;
  if (fault == link::KeyFault::kNone) {
    char sn[DYO_CONF_SN_SIZE] = {};
    // A board that cannot read its serial fails later, where that is told.
    if (!booting || DYOGetOriginalSerialNumber(sn, sizeof sn) != 0 || sn[0] == '\0') return true;
    sn[sizeof sn - 1] = '\0';
    if (NamedInPairConf(sn)) return true;
  }
  const auto identity = OwnIdentity();
  const auto me = identity ? ReadJoiner(*identity) : std::nullopt;
  if (!me) {
    DYO_ERR("This board cannot say who it is; it cannot ask for the pair key");
    return false;
  }
  Identity bytes{};
  static_assert(sizeof(DYO_PAIR_JOINER) == sizeof bytes);
  std::memcpy(bytes.data(), &*identity, sizeof bytes);
  const auto request = PairRequest::Make(me->sn, bytes);
  if (!request) {
    DYO_ERR("Failed to make a request for the pair key");
    return false;
  }
  const std::string code = request->Code();
  LeaveRequestForOperator(me->sn, code);
  auto last_hint = std::chrono::steady_clock::time_point{};
  for (;;) {
    if (std::chrono::steady_clock::now() - last_hint >= Scaled(timing::kPairListenPeriod)) {
      DYO_NOTICE(
          "This board has no pair key (%s). To pair it, run on the active node: kivodyo pair --accept %s "
          "--code %s",
          fault == link::KeyFault::kBuiltIn ? "only the built-in one"
          : fault == link::KeyFault::kNone  ? "its key belongs to no pair it is configured in"
                                            : "none",
          me->sn.c_str(), code.c_str());
      last_hint = std::chrono::steady_clock::now();
    }
    const auto beacon = WaitForBeacon(me->sn, kPairPort, kListenStep);
    // An installation on this node may have given it the key meanwhile
    // (looked at quietly: the file is read again only once it changed).
    if (link::NodeLinkKeys() && NamedInPairConf(me->sn)) break;
    if (!beacon || beacon->offerer == me->sn) continue;  // its own installation's announcement
    std::string why;
    const auto handed = request->Fetch(
        beacon->address, kPairPort,
        std::chrono::duration_cast<std::chrono::milliseconds>(timing::kPairExchangeTimeout), &why);
    if (!handed) {
      DYO_ERR("The key offer of %s at %s failed: %s", beacon->offerer.c_str(), beacon->address.c_str(),
              why.c_str());
      continue;
    }
    if (!Join(*handed, *me)) continue;
    DYO_NOTICE("This board joined the pair of %s (pairing code %s)", handed->serial.c_str(), code.c_str());
    break;
  }
  unlink(RootPath(kPairRequestFile).c_str());
  return true;
}

}  // namespace dyo::pairing
