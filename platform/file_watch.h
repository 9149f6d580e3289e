// Tells whether a file may have changed since the last look without reading
// it: an inotify watch on its directory for the events that name the file
// (written in place, replaced by a rename, created or removed).
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace dyo {

class FileWatch {
 public:
  // `path`: the file, already resolved through the root.
  explicit FileWatch(std::string path);

  // True when the file may have changed since the previous call: always for
  // the first call, after lost events, and while the watch cannot be set up
  // (the caller then reads the file every time). The watch is set before
  // the first true, so a change made after a call is seen by the next one.
  bool Changed();

 private:
  void Arm();
  void Disarm();

  std::string dir_, name_;
  UniqueFd fd_;
  bool armed_ = false;
};

}  // namespace dyo
