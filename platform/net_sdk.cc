// Interfaces and addresses of this node's network namespace, and the bond and
// static-address facts of its network configuration files.
#include "platform/net_sdk.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/kv_file.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::net {
namespace {

// For example, "eth0" resolves "/etc/sysconfig/network-scripts/ifcfg-eth0" through the root.
std::string ConfPath(std::string_view ifname) {
  return RootPath("/etc/sysconfig/network-scripts/ifcfg-" + std::string(ifname));
}

// The value of `key` in the interface's configuration file; nothing when the
// file or key is missing.
std::optional<std::string> ConfValue(std::string_view ifname, const char* key) {
  // The name is checked before it becomes part of a path; '/' is not allowed, so a name cannot
  // reach another file.
  if (!ValidInterfaceName(ifname)) return std::nullopt;
  char buf[256] = {};
  // A zero or negative result from the key lookup is taken as a missing file or key.
  if (KLIBCFileGetKeyValue(ConfPath(ifname).c_str(), key, buf, sizeof buf, 0) <= 0) return std::nullopt;
  return std::string(buf);
}

// Splits on single spaces and drops empty pieces, so "eth0  eth1 " gives {"eth0", "eth1"}; tabs
// are not separators.
std::vector<std::string> SplitSpaces(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t j = text.find(' ', i);
    const size_t end = j == std::string_view::npos ? text.size() : j;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// An interface request; `data` is the request's own record (ethtool), when
// it has one.
int Ioctl(std::string_view ifname, unsigned long request, ifreq* req, void* data = nullptr) {
  // Failures come back as errno values, not -1, so the public functions can pass them on as they
  // are.
  if (!ValidInterfaceName(ifname)) return EINVAL;
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  std::memset(req, 0, sizeof *req);
  // The name fits with a terminating NUL, because valid names are shorter than IFNAMSIZ and the
  // memset zeroed the request.
  std::memcpy(req->ifr_name, ifname.data(), ifname.size());
  if (data != nullptr) {
    // An ethtool request carries a pointer to its own record in ifr_data; the address queries
    // instead carry the AF_INET family.
    req->ifr_data = static_cast<char*>(data);
  } else {
    req->ifr_addr.sa_family = AF_INET;
  }
  return ioctl(fd.get(), request, req) == 0 ? 0 : errno;
}

}  // namespace

bool ValidInterfaceName(std::string_view ifname) {
  if (ifname.empty() || ifname.size() >= IFNAMSIZ || ifname[0] == '-') return false;
  return std::all_of(ifname.begin(), ifname.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':' || c == '-';
  });
}

std::optional<std::vector<Interface>> ListInterfaces(size_t max) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::map<unsigned, Interface> by_index;  // index order
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || std::strchr(a->ifa_name, ':') != nullptr) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    const unsigned index = if_nametoindex(a->ifa_name);
    if (index == 0) continue;
    // getifaddrs gives one entry per interface and address family; keying by index merges them,
    // and only the first IPv4 address is kept.
    Interface& iface = by_index[index];
    iface.name = a->ifa_name;
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && iface.ipv4.empty()) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) iface.ipv4 = text;
    }
  }
  freeifaddrs(all);

  // Members are collected from the configuration of every listed interface before filtering, so a
  // bond listed after its members still hides them.
  std::vector<std::string> members;
  for (const auto& [index, iface] : by_index) {
    std::vector<std::string> m;
    if (BondMembers(iface.name, &m)) members.insert(members.end(), m.begin(), m.end());
  }
  std::vector<Interface> out;
  for (auto& [index, iface] : by_index) {
    // The limit counts only the interfaces returned, after bond members are skipped; a max of 0
    // gives an empty list.
    if (out.size() >= max) break;
    if (std::find(members.begin(), members.end(), iface.name) != members.end()) continue;
    out.push_back(std::move(iface));
  }
  return out;
}

bool BondMembers(std::string_view bond, std::vector<std::string>* members) {
  // Cleared first, so a false return leaves an empty list.
  members->clear();
  auto slaves = ConfValue(bond, "SLAVES");
  if (!slaves) return false;
  for (auto& name : SplitSpaces(*slaves))
    if (ValidInterfaceName(name)) members->push_back(std::move(name));
  return true;
}

bool IsStaticIp(std::string_view ifname) {
  auto proto = ConfValue(ifname, "BOOTPROTO");
  // Only the exact, case-sensitive value "static" counts.
  return proto && *proto == "static";
}

int InterfaceAddress(std::string_view ifname, std::string* ipv4) {
  ifreq req;
  if (const int err = Ioctl(ifname, SIOCGIFADDR, &req); err != 0) return err;
  char text[INET_ADDRSTRLEN] = {};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&req.ifr_addr);
  if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) return errno;
  *ipv4 = text;
  return 0;
}

int HardwareAddress(std::string_view ifname, uint8_t mac[6]) {
  ifreq req;
  if (const int err = Ioctl(ifname, SIOCGIFHWADDR, &req); err != 0) return err;
  // Copies the first 6 bytes of sa_data, the length of an Ethernet address.
  std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
  return 0;
}

int LinkUp(std::string_view ifname, bool* up) {
  ifreq req;
  if (const int err = Ioctl(ifname, SIOCGIFFLAGS, &req); err != 0) return err;
  *up = (req.ifr_flags & IFF_UP) != 0 && (req.ifr_flags & IFF_RUNNING) != 0;
  return 0;
}

int LinkSpeed(std::string_view ifname, int* mbps) {
  // ETHTOOL_GSET fills an ethtool_cmd, and ethtool_cmd_speed joins its two speed fields into one
  // value.
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifreq req;
  if (const int err = Ioctl(ifname, SIOCETHTOOL, &req, &cmd); err != 0) return err;
  // Unknown speeds come as 0 or all ones.
  const uint32_t speed = ethtool_cmd_speed(&cmd);
  *mbps = speed == 0 || speed == static_cast<uint32_t>(SPEED_UNKNOWN) || speed > 1000000
              ? -1
              : static_cast<int>(speed);
  return 0;
}

}  // namespace dyo::net
