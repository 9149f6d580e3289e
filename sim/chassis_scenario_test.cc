// The chassis command line end to end, as an operator uses it: up, status,
// exec, logs, the faults (power, crashed manager, cut links), the node
// agent's requests, and down leaving nothing behind. Needs root.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_status.h"
#include "sim/chassis_tool_testing.h"
#include "sim/host.h"
#include "sim/process_record.h"
#include "sim/record_file.h"

namespace dyo::sim::chassis {
namespace {

using dyo::testing::WaitFor;
using namespace std::chrono_literals;

using Result = testing::ToolResult;

class ChassisTool : public testing::ChassisToolTest {
 protected:
  void Up() {
    const Result r = Tool(testing::UpWithFixedRoles({"--time-scale", "0.2"}));
    ASSERT_EQ(r.code, 0) << r.output;
  }
  NodeStatus Node(const char* name) {
    const ChassisStatus st = ReadStatus(dir_);
    return st.nodes[FindNode(name)->board];
  }
  bool ManagerRunning(const char* name) { return Node(name).running(); }
  // The recorded processes of the chassis: the supervisor and each node's
  // first process.
  std::vector<ProcessRecord> Recorded() {
    std::vector<ProcessRecord> out;
    std::vector<std::string> files{SupervisorPidFile(dir_)};
    for (const NodeSpec& n : kNodes) files.push_back(NodePowerFile(dir_, n));
    for (const auto& f : files) {
      const auto rec = ReadRecord(f);
      if (!rec) continue;
      const std::string pid = sim::Field(*rec, rec->count("pid") ? "pid" : "init_pid", "-1");
      const std::string start = sim::Field(*rec, rec->count("start") ? "start" : "init_start", "0");
      out.push_back({static_cast<pid_t>(std::stol(pid)), std::stoull(start)});
    }
    return out;
  }
};

TEST_F(ChassisTool, UpStatusExecLogsAndDownLeaveNothingRunning) {
  Up();
  // A second up finds it running.
  const Result again = Tool({"up"});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.output.find("already up"), std::string::npos) << again.output;
  ASSERT_TRUE(WaitFor([&] { return ManagerRunning("A") && ManagerRunning("B"); }, 20s));
  EXPECT_EQ(Node("A").stage, "active_stage");
  EXPECT_EQ(Node("B").stage, "junior_stage");
  ASSERT_TRUE(WaitFor([&] { return Node("A").role == "active" && Node("B").role == "junior"; }, 20s));

  // The JSON form, as scripts read it.
  const Result json = Tool({"status", "--json"});
  ASSERT_EQ(json.code, 0);
  json_object* doc = json_tokener_parse(json.output.c_str());
  ASSERT_NE(doc, nullptr) << json.output;
  json_object *nodes = nullptr, *up = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(doc, "up", &up));
  EXPECT_TRUE(json_object_get_boolean(up));
  ASSERT_TRUE(json_object_object_get_ex(doc, "nodes", &nodes));
  ASSERT_EQ(json_object_array_length(nodes), 2u);
  for (size_t i = 0; i < 2; ++i) {
    json_object *node = json_object_array_get_idx(nodes, i), *running = nullptr, *serial = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(node, "running", &running));
    EXPECT_TRUE(json_object_get_boolean(running));
    ASSERT_TRUE(json_object_object_get_ex(node, "serial", &serial));
    EXPECT_STREQ(json_object_get_string(serial), kNodes[i].serial);
  }
  json_object_put(doc);

  // Inside a node: its own interfaces and settings, the exit status passed on.
  Result r = Tool({"exec", "A", "--", IpTool(), "addr", "show", "dev", "eth0"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("192.168.77.1/24"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("169.254.2.1/16"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("eth0:DYO"), std::string::npos) << r.output;
  r = Tool({"exec", "B", "--", IpTool(), "-br", "addr", "show", "dev", "mon.hb0"});
  EXPECT_NE(r.output.find("169.254.1.2/16"), std::string::npos) << r.output;
  r = Tool({"exec", "B", "--", "printenv", "DYO_BOARD_LOCATION"});
  EXPECT_EQ(r.output, "1\n");
  EXPECT_EQ(Tool({"exec", "A", "--", "false"}).code, 1);
  EXPECT_NE(Tool({"exec", "C", "--", "true"}).code, 0);

  r = Tool({"logs", "A"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("node agent: started the manager in active_stage"), std::string::npos);

  const auto recorded = Recorded();
  ASSERT_EQ(recorded.size(), 3u);
  for (const auto& p : recorded) EXPECT_TRUE(StillRunning(p)) << p.pid;
  ASSERT_EQ(Tool({"down"}).code, 0);
  for (const auto& p : recorded) EXPECT_FALSE(StillRunning(p)) << p.pid;
  EXPECT_FALSE(ReadStatus(dir_).up);
  EXPECT_EQ(Tool({"exec", "A", "--", "true"}).code, 1);
  EXPECT_NE(Tool({"down"}).output.find("not up"), std::string::npos);
}

TEST_F(ChassisTool, PowerOffEndsTheNodeAndPowerOnBootsItAgain) {
  Up();
  ASSERT_TRUE(WaitFor([&] { return ManagerRunning("A"); }, 20s));
  ASSERT_EQ(Tool({"power-off", "A"}).code, 0);
  EXPECT_FALSE(Node("A").powered);
  EXPECT_TRUE(Node("B").powered);
  EXPECT_NE(Tool({"exec", "A", "--", "true"}).code, 0);
  // B keeps its end of the cluster link.
  EXPECT_EQ(Tool({"exec", "B", "--", IpTool(), "link", "show", "mon.hb0"}).code, 0);

  ASSERT_EQ(Tool({"power-on", "A"}).code, 0);
  ASSERT_TRUE(WaitFor([&] { return ManagerRunning("A"); }, 20s));
  const Result r = Tool({"exec", "A", "--", IpTool(), "-br", "addr", "show", "dev", "mon.hb0"});
  EXPECT_NE(r.output.find("169.254.1.1/16"), std::string::npos) << r.output;
  EXPECT_NE(Tool({"power-off", "C"}).code, 0);
}

TEST_F(ChassisTool, CrashedManagerStaysDownUntilARestartIsRequested) {
  Up();
  ASSERT_TRUE(WaitFor([&] { return ManagerRunning("B"); }, 20s));
  const Result r = Tool({"kill-manager", "B"});
  EXPECT_EQ(r.code, 0) << r.output;
  ASSERT_TRUE(WaitFor([&] { return Node("B").manager == "killed by signal 9"; }));
  EXPECT_TRUE(ManagerRunning("A"));
  // Nothing to kill a second time.
  EXPECT_NE(Tool({"kill-manager", "B"}).code, 0);

  // The system asks for a restart through the request file, with a received
  // daemon staged beside it (here: the node's own program again).
  const std::string root = NodeRoot(dir_, kNodes[1]);
  std::filesystem::copy_file(root + kMgrDaemonPath, root + "/tmp/dyo/kivo_dyo_daemon_static",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(root + "/tmp/dyo/restart_ha_mgr_daemon") << "ha_mgr_daemon_version=\"2002\"\n";
  ASSERT_TRUE(WaitFor([&] { return ManagerRunning("B") && Node("B").manager_starts == 2; }, 20s));
  EXPECT_FALSE(std::filesystem::exists(root + "/tmp/dyo/restart_ha_mgr_daemon"));
}

// A restart request powers the node off and, after its firmware start, on.
TEST_F(ChassisTool, RebootRequestPowerCyclesTheNode) {
  Up();
  ASSERT_TRUE(WaitFor([&] { return ManagerRunning("B"); }, 20s));
  const auto before = ReadRecord(NodePowerFile(dir_, kNodes[1]));
  ASSERT_TRUE(before);
  ASSERT_EQ(Tool({"exec", "B", "--", "touch", NodeRoot(dir_, kNodes[1]) + "/tmp/dyo/reboot"}).code, 0);
  // The board's firmware start (120 s, scaled) keeps the node dark first.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto now = ReadRecord(NodePowerFile(dir_, kNodes[1]));
        return now && sim::Field(*now, "power") == "off";
      },
      10s));
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto now = ReadRecord(NodePowerFile(dir_, kNodes[1]));
        return now && sim::Field(*now, "init_start") != sim::Field(*before, "init_start") &&
               ManagerRunning("B");
      },
      60s));
}

TEST_F(ChassisTool, CutAndHealLinks) {
  Up();
  struct Case {
    const char* what;
    bool network, lan, expander;
  } const cases[] = {{"network", true, false, false},
                     {"lan", false, true, false},
                     {"expander", false, false, true},
                     {"both", true, false, true}};
  auto carrier = [&](const char* node, const char* ifname = kLinkIf) {
    const Result r = Tool({"exec", node, "--", IpTool(), "link", "show", ifname});
    return r.output.find("NO-CARRIER") == std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Tool({"cut-link", c.what}).code, 0);
    ChassisStatus st = ReadStatus(dir_);
    EXPECT_EQ(st.network_cut, c.network);
    EXPECT_EQ(st.lan_cut, c.lan);
    EXPECT_EQ(st.nodes[1].sas_connected, !c.expander);  // B by default
    EXPECT_TRUE(st.nodes[0].sas_connected);
    for (const char* node : {"A", "B"}) {
      EXPECT_EQ(carrier(node), !c.network) << node;
      EXPECT_EQ(carrier(node, kLanIf), !c.lan) << node;
    }
    ASSERT_EQ(Tool({"heal-link", c.what}).code, 0);
    st = ReadStatus(dir_);
    EXPECT_FALSE(st.network_cut);
    EXPECT_FALSE(st.lan_cut);
    EXPECT_TRUE(st.nodes[1].sas_connected);
    EXPECT_TRUE(carrier("A"));
    EXPECT_TRUE(carrier("A", kLanIf));
  }
  // The expander path of a named node; a cut survives that node's power
  // cycle (it is the chassis' wiring).
  ASSERT_EQ(Tool({"cut-link", "expander", "A"}).code, 0);
  ASSERT_EQ(Tool({"cut-link", "network"}).code, 0);
  EXPECT_FALSE(Node("A").sas_connected);
  ASSERT_EQ(Tool({"power-off", "A"}).code, 0);
  ASSERT_EQ(Tool({"power-on", "A"}).code, 0);
  EXPECT_FALSE(Node("A").sas_connected);
  EXPECT_FALSE(carrier("A"));
  EXPECT_NE(Tool({"cut-link", "cable"}).code, 0);
  EXPECT_NE(Tool({"cut-link", "lan", "A"}).code, 0) << "the LAN is a cable between the nodes";
  EXPECT_NE(Tool({"cut-link", "heartbeat", "C"}).code, 0);
}

// Only the expander heartbeat between the boards: the named board's
// heartbeat no longer reaches its partner (both ways without a name), while
// both boards keep their SAS path and see every disk; a heal brings it back.
// The heartbeats are the managers' own writers.
TEST_F(ChassisTool, HeartbeatCutStopsOnlyTheExpanderHeartbeat) {
  Up();
  auto reads = [&](const char* node) {
    return Tool({"exec", node, "--", "dyo_node_call", "heartbeat-read"}).output;
  };
  auto both_read = [&](const char* a, const char* b) {
    return WaitFor([&] { return reads("A") == a && reads("B") == b; }, 20s);
  };
  ASSERT_TRUE(both_read("1\n", "1\n")) << reads("A") << reads("B");
  const struct {
    std::vector<std::string> args;  // after cut-link / heal-link
    const char *a_reads, *b_reads;  // while cut
    bool a_cut, b_cut;
  } cases[] = {
      {{"heartbeat", "B"}, "0\n", "1\n", false, true},
      {{"heartbeat", "A"}, "1\n", "0\n", true, false},
      {{"heartbeat"}, "0\n", "0\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() == 2 ? c.args[1] : "both");
    std::vector<std::string> cut{"cut-link"}, heal{"heal-link"};
    cut.insert(cut.end(), c.args.begin(), c.args.end());
    heal.insert(heal.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(Tool(cut).code, 0);
    EXPECT_TRUE(both_read(c.a_reads, c.b_reads)) << reads("A") << reads("B");
    EXPECT_EQ(Tool({"status", "A", "heartbeat"}).output, c.a_cut ? "cut\n" : "connected\n");
    EXPECT_EQ(Tool({"status", "B", "heartbeat"}).output, c.b_cut ? "cut\n" : "connected\n");
    for (const char* node : {"A", "B"}) {
      EXPECT_TRUE(Node(node).sas_connected) << node;
      EXPECT_TRUE(std::filesystem::exists(NodeRoot(dir_, *FindNode(node)) + "/dev/sasdp1")) << node;
    }
    ASSERT_EQ(Tool(heal).code, 0);
    EXPECT_TRUE(both_read("1\n", "1\n")) << reads("A") << reads("B");
  }
}

// The shared disks on the command line: every node starts on its flash,
// sees the four disks, and a pulled disk leaves both nodes' /dev at once.
TEST_F(ChassisTool, DisksAndTheirFaults) {
  Up();
  EXPECT_EQ(Tool({"status", "A", "root"}).output, "flash\n");
  Result r = Tool({"disks"});
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* line : {"disk sasa present", "disk sasd present", "array md0 uuid=", "array md1 uuid="})
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_EQ(Tool({"status", "A", "holder:sasa"}).output, "-\n");  // nobody reserved it
  EXPECT_EQ(Tool({"status", "A", "assembled:md0"}).output, "no\n");
  const std::string dev_a = NodeRoot(dir_, kNodes[0]) + "/dev/", dev_b = NodeRoot(dir_, kNodes[1]) + "/dev/";
  EXPECT_TRUE(std::filesystem::exists(dev_b + "sasbp1"));

  ASSERT_EQ(Tool({"pull-disk", "sasb"}).code, 0);
  EXPECT_NE(Tool({"disks"}).output.find("disk sasb pulled"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dev_a + "sasbp1"));
  EXPECT_FALSE(std::filesystem::exists(dev_b + "sasb"));
  ASSERT_EQ(Tool({"push-disk", "sasb"}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(dev_a + "sasbp1"));
  EXPECT_NE(Tool({"pull-disk", "sasq"}).code, 0);
  EXPECT_NE(Tool({"up", "--stage", "A=active"}).code, 0);
}

}  // namespace
}  // namespace dyo::sim::chassis
