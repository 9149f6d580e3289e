// The daemon version file "/tmp/.dyo_mgr_daemon_version": this node's
// version as taken over from the partner.
#include "core/kv_file.h"
#include "node/version_exchange.h"
#include "node/version_packet_check.h"
#include "platform/paths.h"

namespace dyo::version {

bool SetLocalDaemonVersion(const std::string& version) {
  // Only a decimal number goes into the file: the text comes from the partner.
  if (!ParseVersionText(version.c_str(), version.size() + 1)) return false;
  const std::string path = RootPath("/tmp/.dyo_mgr_daemon_version");
  return KLIBCFileSetKeyValue(path.c_str(), "ha_mgr_daemon_version", version.c_str(), "%s=\"%s\"\n") >= 0;
}

}  // namespace dyo::version
