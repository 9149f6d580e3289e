// The table of monitored services and the skip-restart rule of the service
// change handling.
#include <cstring>
#include <iterator>
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/sz_list_ptr.h"
#include "platform/log.h"

namespace {

struct MonitoredService {
  const char* name;
  bool skip_restart;  // when monitored, a restart of it may be skipped
};

// Order fixed: "monitor_service" holds one flag per entry in this order.
constexpr MonitoredService kServices[] = {
    {"samba", true}, {"iscsitrg", true}, {"ftpd", true}, {"atalk", true}, {"nfsd", false},
};

}  // namespace

extern "C" int DYOGetServiceNameList(char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Bad parameer");
    return -1;
  }
  std::string names;
  for (const MonitoredService& s : kServices) {
    if (!names.empty()) names += ' ';
    names += s.name;
  }
  // The buffer must exceed the text length to hold the NUL. The current 30-character list needs a
  // size of at least 31.
  if (names.size() >= static_cast<size_t>(size)) {
    DYO_ERR("Buffer too small for the service list (%d < %zu)", size, names.size() + 1);
    return -1;
  }
  std::memcpy(buf, names.c_str(), names.size() + 1);
  return 0;
}

extern "C" int DYOIsSkipRestartService(const char* name) {
  char flags[DYO_CONF_MONITOR_SERVICE_SIZE] = {};
  // Every read or parse failure below returns 0, so the service is then not skipped.
  if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_SERVICE, flags, sizeof flags) != 1) {
    DYO_ERR("Failed to read ha.conf in service changed");
    return 0;
  }
  if (flags[0] == '\0') {
    DYO_ERR("Bad input data ha.conf:%s in service list", flags);
    return 0;
  }
  dyo::SzListPtr list = dyo::NewSzList();
  if (!list) {
    DYO_ERR("Failed to alloc memory in service changed");
    return 0;
  }
  if (KLIBCStrSep(flags, ",", list.get()) <= 0) {
    DYO_ERR("Failed to strsep in service changed");
    return 0;
  }
  if (name == nullptr) return 0;
  int index = -1;
  // The position in kServices is the flag position in the list. An unknown name returns 0.
  for (size_t i = 0; i < std::size(kServices); ++i) {
    if (std::strcmp(kServices[i].name, name) == 0) index = static_cast<int>(i);
  }
  if (index < 0) return 0;
  const char* flag = KLIBCSzListGet(list.get(), index);
  // A flag list with fewer items than kServices gives null here for the later services.
  if (flag == nullptr) {
    DYO_ERR("Get null pointer when get monitor service at index: %d. on string: %s", index, flags);
    return 0;
  }
  if (std::strcmp(flag, "yes") != 0) return 1;  // not monitored: nothing to restart for
  // With the current table, a monitored nfsd returns 0, and every other monitored service returns
  // 1.
  return kServices[index].skip_restart ? 1 : 0;
}
