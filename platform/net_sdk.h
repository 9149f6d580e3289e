// The network library seam: this node's interfaces and IPv4 addresses (read
// from its own network namespace), bond members and static-address flags
// (read from the node's network configuration files under DYO_ROOT:
// "/etc/sysconfig/network-scripts/ifcfg-<name>", key "BOOTPROTO" = "static"
// for a statically addressed interface, key "SLAVES" = space-separated
// member names for a bond).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dyo::net {

struct Interface {
  std::string name;  // the interface name (alias labels such as "eth0:DYO" are not listed)
  std::string ipv4;  // its primary IPv4 address text, "" when it has none
};

// At most `max` interfaces of this namespace in index order, without the
// loopback, alias labels and bond members. Nothing when enumeration fails.
std::optional<std::vector<Interface>> ListInterfaces(size_t max);

// The members of bond `bond` (from its configuration file). False when the
// configuration cannot be read.
bool BondMembers(std::string_view bond, std::vector<std::string>* members);

// True when the interface's configuration says it is statically addressed.
bool IsStaticIp(std::string_view ifname);

// The IPv4 address of `ifname` (an interface or an alias label). 0, or the
// errno of the failed query (ENODEV, EADDRNOTAVAIL ...).
int InterfaceAddress(std::string_view ifname, std::string* ipv4);

// The hardware address of `ifname`. 0 or an errno.
int HardwareAddress(std::string_view ifname, uint8_t mac[6]);

// The link state of `ifname`: *up is true when the interface is up and has
// carrier. 0 or an errno.
int LinkUp(std::string_view ifname, bool* up);

// The link speed of `ifname` in Mb/s, -1 when the link reports none (down,
// or no speed at all). 0 or an errno (EOPNOTSUPP for an interface that
// cannot report a speed).
int LinkSpeed(std::string_view ifname, int* mbps);

// True for a usable interface name: 1 to 15 characters of letters, digits,
// '_', '.', ':' and '-', not starting with '-'.
bool ValidInterfaceName(std::string_view ifname);

}  // namespace dyo::net
