/*
 * Fetches the partner's address list and interface-name list from the status store and passes both
 * to DYOAddRouting, returning its result.
 */
#include "daemon/lib/comm_routing.h"

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/routing.h"
#include "platform/log.h"

namespace {

constexpr int kDyoIpsSize = 180;
constexpr int kDyoIfnamesSize = 306;

}  // namespace

extern "C" int DYOReadAndSetRouting(void) {
  char ips[kDyoIpsSize] = {};
  char ifnames[kDyoIfnamesSize] = {};
  // Any negative read result fails the call. Because of the ||, the name read is skipped once the
  // address read has failed.
  if (DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP, ips, sizeof ips) < 0 ||
      DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IFNAME, ifnames, sizeof ifnames) < 0) {
    DYO_ERR("Failed to get ha.status, dyo ip");
    return -1;
  }
  return DYOAddRouting(ips, ifnames);
}
