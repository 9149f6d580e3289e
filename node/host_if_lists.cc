// The local interface and address lists (DYO_HOST_IF_INFO): the heartbeat
// port first, then every data interface (plain port or bond with its
// members) that carries a cluster alias, with its host address and static
// flag. A pass that could not read everything is repeated a few times.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/host_if_info.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/net_sdk.h"
#include "platform/timings.h"

namespace {

// The interface enumeration is asked for at most this many interfaces.
constexpr size_t kMaxInterfaces = 9;
constexpr size_t kBondEntryMax = 95;
constexpr char kHeartbeatIf[] = "mon.hb0";

// The comma-joined lists of one pass. ports counts data ports, with bond members counted one by
// one. failed marks a pass worth repeating. any_host tells whether a host entry exists yet, so
// that the first one gets no leading comma.
struct Lists {
  std::string host_ifnames, dyo_ifnames, host_ips, dyo_ips, static_flags;
  int ports = 0;
  bool failed = false;
  bool any_host = false;
};

// The cluster lists always pass first false, since their entry 0, the heartbeat port, is set
// before the interface loop.
void Add(std::string* list, const std::string& value, bool first) {
  if (!first) *list += ',';
  *list += value;
}

bool ValidIp(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The entry text of a bond ("bond0:eth1:eth2"); false when it cannot be read.
// `*members` 0 for a bond without members.
bool BondEntry(const std::string& name, std::string* entry, int* members) {
  // The bond is the name up to its first '.', so "bond0.100" is looked up as "bond0". A name
  // starting with '.' leaves it empty.
  const std::string bond = name.substr(0, name.find('.'));
  if (bond.empty()) {
    DYO_ERR("Failed to sscanf: %s", name.c_str());
    return false;
  }
  std::vector<std::string> list;
  if (!dyo::net::BondMembers(bond, &list)) {
    DYO_ERR("Failed to get NeLinkAggr");
    return false;
  }
  *entry = bond;
  for (const auto& m : list) *entry += ":" + m;
  if (entry->size() > kBondEntryMax) entry->resize(kBondEntryMax);
  *members = static_cast<int>(list.size());
  return true;
}

Lists OnePass(bool boot) {
  Lists out;
  const int role = DYOGetLocalRole();
  // Only an active or junior node requires a valid host address.
  const bool must_have_ip = role == DYO_ROLE_ACTIVE || role == DYO_ROLE_JUNIOR;
  auto ifaces = dyo::net::ListInterfaces(kMaxInterfaces);
  if (!ifaces || ifaces->empty()) {
    DYO_ERR("Failed to enumerate network: %d", ifaces ? 0 : -1);
    out.failed = true;
    return out;
  }
  // A failed address read of the heartbeat port is only logged. Its address stays empty because hb
  // is zeroed, and the pass is not marked failed.
  DYO_NET_INFO hb{};
  if (DYOGetNetInfo(kHeartbeatIf, &hb, DYO_NET_INFO_ADDR) != 0)
    DYO_ERR("Failed to get net info: %s", kHeartbeatIf);
  out.dyo_ips = hb.ip;
  out.dyo_ifnames = kHeartbeatIf;

  for (const auto& iface : *ifaces) {
    const char* name = iface.name.c_str();
    // An interface the first prefix check rejects is neither counted nor listed.
    if (!DYOValidateIFPrefix(name, 1, 1)) {
      DYO_DEBUG("interface[%s] is not a validate interface", name);
      continue;
    }
    std::string entry = iface.name;
    // Interfaces passing the second check are handled as bonds. A bond without members is skipped
    // before it adds any port.
    if (DYOValidateIFPrefix(name, 0, 1)) {
      int members = 0;
      if (!BondEntry(iface.name, &entry, &members)) {
        DYO_ERR("Failed to get bond info :%s", name);
        out.failed = true;
        return out;
      }
      if (members == 0) {
        DYO_NOTICE("Skip bonding which no slaves.");
        continue;
      }
      // Ports are counted before the alias check. An interface without a cluster alias is
      // therefore counted in the result but not listed.
      out.ports += members;
    } else {
      out.ports += 1;
    }
    char alias[20] = {};
    const int dyo_if = DYOGetDYOInterface(name, alias, sizeof alias);
    if (dyo_if == 1) continue;
    if (dyo_if < 0) {
      DYO_ERR("Failed to get ifname");
      out.failed = true;
      return out;
    }
    DYO_NET_INFO info{};
    // After a failed address read the empty address is still added, keeping the cluster and host
    // lists aligned, but the pass is marked failed.
    if (DYOGetNetInfo(alias, &info, DYO_NET_INFO_ADDR) != 0) {
      DYO_ERR("Failed to get net info: %s", alias);
      out.failed = true;
    }
    Add(&out.dyo_ips, info.ip, false);
    Add(&out.dyo_ifnames, entry, false);

    std::string host_ip = iface.ipv4;
    // At boot, an invalid address is blanked and the pass goes on. Otherwise the invalid text is
    // kept and the pass is marked failed so it is repeated.
    if (must_have_ip && !ValidIp(host_ip)) {
      if (boot) {
        DYO_NOTICE("ip%d (%s) is not correct. ifname(%s)", out.ports, host_ip.c_str(), name);
        host_ip.clear();
      } else {
        DYO_ERR("Error: get invalid ip [%s] from ifname [%s]", host_ip.c_str(), name);
        out.failed = true;
      }
    }
    // Host entry k - 1 sits beside cluster entry k, because cluster entry 0 is the heartbeat port.
    const bool first = !out.any_host;
    out.any_host = true;
    Add(&out.host_ips, host_ip, first);
    Add(&out.host_ifnames, entry, first);
    Add(&out.static_flags, dyo::net::IsStaticIp(iface.name) ? "yes" : "no", first);
  }
  return out;
}

template <size_t N>
void Put(char (&field)[N], const std::string& value) {
  // Longer lists are cut without notice. For example, a 200-character address list keeps 179
  // characters in the 180-byte field.
  const size_t n = std::min(value.size(), N - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

// Passes until one succeeds or `tries` failed; the last pass's lists.
Lists Passes(bool boot, int tries, dyo::Duration pause, bool log) {
  Lists lists;
  // With tries 6 there are up to 6 passes and 5 pauses. The last pass's lists are returned even
  // when it failed.
  for (int failures = 1;; ++failures) {
    lists = OnePass(boot);
    if (!lists.failed || failures >= tries) break;
    if (log) DYO_NOTICE("Something wrong when trying to get net info, Try times:%d", failures);
    dyo::SleepFor(pause);
  }
  return lists;
}

}  // namespace

// The result is the port count of the pass used, even a failed one; -1 comes only from a NULL
// info. Mode 1 makes one pass, and any other mode makes up to six.
extern "C" int GetHostIFandIP(DYO_HOST_IF_INFO* info, int mode) {
  if (info == nullptr) return -1;
  std::memset(info, 0, sizeof *info);
  const Lists lists = mode == 1 ? OnePass(false) : Passes(false, 6, dyo::timing::kNetInfoRetryPause, true);
  Put(info->hostIfnames, lists.host_ifnames);
  Put(info->dyoIfnames, lists.dyo_ifnames);
  Put(info->hostIPs, lists.host_ips);
  Put(info->dyoIPs, lists.dyo_ips);
  Put(info->staticIpFlags, lists.static_flags);
  return lists.ports;
}

// Up to three passes with the boot pause, with invalid addresses blanked rather than retried. No
// static flags are kept.
extern "C" int BootGetHostIFAndIP(DYO_BOOT_HOST_IF_INFO* info) {
  if (info == nullptr) return -1;
  std::memset(info, 0, sizeof *info);
  const Lists lists = Passes(true, 3, dyo::timing::kBootNetInfoRetryPause, true);
  Put(info->hostIfnames, lists.host_ifnames);
  Put(info->dyoIfnames, lists.dyo_ifnames);
  Put(info->hostIPs, lists.host_ips);
  Put(info->dyoIPs, lists.dyo_ips);
  return lists.ports;
}
