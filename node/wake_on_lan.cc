// Waking the partner: its MAC addresses come from ha.conf ("mac_all0" or
// "mac_all1", whichever is not this node's), entry 0 for the heartbeat port
// and entry i for eth(i-1); each is sent through the wake-on-LAN tool. Only
// well-formed MAC addresses and interface names reach the tool, so nothing
// from the file can become one of its options.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "core/kv_file.h"
#include "core/serial_number.h"
#include "core/sz_list_ptr.h"
#include "node/heartbeat.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/net_sdk.h"
#include "platform/paths.h"

namespace {

constexpr char kWakeTool[] = "/usr/kivo/sbin/kivonet";
constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";

// Six pairs of hex digits separated by ':'.
bool ValidMac(const std::string& mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i % 3 == 2 ? mac[i] != ':' : !std::isxdigit(static_cast<unsigned char>(mac[i]))) return false;
  }
  return true;
}

bool HasValue(const char* conf, const char* key, const char* expected) {
  char buf[64] = {};
  return KLIBCFileGetKeyValue(conf, key, buf, sizeof buf, 0) > 0 && std::string(buf) == expected;
}

}  // namespace

extern "C" int WakeUpRemote(const char* confPath) {
  if (confPath == nullptr) return -1;
  char sn[36] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) < 0) {
    DYO_ERR("Failed to get local sn");
    return -1;
  }
  const char* key = nullptr;
  if (HasValue(confPath, "sn0", sn)) {
    key = "mac_all1";
  } else if (HasValue(confPath, "sn1", sn)) {
    key = "mac_all0";
  } else {
    DYO_ERR("Failed to verify local SN in ha conf");
    return -1;
  }
  char macs[162] = {};
  if (KLIBCFileGetKeyValue(confPath, key, macs, sizeof macs, 0) <= 0) {
    DYO_ERR("Failed to get remote mac list");
    return -1;
  }
  if (macs[0] == '\0') return 0;
  DYO_NOTICE("Wake up remote");
  std::vector<std::string> list;
  if (!dyo::SplitText(macs, ",", &list)) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].empty()) continue;
    const std::string ifname = i == 0 ? "mon.hb0" : "eth" + std::to_string(i - 1);
    if (!ValidMac(list[i]) || !dyo::net::ValidInterfaceName(ifname) ||
        dyo::Exec({kWakeTool, "--wake", list[i], ifname}) != 0) {
      DYO_ERR("Failed to wake remote, Mac: %.17s, IF: %s", list[i].c_str(), ifname.c_str());
    }
  }
  return 0;
}

extern "C" int DYOWakeUpRemote(void) { return WakeUpRemote(dyo::RootPath(kHaConf).c_str()); }
