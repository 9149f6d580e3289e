// The sender process of the peer link (SocketMsgOut): address lists,
// connection to the partner, sealing and writing records from queue 5, and
// the failback of waiting records when the partner's handler is lost.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/lib/comm_try_ip.h"
#include "messaging/dyo_msg.h"
#include "messaging/frame_seal.h"
#include "messaging/queue_cache.h"
#include "platform/file_watch.h"
#include "platform/unique_fd.h"

namespace dyo::comm {

class Sender {
 public:
  Sender();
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
  bool StatusMayHaveChanged();

  DYO_MSG msg_{};
  msg::CachedQueue to_remote_{DYO_QUEUE_TO_REMOTE};
  uint8_t frame_[link::kFrameSize] = {};
  CommTryState try_;
  TryIpEnv env_ = StatusStoreTryIpEnv();
  UniqueFd sock_;
  bool connected_ = false;
  bool first_cycle_ = true;
  bool remote_handler_seen_ready_ = false;
  // ha.status is looked at again only when it may have changed (or at a
  // cycle's start): a stream of records costs no reads of the file.
  FileWatch status_watch_;
  bool status_fresh_ = false;
  bool remote_handler_ready_ = false;
  std::string remote_list_text_;
};

}  // namespace dyo::comm
