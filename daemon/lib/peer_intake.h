// A partner frame through a connection child's checks: opened, its record
// checked and routed, then held against the replay window so that a record
// runs once however often, and on however many connections, its frame
// comes. Drops are logged; repeats at a bounded rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/lib/replay_window_file.h"
#include "messaging/dyo_msg.h"

namespace dyo::comm {

class PeerIntake {
 public:
  PeerIntake(std::string_view local_sn, std::string_view remote_sn, SharedReplayWindow& window);

  // Opens `frame` (DYO_FRAME_SIZE bytes) into `msg`: the queue (DYO_QUEUE_*)
  // the record goes to, or 0 when it is dropped. `now` is the wall clock in
  // seconds, the age of replies is measured by it.
  int Take(const uint8_t* frame, DYO_MSG* msg, int64_t now);

 private:
  void LogRefused(const DYO_MSG& msg, ReplayVerdict verdict);

  std::string local_sn_, remote_sn_;
  SharedReplayWindow& window_;
  std::chrono::steady_clock::time_point last_log_{};
  bool logged_ = false;
  unsigned held_back_ = 0;
};

}  // namespace dyo::comm
