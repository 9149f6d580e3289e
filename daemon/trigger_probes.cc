// The real probes of the triggers.
#include "daemon/trigger_probes.h"

#include "core/status_queries.h"
#include "node/heartbeat.h"
#include "node/hw_info.h"

namespace dyo::trig {

Probes& P() {
  // Built on the first call as a function-local static; tests reach this same object through P()
  // and swap its members.
  static Probes probes{
      [] { return DYOGetRemoteExpanderHB(); },
      [] { return DYOIsRemoteAliveByNet(); },
      [] { return DYOHWRefreshHWInfoBothSide(); },
      [](int node, DYO_ENC_LIST_INFO* record) { return DYOHWReadEncList(node, record); },
  };
  return probes;
}

int FreshHeartbeatBits(bool* expanderFailed) {
  const int expander = P().expanderHeartbeat();
  if (expanderFailed != nullptr) *expanderFailed = expander == -1;
  const int net = P().aliveByNet() != 0 ? 1 : 0;
  // Expander seen sets bit 1 and network alive sets bit 0, so both give 3; a failed expander read
  // (-1) leaves bit 1 clear.
  return (expander == 1 ? 2 : 0) | net;
}

}  // namespace dyo::trig
