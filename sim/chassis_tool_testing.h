// Scenario test support: the chassis command line of this build run as an
// operator runs it, and a fixture owning one chassis in a private root
// (skipped where hosts cannot be made, brought down at the end).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "sim/host.h"
#include "sim/pair_audit_testing.h"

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

// Owns one chassis for a scenario and audits the pair's first promise while
// it runs: never two nodes active on md0 (no poll may see it), and the time
// both claim "active" stays within `both_active_bound_` (none by default; a
// scenario that moves the role may allow the moment of the move).
class ChassisToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!HostsSupported(&why)) GTEST_SKIP() << why;
    dir_ = root_.dir() + "/chassis";
    audit_ = std::make_unique<PairAudit>(dir_);
  }
  void TearDown() override {
    if (audit_ != nullptr) {
      const PairAuditFigures f = audit_->Stop();
      std::printf("[ audit    ] %d polls; both nodes active %lld ms (longest %lld ms, bound %lld ms)\n",
                  f.polls, static_cast<long long>(f.both_active.count()),
                  static_cast<long long>(f.longest_both_active.count()),
                  static_cast<long long>(both_active_bound_.count()));
      EXPECT_EQ(f.both_on_md0, 0) << "polls at which both nodes ran on md0 as active holding disks";
      EXPECT_LE(f.both_active, both_active_bound_) << "time both nodes claimed the active role; first seen:\n"
                                                   << f.first_both_active;
    }
    if (!dir_.empty()) Tool({"down"});
  }
  ToolResult Tool(std::vector<std::string> args) { return RunChassisTool(dir_, std::move(args)); }
  // `status NODE FIELD` without its line end.
  std::string Field(const char* node, const std::string& field) {
    std::string out = Tool({"status", node, field}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  bool Is(const char* node, const std::string& field, const std::string& want) {
    return Field(node, field) == want;
  }
  // Both nodes' logs, for a failure message.
  std::string Logs() { return Tool({"logs", "A"}).output + "\n----- B\n" + Tool({"logs", "B"}).output; }
  // The result of a cold start: the active node's name, or "" when the pair
  // did not settle into one active node on md0 and one passive node within
  // `limit`. (Both nodes active at any moment fails the audit.)
  std::string SettledActive(std::chrono::seconds limit) {
    std::string active;
    const bool settled = dyo::testing::WaitFor(
        [&] {
          const std::string a = Field("A", "role"), b = Field("B", "role");
          active.clear();
          if (a == "active" && b == "passive") active = "A";
          if (b == "active" && a == "passive") active = "B";
          return !active.empty() && Is(active.c_str(), "root", "md0");
        },
        limit);
    return settled ? active : "";
  }

  dyo::testing::TempRoot root_;
  std::string dir_;
  std::chrono::milliseconds both_active_bound_{0};
  std::unique_ptr<PairAudit> audit_;
};

}  // namespace dyo::sim::chassis::testing
