// This node's identity record: the system's build and small-fix numbers, the
// serial and, when asked, the MAC list and the role.
#include <cstring>
#include <string>

#include "core/kv_file.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "node/md_uuid.h"
#include "node/recover_internal.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::recover {

// Zeroing first leaves the MAC list and the role at zero when their parts are not asked, as the
// command 7 request needs, and zero-fills every text after its terminator.
bool FillLocalIdentity(DYO_NODE_IDENTITY* record, unsigned parts) {
  *record = {};
  const std::string version = RootPath("/etc.defaults/VERSION");
  if (KLIBCFileGetKeyValue(version.c_str(), "buildnumber", record->buildNumber, sizeof record->buildNumber,
                           0) <= 0) {
    DYO_ERR("Failed to get local version");
    return false;
  }
  if (KLIBCFileGetKeyValue(version.c_str(), "smallfixnumber", record->smallFixNumber,
                           sizeof record->smallFixNumber, 0) <= 0) {
    DYO_ERR("Failed to get smallfix version");
    return false;
  }
  // A call that reports success but yields an empty serial is still a failure.
  if (DYOGetOriginalSerialNumber(record->sn, sizeof record->sn) != 0 || record->sn[0] == '\0') {
    DYO_ERR("Failed to get serial");
    return false;
  }
  if ((parts & kMacList) != 0 && DYOGetAllMacStr(record->macList, sizeof record->macList) != 0) {
    DYO_ERR("Failed to get local mac list");
    return false;
  }
  // Forces a terminator into the last of the 162 bytes even when the MAC text fills the whole
  // field.
  record->macList[sizeof record->macList - 1] = '\0';
  if ((parts & kRole) != 0) record->role = DYOGetLocalRole();
  return true;
}

}  // namespace dyo::recover
