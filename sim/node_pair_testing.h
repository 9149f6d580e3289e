// Test fixture of the scenarios that run node-library routines on two
// simulated hosts: node A (board location 0) and node B (board location 1)
// of one chassis, joined by the cluster link "mon.hb0", with their roots
// prepared as the chassis prepares them (serial, model, version files,
// pair configuration, one link key, the machine's network tool) and a
// chassis directory both share. Routines run through the `dyo_node_call`
// driver. Skips when hosts cannot be made (not root).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "messaging/link_key.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_node_files.h"
#include "sim/host.h"
#include "sim/link.h"
#include "sim/two_hosts.h"

namespace dyo::sim {

class NodePairScenario : public ::testing::Test {
 protected:
  // Timings at a twentieth: the 10 s expander timer lasts half a second,
  // 1 s retries take 50 ms.
  static constexpr char kTimeScale[] = "0.05";
  static constexpr char kDaemonVersion[] = "5";

  void SetUp() override {
    std::string why;
    hosts_ = TwoHosts::Create(&why);
    if (!hosts_) {
      if (!HostsSupported(&why)) GTEST_SKIP() << why;
      FAIL() << why;
    }
    chassis_dir_ = hosts_->dir() + "/chassis";
    ASSERT_TRUE(chassis::CreateHardware(chassis_dir_, &why)) << why;
    const auto keys = link::NewLinkKeys();
    ASSERT_TRUE(keys);
    const std::string key = link::LinkKeyText(*keys);
    for (int i = 0; i < 2; ++i) {
      Host& h = Node(i);
      const chassis::NodeSpec& def = chassis::kNodes[i];
      ASSERT_TRUE(chassis::PrepareNodeFiles(h.root(), def, {DYO_DAEMON_DIR "/kivo_dyo_daemon"}, key, &why))
          << why;
      std::ofstream(h.Path("/tmp/.dyo_mgr_daemon_version"))
          << "ha_mgr_daemon_version=\"" << kDaemonVersion << "\"\n";
      h.SetEnv("DYO_CHASSIS_DIR", chassis_dir_);
      h.SetEnv("DYO_BOARD_LOCATION", std::to_string(def.board));
      h.SetEnv("DYO_TIME_SCALE", kTimeScale);
    }
  }

  Host& Node(int board) { return board == 0 ? hosts_->a() : hosts_->b(); }
  Host& A() { return hosts_->a(); }
  Host& B() { return hosts_->b(); }
  static const chassis::NodeSpec& NodeDef(int board) { return chassis::kNodes[board]; }

  // The data network: "eth0" on both sides with the host address and the
  // cluster alias "eth0:DYO" the routing expects.
  void AddDataNetwork() {
    std::string why;
    ASSERT_TRUE(Link::MakePair(A(), chassis::kLanIf, std::string(NodeDef(0).lan_ip) + chassis::kLanPrefix,
                               B(), chassis::kLanIf, std::string(NodeDef(1).lan_ip) + chassis::kLanPrefix,
                               &why))
        << why;
    for (int i = 0; i < 2; ++i) {
      std::string out;
      ASSERT_EQ(
          Node(i).Run({IpTool(), "addr", "add", std::string(NodeDef(i).lan_dyo_ip) + chassis::kLinkPrefix,
                       "dev", chassis::kLanIf, "label", chassis::kLanDyoLabel},
                      &out),
          0)
          << out;
    }
  }

  // Runs one routine of the driver in `h` and waits: its output.
  std::string Call(Host& h, const std::string& what, int* status = nullptr) {
    std::string out;
    const int rc = h.Run({DYO_NODE_CALL, what}, &out);
    if (status != nullptr) *status = rc;
    return out;
  }
  // Starts one routine of the driver in `h`: its pid.
  pid_t Start(Host& h, const std::string& what) { return h.Spawn({DYO_NODE_CALL, what}); }

  // `ip route` inside `h`.
  std::string Routes(Host& h) {
    std::string out;
    h.Run({IpTool(), "route"}, &out);
    return out;
  }

  std::unique_ptr<TwoHosts> hosts_;
  std::string chassis_dir_;
};

}  // namespace dyo::sim
