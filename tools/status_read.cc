// Reading the operator's view from the status store and the node's serials.
// Every value goes through a fixed-size buffer; anything that does not fit
// or does not parse is left empty.
#include <strings.h>

#include <climits>
#include <cstdint>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/serial_number.h"
#include "core/status_file.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "tools/status_view.h"

namespace dyo::tools {
namespace {

// Sizes of the store's fields (the sync record's address field, a serial
// with room to spare, a "yes"/"no" flag).
constexpr int kAddressSize = 180;
constexpr int kSerialSize = 64;
constexpr int kFlagSize = 8;
// The interface names, the link status and speed texts, and the
// failed-hardware texts, with their NUL.
constexpr int kIfNamesSize = 1024;
constexpr int kIfStatusSize = 36;
constexpr int kIfSpeedSize = 128;
constexpr int kFailedHardwareSize = 144;

template <int N>
std::optional<std::string> Text(int nodeType, int keyId) {
  char buf[N] = {};
  if (DYOGetHAStatus(nodeType, keyId, buf, N) != 1) return std::nullopt;
  buf[N - 1] = '\0';
  return std::string(buf);
}

std::optional<bool> Flag(int keyId) {
  const auto value = Text<kFlagSize>(DYO_NODE_HA, keyId);
  if (!value) return std::nullopt;
  return strcasecmp(value->c_str(), "yes") == 0;
}

std::optional<long> Code(int nodeType, int keyId) {
  return status::ReadNumber(nodeType, keyId, INT_MIN, INT_MAX);
}

std::optional<std::string> Serial(int (*read)(char*, int)) {
  char buf[kSerialSize] = {};
  if (read(buf, sizeof buf) != 0) return std::nullopt;
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

NodeStatus ReadNode(int nodeType) {
  NodeStatus node;
  node.role = Code(nodeType, DYO_STATUS_ROLE);
  node.boot_stage = Code(nodeType, DYO_STATUS_BOOT_STAGE);
  if (nodeType == DYO_NODE_REMOTE && !node.boot_stage && DYOIsRemoteBootDone() == 1)
    node.boot_stage = DYO_BOOT_STAGE_DONE;
  node.dyo_ip = Text<kAddressSize>(nodeType, DYO_STATUS_HOST_DYO_IP);
  node.serial = Serial(nodeType == DYO_NODE_LOCAL ? DYOGetOriginalSerialNumber : DYOGetRemoteSerialNumber);
  node.links = ParseLinks(Text<kIfNamesSize>(nodeType, DYO_STATUS_HOST_IFNAME),
                          Text<kIfStatusSize>(nodeType, DYO_STATUS_HOST_IF_STATUS),
                          Text<kIfSpeedSize>(nodeType, DYO_STATUS_HOST_IF_SPEED));
  node.failed_hardware = Text<kFailedHardwareSize>(nodeType, DYO_STATUS_FAILED_HARDWARE);
  return node;
}

}  // namespace

StatusView ReadStatusView() {
  StatusView view;
  view.manager_running = DYOIsManagerRunning() == 1;
  view.local = ReadNode(DYO_NODE_LOCAL);
  view.remote = ReadNode(DYO_NODE_REMOTE);
  view.runtime_status = status::ReadNumber(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, 0, 255);
  view.remote_alive_by_net = Flag(DYO_STATUS_IS_REMOTE_ALIVE_BY_NET);
  view.remote_alive_by_expander_hb = Flag(DYO_STATUS_IS_REMOTE_ALIVE_BY_EXPANDER_HB);
  view.current_comm_ip = Text<kAddressSize>(DYO_NODE_HA, DYO_STATUS_CURRENT_COMM_IP);
  // Stored as signed decimal; an unsigned form of the same 32 bits reads too.
  if (const auto word = status::ReadNumber(DYO_NODE_HA, DYO_STATUS_HEALTHY_STATUS, INT32_MIN, UINT32_MAX))
    view.healthy_status = static_cast<uint32_t>(*word);
  view.failed_enc_hardware = Text<kFailedHardwareSize>(DYO_NODE_HA, DYO_STATUS_FAILED_ENC_HARDWARE);
  ReadInventory(&view);
  return view;
}

}  // namespace dyo::tools
