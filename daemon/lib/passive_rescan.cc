/*
 * On a passive node, works out which monitored, non-bond configured interfaces failed and stores
 * that comma list in the local HA status only when it differs. It then reads the healthy status
 * word to decide whether the report may go ahead. FailedInterfaces applies Failed to each
 * interface, and RescanHealthyStatusOnPassive calls it after refusing any role other than passive.
 */
#include "daemon/lib/passive_rescan.h"

#include <cstring>
#include <string_view>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "platform/log.h"

namespace dyo::hb {
namespace {

// Link speeds below this count as a failed link.
constexpr int kMinLinkSpeed = 11;

// Healthy bits under which the passive node's report waits: its own part of
// the evaluation is missing or failed, or an operation on the partner runs.
constexpr uint32_t kReportBlockingBits = healthy::kPassivePartMissing | healthy::kPassiveIfFailed |
                                         healthy::kPassiveServiceFailed | healthy::kMemoryDiffers |
                                         healthy::kUnreadable | healthy::kRecovering |
                                         healthy::kRemoteFlashUpgrade | healthy::kPassiveBlockingTasks;
// Pins the combined mask, so a change to any of these bits fails the build here.
static_assert(kReportBlockingBits == 0x200d2015);

// An index outside the table, a negative ifIndex or an absent interface fails regardless of
// monitoring. The speed counts only when the table entry is monitored, so a monitored entry at
// speed 10 fails.
bool Failed(const DYO_CONF_IF_INFO& info, const DYO_CONF_CONFIGURED_IF& c) {
  if (c.index < 0 || c.index >= DYO_CONF_IF_MAX) return true;
  const DYO_CONF_IF_ENTRY& e = info.ifs[c.index];
  if (e.ifIndex < 0 || e.present == 0) return true;
  return e.monitored != 0 && e.localSpeed < kMinLinkSpeed;
}

}  // namespace

std::string FailedInterfaces(const DYO_CONF_IF_INFO& info) {
  std::string out;
  // Capped at the table size; a negative count runs no iteration.
  const int count = info.configuredCount < DYO_CONF_IF_MAX ? info.configuredCount : DYO_CONF_IF_MAX;
  for (int i = 0; i < count; ++i) {
    const DYO_CONF_CONFIGURED_IF& c = info.configured[i];
    if (c.monitored == 0) continue;
    if (c.isBond != 0) {
      DYO_DEBUG("Get bond on passive.");
      continue;
    }
    if (!Failed(info, c)) continue;
    const std::string_view name(c.name, strnlen(c.name, sizeof c.name));
    // The comma counts except before the first name. With 140 characters already kept, "eth1"
    // needs 5, and 145 > 143 stops the list, dropping every later name.
    const size_t need = name.size() + (out.empty() ? 0 : 1);
    if (out.size() + need > kFailedInterfacesMax) break;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

bool RescanHealthyStatusOnPassive() {
  if (DYOGetLocalRole() != DYO_ROLE_PASSIVE) {
    DYO_ERR("call RescanHealthyStatusOnPassive on non-passive role");
    return false;
  }
  DYO_CONF_IF_INFO info;
  // Without the conf info nothing is stored, but the healthy status is still evaluated.
  if (DYOGetConfIfInfo(&info) != 0) {
    DYO_ERR("Failed to get conf info");
  } else {
    const std::string failed = FailedInterfaces(info);
    char stored[kFailedInterfacesMax + 2] = {};
    const int got = DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, stored, sizeof stored);
    // Written only when it changes: every write makes the partner's copy stale.
    if ((got != 1 || failed != stored) &&
        DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, failed.c_str()) != 0)
      DYO_ERR("Failed to set failed interface local");
  }
  uint32_t word = 0;
  // A failed read gives false, the same answer as a blocking bit.
  if (DYOCheckHealthyStatus(&word) != 0) {
    DYO_ERR("Failed to get healthy status");
    return false;
  }
  return (word & kReportBlockingBits) == 0;
}

}  // namespace dyo::hb
