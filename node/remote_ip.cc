// Mapping the address a partner datagram came from to the partner's
// cluster-link address: a cluster address stays, a host address at position
// k of the partner's host list becomes cluster entry k + 1.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/sz_list_ptr.h"
#include "node/host_if_info.h"
#include "platform/log.h"

namespace {

constexpr size_t kAddrSize = 20;

// 0 mapped (addr may be rewritten), -1 failed. `strict` adds the all-empty
// check of the cluster list.
int MapRemoteIp(const char* hostIPs, const char* dyoIPs, char* addr, bool strict) {
  if (hostIPs == nullptr || dyoIPs == nullptr || addr == nullptr || dyoIPs[0] == '\0') {
    DYO_ERR("Error parameter");
    return -1;
  }
  const std::string from(addr, strnlen(addr, kAddrSize - 1));
  std::vector<std::string> dyo;
  if (!dyo::SplitText(dyoIPs, ",", &dyo)) {
    DYO_ERR("Failed to strsep");
    return -1;
  }
  bool seen_address = false;
  for (const auto& ip : dyo) {
    seen_address = seen_address || !ip.empty();
    if (seen_address && !from.empty() && ip == from) return 0;
  }
  if (strict && !seen_address) {
    DYO_ERR("Error: the separated remote DYO ip list are all empty, remote DYO ip list = [%s]", dyoIPs);
    return -1;
  }
  if (hostIPs[0] == '\0') {
    DYO_ERR("Failed to find communication IP");
    return -1;
  }
  std::vector<std::string> host;
  if (!dyo::SplitText(hostIPs, ",", &host)) {
    DYO_ERR("Failed to strsep");
    return -1;
  }
  if (host.size() + 1 != dyo.size()) {
    DYO_ERR("The number of DYO IP is different from IP");
    return -1;
  }
  const auto it = std::find(host.begin(), host.end(), from);
  if (from.empty() || it == host.end()) {
    DYO_ERR("Failed to find communication IP");
    return -1;
  }
  const std::string& mapped = dyo[static_cast<size_t>(it - host.begin()) + 1];
  const size_t n = std::min(mapped.size(), kAddrSize - 1);
  std::memcpy(addr, mapped.data(), n);
  addr[n] = '\0';
  return 0;
}

}  // namespace

extern "C" int GetRemoteIPToCommunicate(const char* hostIPs, const char* dyoIPs, char* addr) {
  return MapRemoteIp(hostIPs, dyoIPs, addr, true);
}

extern "C" int BootGetRemoteIPToCommunicate(const char* hostIPs, const char* dyoIPs, char* addr) {
  MapRemoteIp(hostIPs, dyoIPs, addr, false);
  return 0;
}
