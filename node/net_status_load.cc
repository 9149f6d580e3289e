// Loading the local network status: the interface and address lists go into
// the status store for this node, and the net-changed key tells the monitors
// to look again.
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/host_if_info.h"
#include "node/net_status.h"
#include "platform/log.h"

extern "C" int DYOLoadNetStatus(void) {
  DYO_HOST_IF_INFO info{};
  if (GetHostIFandIP(&info, 0) < 0) {
    DYO_ERR("Failed to get host if and IP");
    return -1;
  }
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IP, info.hostIPs) < 0 ||
      DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, info.dyoIPs) < 0 ||
      DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IFNAME, info.hostIfnames) < 0 ||
      DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IFNAME, info.dyoIfnames) < 0) {
    DYO_ERR("Failed to set ha status for host if and IP");
    return -1;
  }
  char current[DYO_IFNAME_LIST_SIZE] = {};
  const int has = DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IF_HAS_STATIC_IP, current, sizeof current);
  if (has == 0 && DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IF_HAS_STATIC_IP, info.staticIpFlags) < 0) {
    DYO_ERR("Failed t oset ha status for static ip");
    return -1;
  }
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_NET_STATUS_CHANGED, "yes") < 0) {
    DYO_ERR("Failed to set ha status for net changed");
    return -1;
  }
  return 0;
}
