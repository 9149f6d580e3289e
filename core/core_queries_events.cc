// Filters of the events and hardware notifications that concern the cluster.
#include <cstring>
#include <iterator>

#include "core/core_queries.h"
#include "core/kv_error.h"

namespace {

// DYOIsClusterLogEvent checks this inclusive range first. Ids outside the range still count when
// they appear in kSystemEvents.
constexpr uint64_t kClusterEventFirst = 0x13450001;
constexpr uint64_t kClusterEventLast = 0x13450022;

// System events that the cluster also reports.
constexpr uint64_t kSystemEvents[] = {
    0x1110000A, 0x1110000F, 0x11100011, 0x11600004, 0x11600005, 0x11600006, 0x11600007,
    0x11600063, 0x11600064, 0x11600065, 0x11600066, 0x13300045, 0x1110000B, 0x11600040,
    0x11600046, 0x11600047, 0x1160004E, 0x11600084, 0x1160008A, 0x1160008B, 0x11600098,
    0x11600099, 0x1160009A, 0x12800005, 0x12800006, 0x13300056, 0x11100007, 0x11100008,
    0x11600048, 0x11600050, 0x116000AD, 0x116000AE, 0x11600051, 0x11600052,
};

// These names are matched with strcmp, so a name must match exactly, including case.
constexpr const char* kHardwareNotifications[] = {
    "EboxFanResume",
    "EboxFanStop",
    "InternalFanResume",
    "InternalFanStop",
    "CpuFanResume",
    "CpuFanStop",
    "OverheatShutdownCPU",
    "OverheatShutdownThermal",
    "RedundantPowerStopProvide",
    "RedundantPowerRecoveredProvide",
    "EboxLinkResume",
    "EboxLinkFail",
};

}  // namespace

// Returns 1 for an id inside the range or anywhere in the list, otherwise 0. The list is searched
// in order, so its order and any repeats do not change the result.
extern "C" int DYOIsClusterLogEvent(uint64_t eventId) {
  if (eventId >= kClusterEventFirst && eventId <= kClusterEventLast) return 1;
  for (uint64_t id : kSystemEvents) {
    if (id == eventId) return 1;
  }
  return 0;
}

extern "C" int DYOIsHardwareNotification(const char* name) {
  // A null name sets KLIBC_ERR_BAD_PARAM but returns 0, the same as an unknown name, so only the
  // error code tells the two apart.
  if (name == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return 0;
  }
  for (const char* known : kHardwareNotifications) {
    if (std::strcmp(known, name) == 0) return 1;
  }
  return 0;
}
