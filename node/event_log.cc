// The event table, the role-to-event choice, and the call that writes an
// event to both logs and sends its notification.
#include "node/event_log.h"

#include "core/dyo_types.h"
#include "platform/event_log.h"
#include "platform/log.h"

extern "C" const DYO_LOG_EVENT_MAILTAG gDYOLogEventMailtagMapping[DYO_LOG_EVENT_COUNT] = {
    {"dyo_takeover", DYO_EVENT_TAKEOVER},
    {"dyo_switchover", DYO_EVENT_SWITCHOVER},
    {"dyo_switchover_fail", DYO_EVENT_SWITCHOVER_FAIL},
    {"dyo_welcome", DYO_EVENT_WELCOME},
    {"dyo_shutdown", DYO_EVENT_SHUTDOWN},
    {"dyo_shutdown_fail", DYO_EVENT_SHUTDOWN_FAIL},
    {"dyo_shutdown_active", DYO_EVENT_SHUTDOWN_ACTIVE},
    {"dyo_shutdown_active_fail", DYO_EVENT_SHUTDOWN_ACTIVE_FAIL},
    {"dyo_shutdown_passive", DYO_EVENT_SHUTDOWN_PASSIVE},
    {"dyo_shutdown_passive_fail", DYO_EVENT_SHUTDOWN_PASSIVE_FAIL},
    {"dyo_shutdown_remote", DYO_EVENT_SHUTDOWN_REMOTE},
    {"dyo_shutdown_remote_fail", DYO_EVENT_SHUTDOWN_REMOTE_FAIL},
    {"dyo_reboot_active", DYO_EVENT_REBOOT_ACTIVE},
    {"dyo_reboot_active_fail", DYO_EVENT_REBOOT_ACTIVE_FAIL},
    {"dyo_reboot_passive", DYO_EVENT_REBOOT_PASSIVE},
    {"dyo_reboot_passive_fail", DYO_EVENT_REBOOT_PASSIVE_FAIL},
    {"dyo_reboot_remote", DYO_EVENT_REBOOT_REMOTE},
    {"dyo_reboot_remote_fail", DYO_EVENT_REBOOT_REMOTE_FAIL},
    {"dyo_recover_remote", DYO_EVENT_RECOVER_REMOTE},
    {"dyo_recover_remote_fail", DYO_EVENT_RECOVER_REMOTE_FAIL},
    {"dyo_upgrade_fail", DYO_EVENT_UPGRADE_FAIL},
    {"dyo_upgrade_passive_fail", DYO_EVENT_UPGRADE_PASSIVE_FAIL},
};

extern "C" const char* DYOEventMailTag(unsigned long eventId) {
  for (const DYO_LOG_EVENT_MAILTAG& entry : gDYOLogEventMailtagMapping) {
    if (entry.eventId == eventId) return entry.mailTag;
  }
  return nullptr;
}

extern "C" unsigned long DYOGetEventIDByRoleStatus(int role, unsigned long forActive,
                                                   unsigned long forPassive, unsigned long forOther) {
  if (role == DYO_ROLE_ACTIVE) return forActive;
  if (role == DYO_ROLE_PASSIVE) return forPassive;
  return forOther;
}

extern "C" int DYOKivoLogSet(unsigned level, unsigned long eventId, const char* text1, const char* text2,
                             const char* text3, const char* text4) {
  int result = 0;
  if (KIVOLogSet1(KIVO_LOG_TYPE_DYO, level, eventId, text1, text2, text3, text4) != 0) {
    DYO_ERR("Failed to set %lx to kivodyo log", eventId);
    result = -1;
  }
  if (KIVOLogSet1(KIVO_LOG_TYPE_SYSTEM, level, eventId, text1, text2, text3, text4) != 0) {
    DYO_ERR("Failed to set %lx to kivosys log", eventId);
    result = -1;
  }
  if (DYOSendNotification(eventId, text1, text2, text3, text4) != 0) {
    DYO_ERR("Failed to notification");
    return -1;
  }
  return result;
}
