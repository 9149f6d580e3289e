/*
 * Gives a test a private directory and environment. The constructor saves DYO_ROOT, DYO_LOG_FILE
 * and DYO_TIME_SCALE, makes a unique directory and points the variables into it; the destructor
 * removes the directory and restores the saved values. The file helpers all place absolute paths
 * under the root through Path. WaitFor polls a condition until a deadline.
 */
#include "platform/testing/temp_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dyo::testing {
namespace {

// Records whether the variable was set at all, so Restore can tell an unset variable from an empty
// one.
bool Save(const char* name, std::string* out) {
  const char* v = getenv(name);
  if (v == nullptr) return false;
  *out = v;
  return true;
}

void Restore(const char* name, bool had, const std::string& value) {
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

TempRoot::TempRoot(double time_scale) {
  had_root_ = Save("DYO_ROOT", &saved_root_);
  had_log_ = Save("DYO_LOG_FILE", &saved_log_);
  had_scale_ = Save("DYO_TIME_SCALE", &saved_scale_);
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dyo-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's writable
  // buffer.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  setenv("DYO_ROOT", dir_.c_str(), 1);
  setenv("DYO_LOG_FILE", (dir_ + "/test.log").c_str(), 1);
  // A scale set by the caller wins; otherwise 0.01 is written as "0.010000".
  if (!had_scale_) setenv("DYO_TIME_SCALE", std::to_string(time_scale).c_str(), 1);
}

TempRoot::~TempRoot() {
  // DYO_KEEP_TEST_ROOT keeps the directory (node logs, chassis state) for a
  // look after the test.
  if (std::getenv("DYO_KEEP_TEST_ROOT") != nullptr) {
    std::fprintf(stderr, "[ kept     ] %s\n", dir_.c_str());
  } else {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  Restore("DYO_ROOT", had_root_, saved_root_);
  Restore("DYO_LOG_FILE", had_log_, saved_log_);
  Restore("DYO_TIME_SCALE", had_scale_, saved_scale_);
}

// Plain concatenation, so abs_path must begin with '/'. For example, "/dev/sasa" becomes dir_ +
// "/dev/sasa".
std::string TempRoot::Path(std::string_view abs_path) const { return dir_ + std::string(abs_path); }

void TempRoot::MakeDir(std::string_view abs_path) const {
  std::filesystem::create_directories(Path(abs_path));
}

void TempRoot::WriteFile(std::string_view abs_path, std::string_view content) const {
  const std::filesystem::path p = Path(abs_path);
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content is on disk when the
  // call returns.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string TempRoot::ReadFile(std::string_view abs_path) const {
  std::ifstream in(Path(abs_path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempRoot::Exists(std::string_view abs_path) const {
  std::error_code ec;
  return std::filesystem::exists(Path(abs_path), ec);
}

std::string TempRoot::Log() const { return ReadFile("/test.log"); }

// The condition is checked before the deadline on every pass, so it runs at least once even with a
// zero limit, with 5 ms pauses between passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace dyo::testing
