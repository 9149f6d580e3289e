// The node's PowerSystem: the platform's power-off, the flash-mode power
// actions of the core library, the event log, and the partner's channels.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/core_queries.h"
#include "core/status_queries.h"
#include "daemon/lib/monitor_record.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "node/event_log.h"
#include "node/heartbeat.h"
#include "node/power.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/storage.h"
#include "platform/timings.h"

namespace dyo::power {
namespace {

class NodeSystem final : public PowerSystem {
 public:
  void LogEvent(unsigned level, unsigned long eventId, const std::string& sn) override {
    DYOKivoLogSet(level, eventId, sn.c_str(), nullptr, nullptr, nullptr);
  }
  int PowerOffSystem(int mode) override { return KIVOPowerOffSystemInit(mode, 0); }
  int FlashModePoweroff() override { return DYOFlashModePoweroff(); }
  int FlashModeReboot() override { return DYOFlashModeReboot(); }
  void WaitForPowerAction() override { SleepFor(timing::kOutsideAgentWait); }

  // The record goes straight to this node's handlers, asking for the
  // partner's answer: only an answered record comes back to the return pass,
  // which reports a refusal. Nobody waits for the final reply.
  int SendShutdownRemote() override {
    std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
    if (!msg) {
      DYO_ERR("Failed to calloc");
      return -1;
    }
    PrepareMonitorRecord(msg.get(), DYOCmd::ShutdownRemote, "SHUTDOWN HA");
    msg->waitResponse = 1;
    if (msg->sn[0] == '\0' || !StampMonitorRecord(msg.get())) return -1;
    if (DYOSendMsgToQueue(DYO_QUEUE_LOCAL_HANDLER, msg.get()) != 0) {
      DYO_ERR("Failed to send message: %s", strerror(errno));
      return -1;
    }
    return 0;
  }

  int RemoteExpanderHeartbeat() override { return DYOGetRemoteExpanderHB(); }
  bool RemoteAliveByNet() override { return DYOIsRemoteAliveByNet() != 0; }
  bool RemoteBootDoneAndCommNormal() override { return DYOIsRemoteBootDoneAndCommNormal() != 0; }
  bool RemoteHandlerReadyAndCommNormal() override { return DYOIsRemoteHandlerReadyAndCommNormal() != 0; }
  int WaitRemoteGone() override { return DYOWaitRemoteGone(timing::kRemoteShutdownLooks); }
  void Pause() override { SleepFor(timing::kRetryInterval); }
};

}  // namespace

PowerSystem& NodePowerSystem() {
  static NodeSystem system;
  return system;
}

}  // namespace dyo::power
