// Power-off and restart of the pair, of this node and of the partner:
// ShutdownHA (13), ShutdownRemote (14), ShutdownActive (15) and
// AskHostReboot (20). The steps that act on the machine, send records, read
// the partner's channels or write events go through PowerSystem, so the
// decisions can be tested on their own. Internal to the node library (the
// operator's tool calls the refusal checks).
#pragma once

#include <string>

#include "messaging/dyo_msg.h"

namespace dyo::power {

// Left (empty) by the return pass of a refused ShutdownRemote: ShutdownHA
// removes it before it sends ShutdownRemote and stops when it appears.
inline constexpr char kRemoteRefusedFlag[] = "/tmp/dyo/.dyo_shutdown_remote_refused";

// Modes of KIVOPowerOffSystemInit.
inline constexpr int kPowerOff = 0;
inline constexpr int kRestart = 1;

class PowerSystem {
 public:
  virtual ~PowerSystem() = default;
  // The event `eventId` at `level` with `sn` (the serial of the node it
  // concerns) as its first text.
  virtual void LogEvent(unsigned level, unsigned long eventId, const std::string& sn) = 0;
  virtual int PowerOffSystem(int mode) = 0;  // this node, any role: 0 when started
  virtual int FlashModePoweroff() = 0;       // this node, not active: negative on failure
  virtual int FlashModeReboot() = 0;
  virtual void WaitForPowerAction() = 0;      // the wait after a started power action
  virtual int SendShutdownRemote() = 0;       // 14 to this node's handlers, answer not awaited
  virtual int RemoteExpanderHeartbeat() = 0;  // read now: 1 seen, 0 not seen, -1 unreadable
  virtual bool RemoteAliveByNet() = 0;        // read now from the status store
  virtual bool RemoteBootDoneAndCommNormal() = 0;
  virtual bool RemoteHandlerReadyAndCommNormal() = 0;
  virtual int WaitRemoteGone() = 0;  // the bounded watch of both channels: 0 gone, -1 still there
  virtual void Pause() = 0;          // between two looks at the partner
};

// The implementation on the node.
PowerSystem& NodePowerSystem();

// Why ShutdownHA would be refused now (empty: it would be accepted): this
// node must be active and the partner present, booted with a normal link and
// seen on the expander heartbeat.
std::string ShutdownPairRefusal(PowerSystem& sys);

// Why a power-off or restart of the partner from this node would be refused
// (empty: it would be sent): this node must be active and the partner's
// handlers reachable.
std::string PartnerPowerRefusal(PowerSystem& sys);

// The reason text a partner that refused put into a record that came back:
// bounded by the record's size and cut at its first NUL. Empty for a record
// without one, such as one failed back by the peer link.
std::string ReturnedReason(const DYO_MSG* msg);

// The return pass of a power-off or restart asked of the partner (`what`:
// "shutdown" or "restart" for the log). 0 when the partner obeyed: a record
// failed back by the peer link and the partner seen gone by the bounded
// watch. Otherwise -1 with the reason in the record and the failure event
// chosen by the partner's role (`fail_events`: for an active, a passive and
// another partner); `refused` is true when the partner itself refused.
struct PartnerFailEvents {
  unsigned long active, passive, other;
};
int PartnerPowerOutcome(PowerSystem& sys, DYO_MSG* msg, const char* what,
                        const PartnerFailEvents& fail_events, bool* refused);
// An event about this node (its serial from ha.conf as the first text) and
// about the partner (the partner's serial).
void LogLocalEvent(PowerSystem& sys, unsigned level, unsigned long eventId);
void LogPartnerEvent(PowerSystem& sys, unsigned level, unsigned long eventId);

// The handlers, each on the record in place (0 success, -1 failure). A
// refusal leaves its reason in the record's data.
int ShutdownHA(PowerSystem& sys, DYO_MSG* msg);
int ShutdownRemote(PowerSystem& sys, DYO_MSG* msg);
int ShutdownActive(PowerSystem& sys, DYO_MSG* msg);
int AskHostReboot(PowerSystem& sys, DYO_MSG* msg);

}  // namespace dyo::power
