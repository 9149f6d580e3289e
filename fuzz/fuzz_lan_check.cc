// LAN-check datagrams: arbitrary bytes through the opener (size and trailer
// checks), and the same bytes sealed as a packet so that the text-field
// bounds, the partner address mapping and the boot order see any content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "messaging/link_key.h"
#include "node/host_if_info.h"
#include "node/lan_boot_order.h"
#include "node/lan_packet.h"
#include "platform/paths.h"

// Rejected inputs are logged; without a log file every one would go to the
// machine's system log (and slow the run thirty-fold). The datagrams are
// sealed with a pair key of their own, in a private root: a node seals
// nothing without one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("DYO_LOG_FILE", "/dev/null", 1);
  static char root[] = "/tmp/dyo-fuzz-lan.XXXXXX";
  const auto keys = dyo::link::NewLinkKeys();
  if (mkdtemp(root) == nullptr || !keys) return 0;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  setenv("DYO_ROOT", root, 1);
  dyo::link::StoreLinkKeyFile(dyo::RootPath(dyo::link::kLinkKeyFile), *keys);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DYO_LAN_CHECK_PACKET p;
  dyo::lan::Open(std::span<const uint8_t>(data, size), &p);

  DYO_LAN_CHECK_PACKET raw{};
  std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
  const std::vector<uint8_t> sealed = dyo::lan::Seal(raw);
  if (sealed.empty() || !dyo::lan::Open(sealed, &p)) return 0;
  if (strnlen(p.sn, sizeof p.sn) == sizeof p.sn || strnlen(p.hostIPs, sizeof p.hostIPs) == sizeof p.hostIPs ||
      strnlen(p.dyoIPs, sizeof p.dyoIPs) == sizeof p.dyoIPs)
    __builtin_trap();
  char addr[20] = {};
  std::memcpy(addr, p.token, sizeof addr - 1);
  GetRemoteIPToCommunicate(p.hostIPs, p.dyoIPs, addr);
  if (addr[19] != '\0') __builtin_trap();
  dyo::lan::DecideBootOrder(p.gotBootLock != 0, static_cast<int>(p.bootStage), "SNLOCAL", p.sn);
  return 0;
}
