// The node's MAC list: the heartbeat port "mon.hb0" first, then each data
// port in enumeration order, as "xx:xx:xx:xx:xx:xx" joined by ",". Entry i
// >= 1 is eth(i-1), the order waking the partner relies on.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "node/host_if_info.h"
#include "node/md_uuid.h"
#include "platform/log.h"
#include "platform/net_sdk.h"

namespace {

constexpr char kHeartbeatIf[] = "mon.hb0";
constexpr size_t kMaxPorts = 9;

std::string MacText(const uint8_t mac[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

}  // namespace

extern "C" int DYOGetAllMacStr(char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Error parameter");
    return -1;
  }
  DYO_NET_INFO hb{};
  if (DYOGetNetInfo(kHeartbeatIf, &hb, DYO_NET_INFO_MAC) != 0) {
    DYO_ERR("Failed to get net information");
    return -1;
  }
  const auto ifaces = dyo::net::ListInterfaces(64);
  if (!ifaces) {
    DYO_ERR("Failed to enumerate network");
    return -1;
  }
  std::string list = MacText(hb.mac);
  size_t ports = 0;
  for (const auto& iface : *ifaces) {
    if (ports == kMaxPorts) break;
    if (!DYOValidateIFPrefix(iface.name.c_str(), 1, 0)) continue;  // data ports only
    uint8_t mac[6] = {};
    if (dyo::net::HardwareAddress(iface.name, mac) != 0) continue;
    ++ports;
    // Only whole entries: a cut address would name another port.
    const std::string entry = "," + MacText(mac);
    if (list.size() + entry.size() >= static_cast<size_t>(size)) {
      DYO_WARN("MAC list full, %s left out", iface.name.c_str());
      continue;
    }
    list += entry;
  }
  if (ports == 0) {
    DYO_ERR("Failed to enumerate network");
    return -1;
  }
  if (list.size() >= static_cast<size_t>(size)) {
    DYO_ERR("Error parameter");
    return -1;
  }
  std::memcpy(buf, list.c_str(), list.size() + 1);
  return 0;
}
