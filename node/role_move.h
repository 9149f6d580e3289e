// The moves of the active role: takeover (3), switchover (11) and failover
// (48) through DYODoSwitchover, promotion on request (10). The steps that
// reach beyond this node's own files (the pair's health, the halt check, the
// partner's runtime status, the role transitions, the detached demote) go
// through MoveSystem, so the decisions can be tested on their own. Internal
// to the node library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/halt_check.h"
#include "messaging/dyo_msg.h"

namespace dyo::move {

// Healthy-status bits that forbid each move.
inline constexpr uint32_t kTakeoverMask = 0x200d2015;
inline constexpr uint32_t kSwitchoverMask = 0x3a6de2d1;
inline constexpr uint32_t kFailoverMask = 0x3e6de2d1;

// Descriptions of the passive page when a takeover fails.
inline constexpr char kDesNetError[] = "des_net_error";
inline constexpr char kDesServiceError[] = "des_service_error";
inline constexpr char kDesMemoryError[] = "des_memory_error";
inline constexpr char kDesTryAgain[] = "des_try_again";
inline constexpr char kUnknownError[] = "title_unknown_error";

// The marker that names the node a switchover promotes.
inline constexpr char kSwitchOverMarker[] = "/.dyo_switch_over";

class MoveSystem {
 public:
  virtual ~MoveSystem() = default;
  virtual int CheckHealthyStatus(uint32_t* word) = 0;         // a fresh evaluation of the pair
  virtual int CheckHaltBlocking(DYO_HALT_CHECK* record) = 0;  // both nodes' blocking tasks
  virtual int SetRemoteOperation(int op) = 0;                 // the partner's runtime operation
  virtual int ReloadLocal() = 0;                              // clears this node's operation
  virtual int ReloadRemote() = 0;                             // the partner clears its operation
  virtual pid_t ForkDetached() = 0;                           // child 0, parent > 0, failure < 0
  virtual void ExitChild(int status) = 0;                     // ends the detached child
  virtual void DemoteDelay() = 0;                             // lets the requester get its answer
  virtual int Demote() = 0;                                   // returns only on failure
  virtual int BecomeActive(int wakePartner, int markTakeOver) = 0;
  virtual int GoToJunior() = 0;
  virtual void WaitForOutsideAgent() = 0;  // the 600 s wait of a restart
  virtual int DisablePassiveUI() = 0;
  virtual int EnablePassiveUI() = 0;
  virtual int RemoteExpanderHeartbeat() = 0;  // 1 seen, 0 not seen, -1 unreadable
};

// The implementation on the node.
MoveSystem& NodeMoveSystem();

// Hands the active role to the partner, refused under `mask` (the healthy
// bits that forbid the move `op`: DYO_OP_SWITCHOVER or DYO_OP_FAILOVER).
// 0 when the demote has been started; -1 when refused or failed, with the
// reason for the requester in `reason` (when given).
int DoSwitchover(MoveSystem& sys, uint32_t mask, int op, std::string* reason);

// The detached child of a started switchover: waits, demotes, and when the
// demote comes back puts both nodes back as they were. Its exit status (1).
int DemoteChild(MoveSystem& sys);

// The takeover on the passive node (command 3). 0 or -1.
int TakeOver(MoveSystem& sys, const DYO_MSG* msg);

// Promotion on request (command 10). 0 or -1.
int PromoteOnRequest(MoveSystem& sys);

// Puts the reason text into the record's data for the requester, cut to fit
// and NUL-terminated.
void PutReason(DYO_MSG* msg, const std::string& reason);

}  // namespace dyo::move
