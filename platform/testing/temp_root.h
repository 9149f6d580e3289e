// Test fixture pieces: a private root directory per test (DYO_ROOT), a log
// file inside it (DYO_LOG_FILE), and a bounded poll for awaited states.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace dyo::testing {

// Creates a fresh directory under $TMPDIR (or /tmp), points DYO_ROOT and
// DYO_LOG_FILE at it and, unless the test set one, DYO_TIME_SCALE at
// `time_scale`. Removes the directory and restores the settings when destroyed.
class TempRoot {
 public:
  explicit TempRoot(double time_scale = 0.01);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // `abs_path` under this root.
  std::string Path(std::string_view abs_path) const;
  // Creates the directory `abs_path` (and parents) under the root.
  void MakeDir(std::string_view abs_path) const;
  // Writes `content` to `abs_path` under the root, creating parents.
  void WriteFile(std::string_view abs_path, std::string_view content) const;
  // Contents of `abs_path` under the root ("" when missing).
  std::string ReadFile(std::string_view abs_path) const;
  bool Exists(std::string_view abs_path) const;
  // Everything logged so far by this process and its children.
  std::string Log() const;

 private:
  std::string dir_;
  std::string saved_root_, saved_log_, saved_scale_;
  bool had_root_ = false, had_log_ = false, had_scale_ = false;
};

// Polls `done` every few milliseconds until it is true or `limit` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace dyo::testing
