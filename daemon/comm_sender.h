// The sender process of the peer link (SocketMsgOut): address lists,
// connection to the partner, sealing and writing records from queue 5, and
// the failback of waiting records when the partner's handler is lost.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/lib/comm_try_ip.h"
#include "messaging/dyo_msg.h"
#include "messaging/frame_seal.h"
#include "platform/unique_fd.h"

namespace dyo::comm {

class Sender {
 public:
  int Run();

 private:
  // One cycle: addresses, then records until the partner's handler is lost.
  // False when the sender must end.
  bool Cycle();
  void FailbackAllCommands();
  void FailbackRecord(DYO_MSG* msg);
  void WaitRemoteAddresses();
  bool ReadLocalAddresses();
  void PrepareRetryCommand();
  void ResetCommunicationInfo();
  void TakeNewBroadcastAddress();
  bool Connect();
  bool SendFrame();
  void Disconnect();
  void TakeNextRecord();

  DYO_MSG msg_{};
  uint8_t frame_[link::kFrameSize] = {};
  CommTryState try_;
  TryIpEnv env_ = StatusStoreTryIpEnv();
  UniqueFd sock_;
  bool connected_ = false;
  bool first_cycle_ = true;
  bool remote_handler_seen_ready_ = false;
  std::string remote_list_text_;
};

}  // namespace dyo::comm
