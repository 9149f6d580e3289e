// Host routes to every partner cluster-link address: the heartbeat port to
// the partner's heartbeat address, and each partner data port ethN (alone or
// in a bond) to the local ethN (or the local bond holding it), with the local
// cluster address of that interface as source.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "core/sz_list_ptr.h"
#include "node/host_if_info.h"
#include "node/routing.h"
#include "platform/log.h"

namespace {

// The accepted range of N in ethN. Each LocalMap array has one slot per index.
constexpr int kMaxEth = 9;  // eth0 .. eth8
// The device used for the heartbeat route. The heartbeat pair is always entry 0 of each list and
// is never looked up in the map.
constexpr char kHeartbeatIf[] = "mon.hb0";

using RouteFn = int (*)(const char* action, const char* src, const char* dest, const char* dev);

// Adapts ReplaceRoutingRule to the RouteFn shape and ignores the action. SetRoutes compares the
// route pointer against this function to know it is on the replace-only path, which only changes
// the wording of its log lines.
int Replace(const char*, const char* src, const char* dest, const char* dev) {
  return ReplaceRoutingRule(src, dest, dev);
}

// Indexed by the eth number: the interface to route through and the cluster address to use as
// source.
struct LocalMap {
  std::array<std::string, kMaxEth> ifname, ip;
};

bool EthIndex(const std::string& name, int* n) {
  // A name whose index cannot be parsed, or whose index falls outside 0..8, is logged and reported
  // false. The callers skip that port and go on.
  if (DYOParseIFIndex(name.c_str(), n, 1, 0) != 0 || *n < 0 || *n >= kMaxEth) {
    DYO_ERR("Failed to sscanf(): %s", name.c_str());
    return false;
  }
  return true;
}

// Local ethN -> (interface to use, its cluster address).
bool BuildLocalMap(const std::vector<std::string>& ifnames, const std::vector<std::string>& ips,
                   LocalMap* map) {
  for (size_t k = 1; k < ifnames.size(); ++k) {
    const std::string ip = k < ips.size() ? ips[k] : "";
    std::vector<std::string> parts;
    if (!dyo::SplitText(ifnames[k].c_str(), ":", &parts) || parts.empty()) {
      DYO_ERR("Failed to strsep: %s", ifnames[k].c_str());
      return false;
    }
    const bool bond = parts.size() > 1;
    for (size_t m = bond ? 1 : 0; m < parts.size(); ++m) {
      int n = -1;
      // A bad member name is skipped without dropping the others. A later entry that names the
      // same eth overwrites the earlier one.
      if (!EthIndex(parts[m], &n)) continue;
      map->ifname[n] = parts[0];
      map->ip[n] = ip;
    }
  }
  return true;
}

int SetRoutes(const char* dyoIPs, const char* dyoIfnames, const char* action, RouteFn route) {
  if (dyoIPs == nullptr || dyoIfnames == nullptr || action == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  if (dyoIPs[0] == '\0' || dyoIfnames[0] == '\0') {
    DYO_ERR("Bad parameter, %.180s %.306s", dyoIPs, dyoIfnames);
    return -1;
  }
  char local_ifnames[DYO_IFNAME_LIST_SIZE] = {};
  char local_ips[DYO_IP_LIST_SIZE] = {};
  // Both local lists come from the HA status store. A length of 0 or less from either read counts
  // as unreadable.
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IFNAME, local_ifnames, sizeof local_ifnames) <= 0 ||
      DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, local_ips, sizeof local_ips) <= 0) {
    DYO_ERR("Failed to get net");
    return -1;
  }
  if (local_ifnames[0] == '\0' || local_ips[0] == '\0') {
    DYO_ERR("Get empty parameter on ips, %s, %s, %.180s, %.306s", local_ips, local_ifnames, dyoIPs,
            dyoIfnames);
    return -1;
  }
  std::vector<std::string> lif, lip, rif, rip;
  if (!dyo::SplitText(local_ifnames, ",", &lif) || !dyo::SplitText(local_ips, ",", &lip) ||
      !dyo::SplitText(dyoIfnames, ",", &rif) || !dyo::SplitText(dyoIPs, ",", &rip)) {
    DYO_ERR("Failed to strsep");
    return -1;
  }
  const bool replace_only = route == Replace;
  // The heartbeat route uses the first element of each address list through mon.hb0. It is skipped
  // when either address is empty, and a failure is only logged.
  if (!lip[0].empty() && !rip[0].empty() &&
      route(action, lip[0].c_str(), rip[0].c_str(), kHeartbeatIf) != 0) {
    DYO_NOTICE("Failed to %s hb route, src = %s, dest = %s, dev = %s", replace_only ? "replace" : action,
               lip[0].c_str(), rip[0].c_str(), kHeartbeatIf);
  }
  LocalMap map;
  if (!BuildLocalMap(lif, lip, &map)) return -1;

  // Partner address r pairs with partner interface entry r, and each port in that entry gets one
  // route to the same address. For example, partner "bond0:eth1:eth2" with local eth1 and eth2
  // gives two routes, each with its own local source.
  for (size_t r = 1; r < rip.size(); ++r) {
    if (rip[r].empty()) continue;
    const std::string entry = r < rif.size() ? rif[r] : "";
    std::vector<std::string> ports;
    if (!dyo::SplitText(entry.c_str(), ":", &ports)) {
      DYO_ERR("Failed to strsep: %s", entry.c_str());
      return -1;
    }
    if (ports.size() > 1) ports.erase(ports.begin());  // the bond's own name
    for (const auto& port : ports) {
      int n = -1;
      if (!EthIndex(port, &n)) continue;
      // A partner port with no local interface, or whose local interface has no address, is logged
      // and skipped, and the call still returns 0.
      if (map.ifname[n].empty()) {
        DYO_ERR("Error: szLocalIFMap for eth%d is empty", n);
        continue;
      }
      if (map.ip[n].empty()) {
        DYO_ERR("Error: szLocalIPMap for eth%d is empty", n);
        continue;
      }
      if (route(action, map.ip[n].c_str(), rip[r].c_str(), map.ifname[n].c_str()) != 0) {
        DYO_NOTICE("Failed to %s route, src = %s, dest = %s, dev = %s", replace_only ? "replace" : action,
                   map.ip[n].c_str(), rip[r].c_str(), map.ifname[n].c_str());
      }
    }
  }
  // A failing route never changes the result. Only bad arguments, unreadable local lists or a
  // failed split return -1.
  return 0;
}

}  // namespace

extern "C" int DYOSetRouting(const char* dyoIPs, const char* dyoIfnames, const char* action) {
  // This goes through SetRoutingRule, so "del" first checks the table and an unknown action does
  // nothing.
  return SetRoutes(dyoIPs, dyoIfnames, action, SetRoutingRule);
}

extern "C" int DYOAddRouting(const char* dyoIPs, const char* dyoIfnames) {
  return DYOSetRouting(dyoIPs, dyoIfnames, "replace");
}

extern "C" int DYODelRouting(const char* dyoIPs, const char* dyoIfnames) {
  return DYOSetRouting(dyoIPs, dyoIfnames, "del");
}

extern "C" int BootSetRouting(const char* dyoIPs, const char* dyoIfnames) {
  // The boot path always replaces, calling ReplaceRoutingRule directly whatever action the table
  // holds.
  return SetRoutes(dyoIPs, dyoIfnames, "replace", Replace);
}
