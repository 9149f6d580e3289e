// The command line of kivodyo, the cluster's tool: the operator's status
// view and the steps the firmware upgrade runs.
#pragma once

#include <cstdio>

namespace dyo::tools {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation was refused or failed
inline constexpr int kExitUsage = 2;   // unknown option or bad argument

// Runs the tool with the program's arguments; returns the exit status.
int RunKivodyo(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace dyo::tools
