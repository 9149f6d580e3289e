// This node's facts for the daemon version exchange, from the library's own
// functions: the serial and role from the core library, the interface lists
// and routes of the cluster link, the enclosure id from the enclosure seam.
#include "node/version_facts.h"

#include <cstdlib>
#include <string>

#include "core/core_queries.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "messaging/link_key.h"
#include "node/daemon_transfer.h"
#include "node/host_if_info.h"
#include "node/routing.h"
#include "platform/enclosure.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::version {
namespace {

constexpr char kDaemonVersionFile[] = "/tmp/.dyo_mgr_daemon_version";
constexpr char kVersionFile[] = "/etc.defaults/VERSION";
// Build numbers above this carry the new boot daemon in the flash.
constexpr long kLastOldBootDaemonBuild = 7393;

class RealFacts final : public NodeFacts {
 public:
  std::optional<std::string> Serial() override {
    char sn[36] = {};
    if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0) return std::nullopt;
    return std::string(sn);
  }

  // The EEPROM text of the first enclosure this board reaches: both boards of
  // one chassis read the same one.
  std::optional<std::string> EnclosureId() override {
    const auto list = enclosure::List();
    if (!list || list->empty()) return std::nullopt;
    std::string id;
    if (!enclosure::EepromStr(list->front().unique_id, &id)) return std::nullopt;
    if (id.size() > 31) id.resize(31);
    return id;
  }

  int DaemonVersion() override {
    char buf[64] = {};
    const std::string path = RootPath(kDaemonVersionFile);
    if (KLIBCFileGetKeyValue(path.c_str(), "ha_mgr_daemon_version", buf, sizeof buf, 0) <= 0) return -1;
    char* end = nullptr;
    const long v = strtol(buf, &end, 10);
    return end != buf && *end == '\0' && v > 0 && v < 1000000000L ? static_cast<int>(v) : -1;
  }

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
    char build[32] = {};
    const std::string path = RootPath(kVersionFile);
    if (KLIBCFileGetKeyValue(path.c_str(), "buildnumber", build, sizeof build, 0) <= 0) {
      DYO_ERR("Failed to check whether local has new boot daemon in the flash");
      return -1;
    }
    const bool new_boot_daemon = strtol(build, nullptr, 10) > kLastOldBootDaemonBuild;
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
