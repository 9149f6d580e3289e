// What wakes the node agent: a request file that may have appeared in the
// run-time directory "/tmp/dyo" (a file written and closed there, or renamed
// into place), the directory made anew in "/tmp", or a signal. The wait is
// bounded, so an event that was missed costs one look at most.
#pragma once

#include <chrono>

#include "platform/unique_fd.h"

namespace dyo::sim::agent {

class RequestWatch {
 public:
  RequestWatch();
  // Returns when a request may have appeared, a signal arrived or `limit`
  // passed (without a watch: after a short look interval).
  void Wait(std::chrono::milliseconds limit);

 private:
  void Drain();
  UniqueFd fd_;
};

}  // namespace dyo::sim::agent
