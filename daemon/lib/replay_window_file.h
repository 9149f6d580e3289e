// The peer link's replay window kept in a file under /tmp/dyo: mapped by
// every connection child of the receiver (the file is made under a file
// lock, each record takes a process-shared lock in the file's head), so the
// window spans every connection and outlives a restart of the communication
// daemon. Not a reboot (/tmp/dyo is in memory): the window
// then starts empty, refusing replies stamped before the boot and partner
// records stamped long before the first one it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/lib/comm_link.h"
#include "daemon/lib/replay_window.h"
#include "platform/unique_fd.h"

namespace dyo::comm {

inline constexpr char kReplayWindowPath[] = "/tmp/dyo/peer_link.window";

class SharedReplayWindow {
 public:
  // Maps the window file (made, or emptied when it is not a window of this
  // geometry, under the lock). ok() is false, logged, when it cannot be.
  explicit SharedReplayWindow(size_t buckets = kReplayBuckets, size_t ways = kReplayWays);
  ~SharedReplayWindow();
  SharedReplayWindow(const SharedReplayWindow&) = delete;
  SharedReplayWindow& operator=(const SharedReplayWindow&) = delete;

  bool ok() const { return window_.has_value(); }

  // ReplayWindow::Admit under the file's lock. kFresh when !ok().
  ReplayVerdict Admit(const link::SealTag& tag, StampClock clock, int64_t send_time, int64_t now,
                      std::string_view partner_sn);
  int64_t partner_newest();

 private:
  UniqueFd fd_;
  void* map_ = nullptr;
  size_t bytes_ = 0;
  std::optional<ReplayWindow> window_;
};

}  // namespace dyo::comm
