// Running programs: fork and execv with an argument vector, never a shell.
// The program path resolves through the root (DYO_ROOT), so a node's root may
// hold a stand-in for "/sbin/mdadm" or a flasher tool.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dyo {

struct ExecOptions {
  bool capture_output = false;    // collect stdout (and stderr) into ExecResult::output
  size_t output_limit = 1 << 20;  // bytes kept of the captured output
  bool resolve_in_root = true;    // prefix argv[0] with the root
  // The program file to run when it is not argv[0] (absolute; resolved like
  // argv[0]): the program then sees argv[0] as given, as a program started
  // under another name does.
  std::string program;
  std::vector<std::string> extra_env;  // "NAME=value" entries added to the environment
  // Standard error joins the captured output; without it, it goes where this
  // process's own goes.
  bool capture_stderr = true;
  // Non-zero: the program runs in a process group of its own, and when it
  // has not ended and closed its output within this (real, already scaled)
  // time, the whole group is killed and the run fails with `timed_out`.
  std::chrono::duration<double> time_limit{0};
};

struct ExecResult {
  int exit_code = -1;       // exit status, or -1 when the program did not run or was killed
  int term_signal = 0;      // the signal that ended it, if any
  bool timed_out = false;   // killed at ExecOptions::time_limit
  bool output_cut = false;  // more output came than output_limit kept
  std::string output;
};

// Runs argv[0] (absolute path) with `argv` and waits for it. Returns 0 when the
// program ran and exited 0, otherwise -1; `result` (optional) has the details.
int Exec(const std::vector<std::string>& argv, ExecResult* result = nullptr, const ExecOptions& options = {});

// Starts argv[0] detached (own session, reparented to init) without waiting.
// Returns 0 when the program was executed, -1 when fork or exec failed.
int ExecDetached(const std::vector<std::string>& argv, const ExecOptions& options = {});

}  // namespace dyo
