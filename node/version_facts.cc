// This node's facts for the daemon version exchange, from the library's own
// functions: the serial and role from the core library, the interface lists
// and routes of the cluster link, the enclosure id and the daemon and flash
// versions from the node library's readers.
#include "node/version_facts.h"

#include <cstdint>
#include <string>

#include "core/core_queries.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "messaging/link_key.h"
#include "node/daemon_transfer.h"
#include "node/heartbeat.h"
#include "node/host_if_info.h"
#include "node/routing.h"
#include "node/version_readers.h"
#include "platform/log.h"

namespace dyo::version {
namespace {

class RealFacts final : public NodeFacts {
 public:
  std::optional<std::string> Serial() override {
    char sn[36] = {};
    if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0) return std::nullopt;
    return std::string(sn);
  }

  // The EEPROM text of the first enclosure this board reaches: both boards of
  // one chassis read the same one. The packets carry 32 bytes of it.
  std::optional<std::string> EnclosureId() override {
    char id[32] = {};
    if (DYOGetEnclosureID(id, sizeof id) != 0) return std::nullopt;
    id[sizeof id - 1] = '\0';
    return std::string(id);
  }

  int DaemonVersion() override { return DYOGetDaemonVersion(); }

  bool LocalActive() override { return DYOGetLocalRole() == DYO_ROLE_ACTIVE; }

  std::optional<LinkLists> HostLinks() override {
    DYO_BOOT_HOST_IF_INFO info{};
    if (BootGetHostIFAndIP(&info) < 0) return std::nullopt;
    info.dyoIfnames[sizeof info.dyoIfnames - 1] = info.dyoIPs[sizeof info.dyoIPs - 1] =
        info.hostIPs[sizeof info.hostIPs - 1] = '\0';
    return LinkLists{info.dyoIfnames, info.dyoIPs, info.hostIPs};
  }

  std::string AddressToUse(const LinkLists& partner, const std::string& addr) override {
    char buf[20] = {};
    if (addr.size() >= sizeof buf) return addr;
    addr.copy(buf, addr.size());
    BootGetRemoteIPToCommunicate(partner.host_ips.c_str(), partner.dyo_ips.c_str(), buf);
    buf[sizeof buf - 1] = '\0';
    return buf;
  }

  bool SetRouting(const LinkLists& partner) override {
    return BootSetRouting(partner.dyo_ips.c_str(), partner.dyo_ifnames.c_str()) == 0;
  }

  int FlashModeReboot() override { return DYOFlashModeReboot(); }
  void Console(const char* text) override { DYOConsoleOutput(text); }

  int UpdateDaemon(const std::string& addr, const std::string& version) override {
    const auto keys = link::NodeLinkKeys();
    if (!keys) return -1;
    return UpdateAndRestartDaemon(*this, *keys, addr, version, {});
  }

  int UpdateDaemonNew(const std::string& addr, const std::string& version, int boot_daemon_version) override {
    uint32_t new_boot_daemon = 0;
    if (DYOHasNewBootDaemonInFlash(&new_boot_daemon) != 0) {
      DYO_ERR("Failed to check whether local has new boot daemon in the flash");
      return -1;
    }
    const std::string recorded = new_boot_daemon ? version : std::to_string(1000000 + boot_daemon_version);
    UpdateDaemon(addr, recorded);
    DYO_ERR("Failed to update daemon");
    return -1;
  }
};

}  // namespace

NodeFacts& NodeVersionFacts() {
  static RealFacts facts;
  return facts;
}

}  // namespace dyo::version
