// Scenario test support: the chassis command line of this build run as an
// operator runs it, and a fixture owning one chassis in a private root
// (skipped where hosts cannot be made, brought down at the end).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "sim/host.h"

namespace dyo::sim::chassis::testing {

struct ToolResult {
  int code = -1;
  std::string output;
};

// Runs `chassis --dir DIR ARGS...` (DYO_CHASSIS_TOOL) outside any node root.
inline ToolResult RunChassisTool(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {DYO_CHASSIS_TOOL, "--dir", dir});
  ExecOptions opts;
  opts.resolve_in_root = false;
  opts.capture_output = true;
  ExecResult r;
  Exec(args, &r, opts);
  return {r.exit_code, r.output};
}

// `up` arguments that start A in the active stage and B in the junior one
// (instead of both in the check stage) for scenarios that need fixed roles.
inline const std::vector<std::string> kFixedRoles = {"--stage", "A=active_stage", "--stage",
                                                     "B=junior_stage"};

// `up` with `args` and the fixed roles.
inline std::vector<std::string> UpWithFixedRoles(std::vector<std::string> args) {
  args.insert(args.begin(), "up");
  args.insert(args.end(), kFixedRoles.begin(), kFixedRoles.end());
  return args;
}

class ChassisToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!HostsSupported(&why)) GTEST_SKIP() << why;
    dir_ = root_.dir() + "/chassis";
  }
  void TearDown() override {
    if (!dir_.empty()) Tool({"down"});
  }
  ToolResult Tool(std::vector<std::string> args) { return RunChassisTool(dir_, std::move(args)); }

  dyo::testing::TempRoot root_;
  std::string dir_;
};

}  // namespace dyo::sim::chassis::testing
