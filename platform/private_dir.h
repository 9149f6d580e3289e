// A fresh private directory (mode 0700, made by mkdtemp) for one job's
// files, removed with everything in it when its owner ends, unless it was
// handed on.
#pragma once

#include <string>

namespace dyo {

class PrivateDir {
 public:
  // `real_template` is a real path (not resolved below DYO_ROOT) ending in
  // "XXXXXX".
  explicit PrivateDir(const std::string& real_template);
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }
  // Hands the directory on: it is no longer removed here.
  std::string Release();

  // Removes `path` with everything in it; a failure is logged.
  static void Remove(const std::string& path);

 private:
  std::string path_;
};

}  // namespace dyo
