// The pair's boot in the chassis, as the appliance does it at power-on: the
// two nodes settle their roles, the active one holds every disk and runs on
// md0, the passive one cannot take md0 from it; a node alone becomes active,
// a node whose partner names another host and a node without disks go
// junior and leave their markers. Needs root.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_tool_testing.h"

namespace dyo::sim::chassis {
namespace {

using dyo::testing::WaitFor;
using namespace std::chrono_literals;

// A cold start powers the two nodes one after the other, and a node whose
// partner stays silent through its link check's first passes (about 40 s
// nominal) boots alone, as on the appliance. On a loaded machine the chassis
// took 6 s to bring the second node up; at a tenth of the timings that was
// longer than the first node's 4 s of patience, and both went for md0. A
// quarter gives it 10 s.
constexpr char kTimeScale[] = "0.25";
constexpr auto kSettle = 300s;  // bound for a boot to settle, at that scale
const std::vector<std::string> kDisks = {"sasa", "sasb", "sasc", "sasd"};

class PairBoot : public testing::ChassisToolTest {
 protected:
  void Up() {
    const testing::ToolResult r = Tool({"up", "--time-scale", kTimeScale});
    ASSERT_EQ(r.code, 0) << r.output;
  }
  void Run(std::vector<std::string> args) {
    const testing::ToolResult r = Tool(args);
    ASSERT_EQ(r.code, 0) << r.output;
  }
  std::string Root(const char* node) const { return NodeRoot(dir_, *FindNode(node)); }
  bool Exists(const char* node, const std::string& abs_path) const {
    return std::filesystem::exists(Root(node) + abs_path);
  }

  // `kivodyo status --json` run inside `node`, parsed.
  std::string ToolRole(const char* node, const char* side) {
    const testing::ToolResult r = Tool({"exec", node, "--", "kivodyo", "status", "--json"});
    EXPECT_EQ(r.code, 0) << r.output;
    json_object* all = json_tokener_parse(r.output.c_str());
    if (all == nullptr) {
      ADD_FAILURE() << "no JSON from kivodyo status: " << r.output;
      return "";
    }
    json_object *part = nullptr, *role = nullptr;
    std::string out = "null";
    if (json_object_object_get_ex(all, side, &part) && json_object_object_get_ex(part, "role", &role) &&
        json_object_get_type(role) == json_type_string)
      out = json_object_get_string(role);
    json_object_put(all);
    return out;
  }

  // The md0 identity as installed on `node`'s boot flash.
  std::string Md0Uuid(const char* node) const {
    std::ifstream in(Root(node) + "/dev/kivoboot3/md_uuid");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("md0=", 0) == 0) {
        std::string v = line.substr(4);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      }
    return "";
  }

  void PowerOffBoth() {
    Run({"power-off", "A"});
    Run({"power-off", "B"});
  }
};

TEST_F(PairBoot, ColdStartSettlesOneActiveOnMd0HoldingEveryDisk) {
  // Twice from cold: the roles settle every time, whichever node wins.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("cold start " + std::to_string(round + 1));
    Up();
    const std::string active = SettledActive(kSettle);
    ASSERT_FALSE(active.empty()) << Logs();
    const char* act = active.c_str();
    const char* pas = active == "A" ? "B" : "A";

    EXPECT_EQ(Field(act, "disks_held"), "sasa,sasb,sasc,sasd");
    EXPECT_EQ(Field(pas, "disks_held"), "");
    for (const std::string& disk : kDisks) EXPECT_EQ(Field(act, "holder:" + disk), active) << disk;
    EXPECT_EQ(Field(act, "assembled:md0"), "yes");
    EXPECT_EQ(Field(pas, "root"), "flash");
    // What the active node writes on "/" lands on md0.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/arrays/md0/root/.flash_version"));

    // Each node's own view, through the operator's tool.
    EXPECT_EQ(ToolRole(act, "local"), "active");
    EXPECT_EQ(ToolRole(pas, "local"), "passive");
    for (const char* node : {act, pas}) {
      const std::string remote = ToolRole(node, "remote");
      const std::string want = node == act ? "passive" : "active";
      EXPECT_TRUE(remote == want || remote == "unknown" || remote == "null") << node << " sees " << remote;
    }

    // The passive node cannot take md0 while the active one holds the disks.
    std::vector<std::string> assemble = {
        "exec", pas, "--", Root(pas) + "/sbin/mdadm", "-A", "--run", "/dev/md0", "-u", Md0Uuid(pas)};
    for (const std::string& disk : kDisks) assemble.push_back("/dev/" + disk + "p1");
    EXPECT_NE(Tool(assemble).code, 0);
    EXPECT_EQ(Field(act, "assembled:md0"), "yes");
    EXPECT_EQ(Field(pas, "assembled:md0"), "no");

    Run({"down"});
  }
}

TEST_F(PairBoot, NodeAloneBecomesActiveAndTheLaterOneComesUpPassive) {
  Up();
  PowerOffBoth();
  Run({"power-on", "A"});
  ASSERT_TRUE(WaitFor([&] { return Is("A", "role", "active") && Is("A", "root", "md0"); }, kSettle))
      << Logs();
  EXPECT_EQ(Field("A", "disks_held"), "sasa,sasb,sasc,sasd");
  Run({"power-on", "B"});
  ASSERT_TRUE(WaitFor([&] { return Is("B", "role", "passive"); }, kSettle)) << Logs();
  EXPECT_EQ(Field("A", "role"), "active");
  EXPECT_EQ(Field("B", "root"), "flash");
}

TEST_F(PairBoot, NodeNamedByNoPartnerGoesJuniorAsThirdHost) {
  Up();
  PowerOffBoth();
  // md0's configuration pairs A with another host.
  const std::string conf = dir_ + "/arrays/md0/root/usr/kivo/etc/kivodyo/ha.conf";
  std::ifstream in(conf);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::string edited = text.str();
  const std::string b_serial = std::string("sn1=\"") + FindNode("B")->serial + "\"";
  const size_t at = edited.find(b_serial);
  ASSERT_NE(at, std::string::npos) << edited;
  edited.replace(at, b_serial.size(), "sn1=\"SNC0000003\"");
  std::ofstream(conf, std::ios::trunc) << edited;

  Run({"power-on", "A"});
  ASSERT_TRUE(WaitFor([&] { return Is("A", "role", "active"); }, kSettle)) << Logs();
  Run({"power-on", "B"});
  ASSERT_TRUE(WaitFor([&] { return Is("B", "role", "junior"); }, kSettle)) << Logs();
  EXPECT_TRUE(Exists("B", "/.dyo_local_is_third_host"));
  EXPECT_EQ(Field("A", "role"), "active");
  EXPECT_EQ(Field("B", "disks_held"), "");
}

TEST_F(PairBoot, NodeWithoutDisksGoesJunior) {
  Up();
  PowerOffBoth();
  for (const std::string& disk : kDisks) Run({"pull-disk", disk});
  Run({"power-on", "A"});
  ASSERT_TRUE(WaitFor([&] { return Is("A", "role", "junior"); }, kSettle)) << Logs();
  EXPECT_TRUE(Exists("A", "/.nodisk"));
  EXPECT_EQ(Field("A", "root"), "flash");
}

}  // namespace
}  // namespace dyo::sim::chassis
