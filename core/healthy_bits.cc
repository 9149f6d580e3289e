// Classification and names of the healthy-status word.
#include "core/healthy_bits.h"

#include <array>
#include <utility>

#include "core/dyo_types.h"

namespace dyo::healthy {

namespace {

// Ordered by ascending bit value, so BitNames lists names lowest bit first. Bits without a row,
// such as 0x20000, get no name.
constexpr std::array<std::pair<uint32_t, const char*>, 29> kNames = {{
    {kPassivePartMissing, "passive-part-missing"},
    {kActiveIfFailed, "active-interface-failed"},
    {kPassiveIfFailed, "passive-interface-failed"},
    {kActiveServiceFailed, "active-service-failed"},
    {kPassiveServiceFailed, "passive-service-failed"},
    {kActiveEncList, "active-enclosure-list"},
    {kPassiveEncList, "passive-enclosure-list"},
    {kHeartbeatLink, "heartbeat-link"},
    {kVolumeDegraded, "volume-degraded"},
    {kVolumeCrashed, "volume-crashed"},
    {kVolumeCrashedMoveable, "volume-crashed-moveable"},
    {kActiveHardware, "active-hardware-failed"},
    {kPassiveHardware, "passive-hardware-failed"},
    {kMemoryDiffers, "memory-differs"},
    {kNoMonitoredIf, "no-monitored-interface"},
    {kPartnerNotByNet, "partner-not-by-network"},
    {kUnreadable, "unreadable-input"},
    {kRecovering, "recovering-partner"},
    {kRemoteFlashUpgrade, "upgrading-partner-flash"},
    {kEncHardware, "enclosure-hardware-failed"},
    {kIfNoStaticIp, "interface-without-static-ip"},
    {kSpaceBusy, "space-busy"},
    {kVolumeBit10, "volume-status-0x10"},
    {kVolumeCrashedCacheMoveable, "volume-cache-crashed-moveable"},
    {kVolumeCrashedCache, "volume-cache-crashed"},
    {kHandedOverOnce, "handed-over-once"},
    {kPassiveAllIfFailed, "passive-all-interfaces-failed"},
    {kActiveBlockingTasks, "active-blocking-tasks"},
    {kPassiveBlockingTasks, "passive-blocking-tasks"},
}};

}  // namespace

// The checks run in order of severity, so an error bit outweighs any warning bit and a warning bit
// outweighs the unreadable bit. For example, 0x10000 alone gives UNKNOWN, while 0x10002 gives
// WARNING because 0x2 is in the warning mask.
int ClassOf(uint32_t word) {
  if (word & kErrorMask) return DYO_HEALTH_ERROR;
  if (word & kWarningMask) return DYO_HEALTH_WARNING;
  if (word & kUnreadable) return DYO_HEALTH_UNKNOWN;
  return DYO_HEALTH_HEALTHY;
}

// Compares whole values, so a combination such as 0x6 returns nullptr even though both of its bits
// have names.
const char* BitName(uint32_t bit) {
  for (const auto& [value, name] : kNames)
    if (value == bit) return name;
  return nullptr;
}

// Bits without a table row are skipped silently. For example, 0x6 gives
// "active-interface-failed,passive-interface-failed".
std::string BitNames(uint32_t word) {
  std::string out;
  for (const auto& [value, name] : kNames) {
    if ((word & value) == 0) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace dyo::healthy
