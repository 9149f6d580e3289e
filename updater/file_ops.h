// File operations of the update steps: copies and removals on real paths, in
// one interface so tests can inject a failure at any step; and the creation
// of fresh private files with fixed names under /tmp.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace dyo::updater {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // Copies `src` over `dst` (replacing it) and flushes it to disk.
  virtual bool Copy(const std::string& src, const std::string& dst);
  // Removes the file `path`; true when it is gone afterwards.
  virtual bool Remove(const std::string& path);
};

// The real operations.
FileOps& DefaultFileOps();

// Creates `path` (a real path) fresh: a stale file or symlink of that name is
// unlinked first (never followed), then the file is created exclusively,
// mode 0600. Invalid descriptor on failure.
UniqueFd CreateFreshFile(const std::string& path);

// CreateFreshFile and write `content` into it.
bool WriteFreshFile(const std::string& path, const std::string& content);

// Whether `path` is a regular file (symlinks followed).
bool IsFile(const std::string& path);

}  // namespace dyo::updater
