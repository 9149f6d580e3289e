// Running programs: fork and execv with an argument vector, never a shell.
// The program path resolves through the root (DYO_ROOT), so a node's root may
// hold a stand-in for "/sbin/mdadm" or a flasher tool.
#pragma once

#include <string>
#include <vector>

namespace dyo {

struct ExecOptions {
  bool capture_output = false;         // collect stdout (and stderr) into ExecResult::output
  size_t output_limit = 1 << 20;       // bytes kept of the captured output
  bool resolve_in_root = true;         // prefix argv[0] with the root
  std::vector<std::string> extra_env;  // "NAME=value" entries added to the environment
};

struct ExecResult {
  int exit_code = -1;   // exit status, or -1 when the program did not run or was killed
  int term_signal = 0;  // the signal that ended it, if any
  std::string output;
};

// Runs argv[0] (absolute path) with `argv` and waits for it. Returns 0 when the
// program ran and exited 0, otherwise -1; `result` (optional) has the details.
int Exec(const std::vector<std::string>& argv, ExecResult* result = nullptr, const ExecOptions& options = {});

// Starts argv[0] detached (own session, reparented to init) without waiting.
// Returns 0 when the program was executed, -1 when fork or exec failed.
int ExecDetached(const std::vector<std::string>& argv, const ExecOptions& options = {});

}  // namespace dyo
