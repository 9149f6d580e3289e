// A worker process of which at most one runs at a time: a new one is started
// only when the last one has ended (it is reaped here).
#pragma once

#include <sys/types.h>

#include <functional>

namespace dyo {

class OneChild {
 public:
  enum class Start { kStarted, kStillRunning, kForkFailed };

  // Runs `body` in a child process, which exits with its result, unless the
  // last child still runs. `name` is only logged.
  Start Run(const char* name, const std::function<int()>& body);

  // True while the last child runs; an ended child is reaped.
  bool Running();

 private:
  pid_t pid_ = -1;
};

}  // namespace dyo
