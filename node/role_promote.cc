// Requests to the boot scripts and the power-off library that end this node's
// current life: restart as active (promote), restart in junior mode, power
// off (demote). Each waits the time the outside agent is given; a return
// always means the agent did not act, so it is always a failure.
#include "core/kv_file.h"
#include "node/md_uuid.h"
#include "node/role_steps.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace {

using namespace dyo::role;

// Hands the md UUIDs from the boot flash to the boot scripts.
bool PrepareMdUuid() {
  char md0[64] = {}, md1[64] = {};
  if (KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1) != 0) {
    DYO_ERR("Failed to get md0/md1 uuid from SATA dom");
    return false;
  }
  const std::string file = dyo::RootPath(kMdUuidHandOver);
  if (KLIBCFileSetKeyValue(file.c_str(), "md0", md0, kValueFormat) < 0 ||
      KLIBCFileSetKeyValue(file.c_str(), "md1", md1, kValueFormat) < 0) {
    DYO_ERR("Failed to save md0/md1 uuid to %s", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

extern "C" int DYOPromote(void) {
  DYO_ERR("Start to prepare md UUID");
  if (!FactoryProduced() && !PrepareMdUuid()) {
    DYO_ERR("Failed to prepare md uuid");
    return -1;
  }
  DYO_ERR("Get ready to promote");
  RequestAndWait(kPromoteRequest);
  return -1;
}

extern "C" int DYOBootToJuniorMode(void) {
  if (RequestAndWait(kJuniorRequest)) DYO_ERR("Failed to go into junior mode");
  return -1;
}

extern "C" int DYOGoToJunior(void) { return DYOBootToJuniorMode(); }

extern "C" int DYODemote(void) {
  if (KIVOPowerOffSystemInit(2, 0) < 0) {
    DYO_ERR("Failed to start the power-off of this node");
    return -1;
  }
  WaitForOutsideAgent();
  DYO_ERR("The power-off of this node did not happen in time");
  return -1;
}
