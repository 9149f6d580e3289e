// Interface queries: the cluster alias name of an interface, and the IPv4 and
// hardware address of an interface through the network seam.
#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "node/host_if_info.h"
#include "platform/log.h"
#include "platform/net_sdk.h"

// Reads at most 16 characters of ifname and keeps what comes before the first '.', cut to 15
// characters. For example, "eth0.100" gives the base "eth0" and the alias "eth0:DYO". It returns 1
// when DYOValidateIFPrefix(base, 1, 1) is false, -1 on bad arguments, and 0 after copying the
// alias.
extern "C" int DYOGetDYOInterface(const char* ifname, char* out, int size) {
  if (ifname == nullptr || out == nullptr || size <= 0) return -1;
  const std::string_view name(ifname, strnlen(ifname, 16));
  // With no dot, find returns npos, and the min with 15 is what caps the base.
  const std::string base(name.substr(0, std::min<size_t>(name.find('.'), 15)));
  if (base.empty()) {
    DYO_ERR("Failed to sscanf: %.15s", ifname);
    return -1;
  }
  if (!DYOValidateIFPrefix(base.c_str(), 1, 1)) return 1;
  const std::string alias = base + ":DYO";
  // The NUL needs room too: "eth0:DYO" has 8 characters, so size must be at least 9.
  if (alias.size() >= static_cast<size_t>(size)) return -1;
  std::memcpy(out, alias.c_str(), alias.size() + 1);
  return 0;
}

extern "C" int DYOGetNetInfo(const char* ifname, DYO_NET_INFO* out, int what) {
  if (ifname == nullptr || out == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  // The name is capped at 15 characters before both queries.
  const std::string name(ifname, strnlen(ifname, 15));
  if (what & DYO_NET_INFO_ADDR) {
    std::string ip;
    const int err = dyo::net::InterfaceAddress(name, &ip);
    if (err != 0) {
      DYO_ERR("ioctl addr failed - %s (%s)", std::strerror(err), name.c_str());
      return -1;
    }
    // An empty address, or one whose NUL would not fit in out->ip, is rejected before the copy.
    if (ip.empty() || ip.size() >= sizeof out->ip) {
      DYO_ERR("ioctl ip failed - %s", name.c_str());
      return -1;
    }
    std::memcpy(out->ip, ip.c_str(), ip.size() + 1);
  }
  if (what & DYO_NET_INFO_MAC) {
    // The MAC query runs after the address step, so out->ip may already be filled when this one
    // fails.
    if (dyo::net::HardwareAddress(name, out->mac) != 0) {
      DYO_ERR("ioctl mac failed");
      return -1;
    }
  }
  return 0;
}
