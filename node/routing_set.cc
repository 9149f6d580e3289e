// Setting and deleting the host routes to the partner is not available yet:
// the calls check their arguments and say what they would have done. On a
// single cluster-link network the connected route already reaches the
// partner.
#include "node/routing.h"
#include "platform/log.h"

namespace {

int RoutingNotAvailable(const char* action, const char* ips, const char* ifnames) {
  if (ips == nullptr || ifnames == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  DYO_NOTICE("Routing is not yet available: would %s routes to [%.180s] via [%.306s]", action, ips, ifnames);
  return 0;
}

}  // namespace

extern "C" int DYOAddRouting(const char* dyoIPs, const char* dyoIfnames) {
  return RoutingNotAvailable("replace", dyoIPs, dyoIfnames);
}

extern "C" int DYODelRouting(const char* dyoIPs, const char* dyoIfnames) {
  return RoutingNotAvailable("del", dyoIPs, dyoIfnames);
}
