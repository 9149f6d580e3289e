// The node's MAC list: the heartbeat port "mon.hb0" first, then each data
// port in enumeration order, as "xx:xx:xx:xx:xx:xx" joined by ",". Entry i
// >= 1 is eth(i-1), the order waking the partner relies on.
#include "node/mac_list.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "node/host_if_info.h"
#include "node/md_uuid.h"
#include "platform/log.h"
#include "platform/net_sdk.h"

namespace {

constexpr char kHeartbeatIf[] = "mon.hb0";
// At most nine data ports follow the heartbeat entry, ten entries in all.
constexpr size_t kMaxPorts = 9;

std::string MacText(const uint8_t mac[6]) {
  // 17 characters plus the NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

}  // namespace

std::string dyo::mac::JoinWhole(const std::vector<std::string>& entries, size_t size) {
  std::string list;
  size_t kept = 0;
  for (const std::string& entry : entries) {
    // A comma is counted before every entry but the first, and `>=` keeps one byte for the NUL.
    // For example, nine 17-character entries and eight commas come to 161, which fits 162 bytes
    // but not 161.
    const size_t grown = list.size() + (kept > 0 ? 1 : 0) + entry.size();
    if (grown >= size) break;
    if (kept > 0) list += ',';
    list += entry;
    ++kept;
  }
  if (kept < entries.size())
    DYO_WARN("MAC list full, %zu of %zu addresses left out", entries.size() - kept, entries.size());
  return list;
}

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
  std::vector<std::string> entries{MacText(hb.mac)};
  for (const auto& iface : *ifaces) {
    if (entries.size() == kMaxPorts + 1) break;
    // Interfaces that fail the prefix check or have no hardware address are skipped, not treated
    // as errors.
    if (!DYOValidateIFPrefix(iface.name.c_str(), 1, 0)) continue;  // data ports only
    uint8_t mac[6] = {};
    if (dyo::net::HardwareAddress(iface.name, mac) != 0) continue;
    entries.push_back(MacText(mac));
  }
  // Only the heartbeat entry means no data port was found, and the list is refused.
  if (entries.size() == 1) {
    DYO_ERR("Failed to enumerate network");
    return -1;
  }
  const std::string list = dyo::mac::JoinWhole(entries, static_cast<size_t>(size));
  // Empty only when the heartbeat entry alone does not fit in `size`.
  if (list.empty()) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // Copies the NUL too. This fits because JoinWhole keeps the length below `size`, and `buf` is
  // untouched on every failure path.
  std::memcpy(buf, list.c_str(), list.size() + 1);
  return 0;
}
