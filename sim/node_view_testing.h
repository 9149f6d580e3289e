// Scenario test support: a chassis brought up at a quarter of the system's
// timings and each node's operator view (`kivodyo status --json` run inside
// the node), polled until a wanted state holds within a bound, with the time
// it took printed as a figure.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_tool_testing.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::sim::chassis::testing {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A cold start needs at least a quarter on a loaded machine (see the pair
// boot scenario), and the watch runs at the scale of the boot.
inline constexpr char kTimeScale[] = "0.25";
inline constexpr double kScale = 0.25;
inline constexpr auto kSettle = 300s;
// The system's own detection times: the network heartbeat goes out every
// 5 s and the partner counts as lost after 15 s without one; the expander
// heartbeat is lost when its 10 s timer runs out.
inline constexpr seconds kHeartbeatPeriod{5}, kNetLoss{15}, kExpanderTimer{10};
// What a loaded two-core machine adds before a poll can see a detection: a
// monitor pass, the status write, the tool started inside the node.
inline constexpr milliseconds kSlack = 10s;

inline milliseconds Scaled(seconds nominal) {
  return milliseconds(static_cast<long>(nominal.count() * 1000 * kScale));
}

// The first exchanges of a pair that just booted or moved its role (the
// partner's status, the volume monitor's inventory) and the healthy-status
// evaluations that follow them: a few monitor passes after the pair settled.
inline const milliseconds kHealthyBound = Scaled(seconds(60)) + kSlack;

// What one node's operator view shows.
struct Seen {
  bool parsed = false;
  std::string role, remote_role, remote_boot_stage, health, operation, bits, comm_ip;
  int by_net = -1, by_expander = -1;  // 1 alive, 0 not seen, -1 unknown

  bool BothChannels(int value) const { return by_net == value && by_expander == value; }
  std::string Describe() const {
    return "role " + role + ", partner " + remote_role + " (boot " + remote_boot_stage + "), by net " +
           std::to_string(by_net) + ", by expander " + std::to_string(by_expander) + ", health " + health +
           " [" + bits + "], comm " + comm_ip;
  }
};

inline std::string Text(json_object* parent, const char* key) {
  json_object* value = nullptr;
  if (parent == nullptr || !json_object_object_get_ex(parent, key, &value) ||
      !json_object_is_type(value, json_type_string))
    return "null";
  return json_object_get_string(value);
}

inline int Flag(json_object* parent, const char* key) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(parent, key, &value) || !json_object_is_type(value, json_type_boolean))
    return -1;
  return json_object_get_boolean(value) ? 1 : 0;
}

inline json_object* Member(json_object* parent, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(parent, key, &value) ? value : nullptr;
}

class NodeViewTest : public ChassisToolTest {
 protected:
  // Brings the chassis up from cold (with the further `up` options `extra`)
  // and waits for the pair: one active node on md0, one passive, both booted.
  void UpAndSettle(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"up", "--time-scale", kTimeScale};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolResult r = Tool(args);
    ASSERT_EQ(r.code, 0) << r.output;
    active_ = SettledActive(kSettle);
    ASSERT_FALSE(active_.empty()) << Logs();
    passive_ = active_ == "A" ? "B" : "A";
    ASSERT_TRUE(dyo::testing::WaitFor(
        [&] { return Is("A", "boot_stage", "done") && Is("B", "boot_stage", "done"); }, kSettle))
        << Logs();
  }

  // Waits until `node` knows its partner's cluster address list, which the
  // status exchange brings a moment after the roles settle: the file
  // transfer binds the cluster address that pairs with the partner's.
  void WaitPartnerAddresses(const std::string& node) {
    ASSERT_TRUE(dyo::testing::WaitFor(
        [&] { return Field(node.c_str(), "remote_host_dyo_IP").find("169.254.") != std::string::npos; },
        kSettle))
        << Logs();
  }

  // Runs the chassis' node tool inside `node` with `args`.
  ToolResult NodeCall(const std::string& node, std::vector<std::string> args) {
    args.insert(args.begin(), {"exec", node, "--", DYO_NODE_CALL});
    return Tool(args);
  }

  // `path` on `node` (its own root, also while it runs on md0).
  std::string OnNode(const std::string& node, const std::string& path) {
    return NodeRoot(dir_, *FindNode(node)) + path;
  }
  // Whether `node` listens on the file transfer port (its network's TCP
  // table: local port 7302 in the listening state).
  bool Listening(const std::string& node) {
    const ToolResult r = Tool({"exec", node, "--", "cat", "/proc/net/tcp"});
    std::istringstream lines(r.output);
    std::string sl, local, remote, state;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      if (fields >> sl >> local >> remote >> state && local.ends_with(":1C86") && state == "0A") return true;
    }
    return false;
  }
  // Every file of `node`'s boot and factory partitions with its content.
  std::map<std::string, std::string> BootDevices(const std::string& node) {
    const std::string root = NodeRoot(dir_, *FindNode(node));
    std::map<std::string, std::string> all;
    for (const char* dev : {"/dev/kivoboot1", "/dev/kivoboot2"})
      for (const auto& [name, content] : updater::testing::Snapshot(root + dev))
        all[dev + ("/" + name)] = content;
    return all;
  }
  Seen Look(const std::string& node) {
    Seen seen;
    const ToolResult r = Tool({"exec", node, "--", "kivodyo", "status", "--json"});
    json_object* all = r.code == 0 ? json_tokener_parse(r.output.c_str()) : nullptr;
    if (all == nullptr) return seen;
    seen.parsed = true;
    seen.role = Text(Member(all, "local"), "role");
    json_object* remote = Member(all, "remote");
    seen.remote_role = Text(remote, "role");
    seen.remote_boot_stage = Text(remote, "boot_stage");
    seen.health = Text(Member(all, "runtime_status"), "health");
    seen.operation = Text(Member(all, "runtime_status"), "operation");
    seen.comm_ip = Text(all, "current_comm_ip");
    seen.by_net = Flag(all, "remote_alive_by_net");
    seen.by_expander = Flag(all, "remote_alive_by_expander_hb");
    if (json_object* bits = Member(Member(all, "healthy_status"), "bits");
        json_object_is_type(bits, json_type_array))
      for (size_t i = 0; i < json_object_array_length(bits); ++i)
        seen.bits +=
            std::string(i == 0 ? "" : ",") + json_object_get_string(json_object_array_get_idx(bits, i));
    json_object_put(all);
    return seen;
  }

  // The healthy-status word of `node`'s operator view, when it shows one.
  std::optional<long long> HealthyWord(const std::string& node) {
    const ToolResult r = Tool({"exec", node, "--", "kivodyo", "status", "--json"});
    if (r.code != 0) return std::nullopt;
    json_object* all = json_tokener_parse(r.output.c_str());
    if (all == nullptr) return std::nullopt;
    std::optional<long long> word;
    json_object* value = Member(Member(all, "healthy_status"), "word");
    if (value != nullptr && json_object_is_type(value, json_type_int)) word = json_object_get_int64(value);
    json_object_put(all);
    return word;
  }

  // Waits until both nodes' healthy-status word is 0: the pair evaluated
  // itself with every input, as an operator sees it before moving the role.
  void ExpectHealthy() {
    const auto since = std::chrono::steady_clock::now();
    for (const std::string& node : {active_, passive_}) {
      std::optional<long long> word;
      EXPECT_TRUE(PollUntil(
          "healthy word 0 on " + node,
          [&] {
            word = HealthyWord(node);
            return word && *word == 0;
          },
          since, kHealthyBound))
          << "last word " << (word ? std::to_string(*word) : "none") << "\n"
          << Logs();
    }
  }

  // Polls `want` until it holds or `bound` has passed since `since`; prints
  // the time it took as a figure named `what`.
  template <typename Want>
  bool PollUntil(const std::string& what, Want want, std::chrono::steady_clock::time_point since,
                 milliseconds bound) {
    bool held = false;
    for (;;) {
      held = want();
      if (held || std::chrono::steady_clock::now() - since >= bound) break;
      std::this_thread::sleep_for(100ms);
    }
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - since);
    std::printf("[ figures  ] %s: %s after %lld ms (bound %lld ms)\n", what.c_str(),
                held ? "seen" : "NOT seen", static_cast<long long>(took.count()),
                static_cast<long long>(bound.count()));
    return held;
  }

  // Polls `node`'s view until `want` holds, at most `bound` from `since`,
  // and prints the time it took as a figure named `what`. The last view.
  template <typename Want>
  Seen Until(const std::string& node, const char* what, Want want,
             std::chrono::steady_clock::time_point since, milliseconds bound) {
    Seen seen;
    const bool held = PollUntil(
        std::string(what) + " on " + node,
        [&] {
          seen = Look(node);
          return seen.parsed && want(seen);
        },
        since, bound);
    EXPECT_TRUE(held) << what << " on node " << node << "; last seen: " << seen.Describe();
    return seen;
  }

  // Both nodes see both channels alive and the partner as it is: its role
  // and its finished boot.
  void ExpectSteady(milliseconds bound) {
    const auto since = std::chrono::steady_clock::now();
    for (const std::string& node : {active_, passive_}) {
      const std::string partner_role = node == active_ ? "passive" : "active";
      Until(
          node, "both channels and the partner's role and boot",
          [&](const Seen& s) {
            return s.BothChannels(1) && s.remote_role == partner_role && s.remote_boot_stage == "done";
          },
          since, bound);
    }
  }

  void Run(const std::vector<std::string>& args) {
    const ToolResult r = Tool(args);
    ASSERT_EQ(r.code, 0) << r.output;
  }

  // Runs the chassis command `args`, then waits on both nodes until `want`
  // holds, at most `bound` from the command; both nodes' last views.
  template <typename Want>
  std::vector<Seen> OnBoth(const std::vector<std::string>& args, const char* what, Want want,
                           milliseconds bound) {
    const auto since = std::chrono::steady_clock::now();
    Run(args);
    std::vector<Seen> seen;
    for (const std::string& node : {active_, passive_}) seen.push_back(Until(node, what, want, since, bound));
    return seen;
  }

  void ExpectRolesKept() {
    EXPECT_EQ(Field(active_.c_str(), "role"), "active");
    EXPECT_EQ(Field(passive_.c_str(), "role"), "passive");
  }

  std::string active_, passive_;
};

}  // namespace dyo::sim::chassis::testing
