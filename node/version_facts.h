// What the daemon version exchange needs to know about and do on this node:
// its serial, the chassis (enclosure id), its daemon version and role, its
// cluster-link interfaces and the routes to the partner, and the update of
// its own daemon. NodeVersionFacts() is the node's real set; tests give theirs.
#pragma once

#include <optional>
#include <string>

namespace dyo::version {

// The node's cluster-link interface names, cluster-link and host addresses,
// each a comma-separated list.
struct LinkLists {
  std::string dyo_ifnames, dyo_ips, host_ips;
};

class NodeFacts {
 public:
  virtual ~NodeFacts() = default;
  virtual std::optional<std::string> Serial() = 0;
  virtual std::optional<std::string> EnclosureId() = 0;
  // The installed daemon's version (> 0), or -1.
  virtual int DaemonVersion() = 0;
  virtual bool LocalActive() = 0;
  virtual std::optional<LinkLists> HostLinks() = 0;
  // The partner's cluster-link address for `addr` (which may be one of its
  // host addresses); `addr` itself when nothing maps.
  virtual std::string AddressToUse(const LinkLists& partner, const std::string& addr) = 0;
  virtual bool SetRouting(const LinkLists& partner) = 0;
  // 0 when the reboot was started.
  virtual int FlashModeReboot() = 0;
  virtual void Console(const char* text) = 0;
  // Fetches the partner's daemon and has this node restart with it. Returns
  // only on failure (-1); the restart ends the process.
  virtual int UpdateDaemon(const std::string& addr, const std::string& version) = 0;
  virtual int UpdateDaemonNew(const std::string& addr, const std::string& version,
                              int boot_daemon_version) = 0;
};

// The facts of this node (the library's own functions).
NodeFacts& NodeVersionFacts();

}  // namespace dyo::version
