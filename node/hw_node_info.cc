// This node's failed hardware as the hardware monitor daemon reports it, and
// the node summary of the user interface.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/serial_number.h"
#include "core/status_store.h"
#include "node/hw_enc_scan.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "platform/hw_monitor.h"
#include "platform/log.h"

namespace {

// The part's name put in the failed-hardware list.
struct Part {
  dyo::hwmon::Component component;
  const char* name;
};
// The order of this table sets the order of the names, so a node with both parts failed reports
// "fan,power".
constexpr Part kParts[] = {{dyo::hwmon::Component::kFan, "fan"}, {dyo::hwmon::Component::kPower, "power"}};

// The daemon answers: on the active node this is learnt here, on the others
// from the readiness command that sets the flag.
bool TormdReady(int role) {
  if (DYOIsTormdReady()) return true;
  // Only the active node asks the daemon itself. It stores "yes" under the readiness key, which
  // the passive node otherwise gets from the readiness command.
  if (role == DYO_ROLE_ACTIVE && dyo::hwmon::Ready()) {
    // A failure to store the flag is only logged. The daemon still counts as ready for this call.
    if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_TORMD_READY, "yes") != 0)
      DYO_ERR("Failed to set that tormd is ready to ha status");
    return true;
  }
  return false;
}

// Whether `list` (comma-separated) names `part`.
bool Lists(const std::string& list, const std::string& part) {
  size_t start = 0;
  for (;;) {
    // Each comma-separated field is compared whole. For "fan,power" and "power", the field "fan"
    // fails, start moves to 4, and the final field "power" matches. A field "fans" would not match
    // "fan", and an empty list never matches a non-empty part.
    const size_t comma = list.find(',', start);
    if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, part) == 0)
      return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int DYOHWGetFailedHardware(char* buf, int size) {
  if (buf == nullptr || size < 1) {
    DYO_ERR("bad parameter");
    return -1;
  }
  // The buffer is cleared first, so every early return of 0 leaves an empty list.
  buf[0] = '\0';
  const int role = DYOGetLocalRole();
  // A junior node reports nothing and does not ask the daemon.
  if (role == DYO_ROLE_JUNIOR) return 0;
  if (!TormdReady(role)) {
    DYO_ERR("Tormd not ready! bootseq=%d localRole:%d", DYOGetLocalBootStage(), role);
    // A daemon that is not ready is logged but is not an error: the result is 0 with an empty
    // list.
    return 0;
  }
  std::string text;
  int failed_reads = 0;
  for (const Part& p : kParts) {
    const int rc = dyo::hwmon::ComponentFailed(p.component);
    if (rc == 0) continue;
    // A result other than 0 or 1 is a read error. It is counted, and the part is still listed as
    // failed, so a silent daemon yields "fan,power" and a return of 2.
    if (rc != 1) {
      DYO_ERR("Failed to read component failed, :%d", rc);
      ++failed_reads;
    }
    text += (text.empty() ? "" : ",") + std::string(p.name);
  }
  // A list longer than size-1 characters is cut short without an error.
  snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
  // The return value counts the read errors, not the failed parts.
  return failed_reads;
}

extern "C" int DYOHWLoadNodeInfoUI(DYO_NODE_INFO_UI* info) {
  if (info == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  *info = DYO_NODE_INFO_UI{};
  int problems = 0;
  info->role = DYOGetLocalRole();
  if (DYOGetOriginalSerialNumber(info->sn, sizeof info->sn) != 0) {
    DYO_ERR("Failed to get serial number");
    info->sn[0] = '\0';
    ++problems;
  }
  info->temperature = dyo::hw::StoredLocalTemperature();
  // A negative temperature and a memory size of 0 each count as one problem.
  if (info->temperature < 0) ++problems;
  info->memoryMB = dyo::hw::MemoryMB();
  if (info->memoryMB == 0) ++problems;
  char failed[256] = {};
  // When the key cannot be read, both parts are unknown and one more problem is counted. The
  // fields filled above stay set.
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE, failed, sizeof failed) != 1) {
    info->fanSummary = info->powerSummary = DYO_NODE_PART_UNKNOWN;
    return problems + 1;
  }
  const std::string list = failed;
  info->fanSummary = Lists(list, "fan") ? DYO_NODE_PART_FAILED : DYO_NODE_PART_NORMAL;
  info->powerSummary = Lists(list, "power") ? DYO_NODE_PART_FAILED : DYO_NODE_PART_NORMAL;
  // Each failed part adds one problem. For "fan,power" with everything else readable, the result
  // is 2.
  problems += (info->fanSummary == DYO_NODE_PART_FAILED) + (info->powerSummary == DYO_NODE_PART_FAILED);
  return problems;
}
