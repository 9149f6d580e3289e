// The receiver's ring of connection children: eight slots of process ids.
// Each new child takes the current slot; the slot after it, if still held,
// belongs to the child accepted seven connections earlier, which is ended.
#pragma once

#include <sys/types.h>

#include <array>
#include <vector>

#include "daemon/lib/comm_link.h"

namespace dyo::comm {

class ChildRing {
 public:
  // Records `pid` in the current slot and moves on to the next one. Returns
  // the pid still held by that next slot (the oldest child), or 0.
  pid_t Add(pid_t pid);

  // Ends `oldest` (as returned by Add): SIGTERM, a wait of up to
  // kCommChildTermWait, then SIGKILL and up to kCommChildKillWait more. Reaps
  // every other finished child without waiting. Slots of reaped children are
  // emptied.
  void EndOldestAndReap(pid_t oldest);

  // Reaps finished children without waiting; empties their slots. Only
  // children this ring recorded are waited for, never any other child of
  // the process.
  void ReapFinished();

  // Pids still recorded (0: empty slot), for tests.
  const std::array<pid_t, kChildRingSize>& slots() const { return slots_; }
  size_t current() const { return current_; }

 private:
  bool Reaped(pid_t pid);
  void Clear(pid_t pid);

  std::array<pid_t, kChildRingSize> slots_{};
  size_t current_ = 0;
  // Children that outlived SIGKILL and were given up on: no longer in a
  // slot, still reaped when they end at last.
  std::vector<pid_t> given_up_;
};

}  // namespace dyo::comm
