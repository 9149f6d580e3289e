/*
 * Runs the storage and mount tools through Exec, creates mount points under the root, keeps the
 * process-wide factory-produced flag and raises a request file for the boot scripts. RunTool
 * captures the tool's output and logs it only when the exit status is not 0. The flag is the only
 * state shared between calls. RequestAndWait touches the request, sleeps the full outside-agent
 * wait and then removes the file, so it returns only after that wait has run out.
 */
#include "node/role_steps.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "core/flag_file.h"
#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::role {
namespace {

std::atomic<bool> g_factory_produced{false};

}  // namespace

bool RunTool(const std::vector<std::string>& argv) {
  ExecOptions options;
  options.capture_output = true;
  ExecResult result;
  if (Exec(argv, &result, options) == 0) return true;
  std::string out = result.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The captured output has its trailing newlines and carriage returns removed first, so the log
  // entry ends on the tool's last message.
  DYO_ERR("%s exited %d: %s", argv.empty() ? "" : argv[0].c_str(), result.exit_code, out.c_str());
  return false;
}

bool MakeMountPoint(const char* abs_path) {
  const std::string path = RootPath(abs_path);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec || !std::filesystem::is_directory(path, ec)) return false;
  // Never change the mode of what a mounted point leads to.
  if (std::filesystem::is_symlink(path, ec)) return true;
  // The result of chmod decides the return value, so a directory that exists but whose mode cannot
  // be set still fails the call.
  return chmod(path.c_str(), 0744) == 0;
}

bool FactoryProduced() { return g_factory_produced.load(); }

void SetFactoryProduced(bool on) { g_factory_produced.store(on); }

void WaitForOutsideAgent() { SleepFor(timing::kOutsideAgentWait); }

bool RequestAndWait(const char* request) {
  if (flag::Touch(request) != 0) {
    DYO_ERR("Failed to touch the file '%s'", request);
    return false;
  }
  WaitForOutsideAgent();
  // A failed removal is only logged: the request was raised and waited on, so the call still
  // returns true.
  if (flag::Remove(request) != 0) DYO_ERR("Failed to withdraw the request '%s'", request);
  return true;
}

}  // namespace dyo::role
