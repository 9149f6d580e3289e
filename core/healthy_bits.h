// The healthy-status word of the pair: what each bit says, which bits make
// the pair's health an error or a warning, which forbid moving the active
// role, and the operator's names of the bits.
#pragma once

#include <cstdint>
#include <string>

namespace dyo::healthy {

// Bits of the word. "Active" and "passive" name the node the bit speaks about.
enum Bit : uint32_t {
  kPassivePartMissing = 0x1,                // the passive node's part of the evaluation is missing
  kActiveIfFailed = 0x2,                    // a monitored interface of the active failed
  kPassiveIfFailed = 0x4,                   // a monitored interface of the passive failed
  kActiveServiceFailed = 0x8,               // a monitored service of the active failed
  kPassiveServiceFailed = 0x10,             // a monitored service of the passive failed
  kActiveEncList = 0x20,                    // the active's enclosure list is not as expected
  kPassiveEncList = 0x40,                   // the passive's enclosure list is not as expected
  kHeartbeatLink = 0x80,                    // the heartbeat link is not normal
  kVolumeDegraded = 0x100,                  // volume status bit 0x2
  kVolumeCrashed = 0x200,                   // volume status bit 0x1 without 0x4
  kVolumeCrashedMoveable = 0x400,           // volume status bit 0x1 with 0x4
  kActiveHardware = 0x800,                  // failed hardware on the active
  kPassiveHardware = 0x1000,                // failed hardware on the passive
  kMemoryDiffers = 0x2000,                  // the two nodes' memory sizes differ
  kNoMonitoredIf = 0x4000,                  // no monitored interface is configured
  kPartnerNotByNet = 0x8000,                // the partner is not reachable by network
  kUnreadable = 0x10000,                    // some input could not be read
  kRecovering = 0x40000,                    // runtime operation: recovering the partner
  kRemoteFlashUpgrade = 0x80000,            // runtime operation: upgrading the partner's boot flash
  kEncHardware = 0x100000,                  // failed enclosure hardware
  kIfNoStaticIp = 0x200000,                 // a monitored interface has no static address
  kSpaceBusy = 0x400000,                    // a storage space is busy
  kVolumeBit10 = 0x800000,                  // volume status bit 0x10
  kVolumeCrashedCacheMoveable = 0x1000000,  // volume status bit 0x8 with 0x20
  kVolumeCrashedCache = 0x2000000,          // volume status bit 0x8 without 0x20
  kHandedOverOnce = 0x4000000,              // this node already handed over once
  kPassiveAllIfFailed = 0x8000000,          // every interface of the passive failed
  kActiveBlockingTasks = 0x10000000,        // blocking tasks on the active
  kPassiveBlockingTasks = 0x20000000,       // blocking tasks on the passive
};

// Bits that make the health an error, and a warning.
inline constexpr uint32_t kErrorMask = 0x3000638;
inline constexpr uint32_t kWarningMask = 0x4BC79C7;
// Bits under which the active role must not move by failover, takeover or
// switchover.
inline constexpr uint32_t kFailoverMask = 0x3E6DE2D1;
// Bits that raise an event for the state controller (interface, service,
// volume), when none of the failover mask is set.
inline constexpr uint32_t kEventMask = 0x100040A;

// The health class of a word: DYO_HEALTH_ERROR, _WARNING, _UNKNOWN (only
// bit 0x10000 of the classifying bits) or _HEALTHY.
int ClassOf(uint32_t word);

// The operator's name of one bit ("active-interface-failed" ...), or nullptr
// for a bit that is never set.
const char* BitName(uint32_t bit);

// The names of every set bit of `word`, joined with ",", lowest bit first;
// "" for 0.
std::string BitNames(uint32_t word);

}  // namespace dyo::healthy
