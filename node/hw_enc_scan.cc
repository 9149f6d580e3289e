// The scan of this node's enclosure chain through the enclosure seam, and the
// start-up inventory of the chain.
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/enc_list_judge.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "platform/chassis/chassis_state.h"
#include "platform/enclosure.h"
#include "platform/log.h"

namespace {

// The seam's link-state value of an enclosure the board reaches over a valid link.
constexpr uint32_t kLinkedState = 1;

int MemoryMB() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  return static_cast<int>(static_cast<unsigned long long>(si.totalram) * si.mem_unit / (1024 * 1024));
}

// HWGetLocalEncList: the lock is held by the caller.
int ScanLocalEncList(DYO_ENC_LIST_INFO* r, int flags) {
  if (r == nullptr) {
    DYO_ERR("Bad parameter: pEncListInfo is NULL");
    return -1;
  }
  const bool check = (flags & DYO_HW_SCAN_CHECK) && (flags & DYO_HW_SCAN_FAN_POWER);
  r->memoryMB = MemoryMB();
  if (r->memoryMB == 0) DYO_ERR("Faiiled to load memory size");
  const auto list = dyo::enclosure::List();
  if (!list) {
    DYO_ERR("Failed to enum enclosure %d %d", -1, 0);
    return -1;
  }
  const int location = dyo::chassis::BoardLocationFromEnv();
  if (!check) {
    if (list->empty()) {
      r->hostType = DYO_HOST_TYPE_NONE;
    } else if (location != 0 && location != 1) {
      DYO_ERR("Unknow location %d", location + 1);
      return -1;
    } else {
      r->hostType = location == 0 ? DYO_HOST_TYPE_LOCATION_1 : DYO_HOST_TYPE_LOCATION_2;
    }
    r->usedDisk = r->lastCorrectPos = r->encListLength = 0;
  }
  if (list->empty()) {
    if (check && r->encListLength > 0) {
      DYO_ERR("Enclosure not match with cached");
      return -1;
    }
    r->encListStatus = DYO_ENC_LIST_NONE;
    return 0;
  }
  r->encListStatus = DYO_ENC_LIST_SAME;
  const int n = static_cast<int>(std::min<size_t>(list->size(), DYO_MAX_ENCLOSURES));
  for (int i = 0; i < n; ++i) {
    const auto& rec = (*list)[static_cast<size_t>(i)];
    std::string id;
    if (!dyo::enclosure::EepromStr(rec.unique_id, &id)) {
      DYO_ERR("KIVOEnclosureEepromStrGet() failed at %d", i);
      return 0;
    }
    if (id.size() > 40) id.resize(40);
    DYO_ENC_INFO& e = r->enc[i];
    const bool linked = rec.link_state == kLinkedState;
    if (check) {
      if (strncmp(e.encId, id.c_str(), DYO_ENC_ID_SIZE - 1) != 0) {
        DYO_ERR("Cachaed hw info not same as curret enc list %s - %s", e.encId, id.c_str());
        continue;
      }
    } else {
      snprintf(e.encId, sizeof e.encId, "%s", id.c_str());
      if (location == 0 || location == 1) e.linkStatus[location] = linked ? DYO_ENC_LINKED : DYO_ENC_UNLINKED;
    }
    e.encNumber = i;
    if (!check) {
      r->encListLength = r->lastCorrectPos = i + 1;
      if (!linked) {
        r->encListStatus = DYO_ENC_LIST_MORE;
        break;
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" int DYOHWGetLocalEncList(DYO_ENC_LIST_INFO* record, int flags) {
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  int rc;
  if ((flags & DYO_HW_SCAN_CHECK) && (flags & DYO_HW_SCAN_FAN_POWER) && record != nullptr) {
    rc = dyo::hw::ReadHostValue(DYO_NODE_LOCAL, record) < 0 ? -1 : ScanLocalEncList(record, flags);
  } else {
    rc = ScanLocalEncList(record, flags);
  }
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("DYOHWUnlock failed");
  return rc;
}

extern "C" int DYOInitialEncList(void) {
  DYO_ENC_LIST_INFO record{};
  if (DYOHWGetLocalEncList(&record, DYO_HW_SCAN_FAN_POWER | DYO_HW_SCAN_SLOTS | DYO_HW_SCAN_USED_DISKS) !=
      0) {
    DYO_ERR("Failed to get local enc list");
    return -1;
  }
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) return DYOHWValidateNewEncList(DYO_NODE_LOCAL, &record);
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  const bool ok = dyo::hw::WriteHostValue(DYO_NODE_LOCAL, record);
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("DYOHWUnlock failed");
  if (!ok) DYO_ERR("Failed to write enc list to file");
  return ok ? 0 : -1;
}
