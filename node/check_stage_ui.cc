// The check-stage web page of a node that is not active. A task outside the
// manager switches it: it serves the request files below and removes each one
// it served. The status key DYO_STATUS_ENABLE_HTTPD_ON_PASSIVE records that
// the page was asked for.
#include "core/flag_file.h"
#include "core/kv_file.h"
#include "core/status_store.h"
#include "node/role_transition.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

constexpr char kEnableRequest[] = "/tmp/dyo/enable_check_stage_httpd";
constexpr char kDisableRequest[] = "/tmp/dyo/disable_check_stage_httpd";

// 1 when the page is recorded as enabled, 0 when not, -1 unreadable.
int PageEnabled() {
  char value[64] = {};
  const int rc = DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_ENABLE_HTTPD_ON_PASSIVE, value, sizeof value);
  if (rc < 0) DYO_ERR("Failed to check httpd is already enable or not.");
  return rc;
}

// Whether the task removed `request` within its looks, one retry interval apart.
bool ServedInTime(const char* request) {
  for (int look = 0; look < dyo::timing::kCheckStagePageLooks; ++look) {
    dyo::SleepFor(dyo::timing::kRetryInterval);
    if (!dyo::flag::Exists(request)) return true;
  }
  return false;
}

}  // namespace

extern "C" int DYOEnableCheckStageUI(void) {
  const int enabled = PageEnabled();
  if (enabled != 0) return enabled;
  if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_ENABLE_HTTPD_ON_PASSIVE, "yes") != 0) {
    DYO_ERR("Failed to set ha.status for enable_httpd_on_passive");
    return -1;
  }
  if (dyo::flag::Touch(kEnableRequest) != 0) {
    DYO_ERR("Failed to touch %s", kEnableRequest);
    return -1;
  }
  return 0;
}

extern "C" int DYODisableCheckStageUIAndWait(void) {
  const int enabled = PageEnabled();
  if (enabled <= 0) return enabled;
  if (dyo::flag::Touch(kDisableRequest) != 0) {
    DYO_ERR("Failed to touch %s", kDisableRequest);
    return -1;
  }
  if (!ServedInTime(kDisableRequest)) {
    DYO_ERR("Wait DYOtask remove disable httpd failed. THE HTTPD MAY NOT BE DISABLED.");
    return -1;
  }
  if (DYORemoveHAStatus(DYO_NODE_HA, DYO_STATUS_ENABLE_HTTPD_ON_PASSIVE) != 0) {
    DYO_ERR("Failed to remove ha status for passive httpd");
  }
  return 1;
}

extern "C" int DYOSetPassiveUIMessage(const char* title, const char* description) {
  static constexpr char kMessageFile[] = "/tmp/dyo/passive_ui.msg";
  const std::string path = dyo::RootPath(kMessageFile);
  int rc = 0;
  for (const auto& [key, value] :
       {std::pair{"PassiveUITitle", title}, std::pair{"PassiveUIDescription", description}}) {
    if (value != nullptr && KLIBCFileSetKeyValue(path.c_str(), key, value, "%s=%s\n") == 1) continue;
    DYO_ERR("Failed to set key value to %s, %s=%s", kMessageFile, key, value != nullptr ? value : "(null)");
    rc = -1;
  }
  return rc;
}
