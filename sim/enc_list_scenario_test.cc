// The enclosure chains of the two nodes of one chassis: each board scans its
// chain through the chassis, node B's record goes to node A (the active
// node), and A's validation judges B's chain against its own. The chassis
// command line breaks the hardware: an enclosure unplugged from board B only,
// or two enclosures swapped in board B's chain. The enclosure link status is
// the OR of both nodes' results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "sim/chassis_tool_testing.h"
#include "sim/node_pair_testing.h"

namespace dyo::sim {
namespace {

namespace fs = std::filesystem;

struct Fault {
  const char* name;
  std::vector<std::string> command;  // chassis command line, without --dir
  const char* b_scan;                // what B's scan prints
  const char* judgement;             // what A's validation prints
  const char* enclosure2;            // the chassis' line of enclosure 2
};

class EncListScenario : public NodePairScenario, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    NodePairScenario::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(Tool({"add-enclosure"}).code, 0);
  }

  chassis::testing::ToolResult Tool(std::vector<std::string> args) {
    return chassis::testing::RunChassisTool(chassis_dir_, std::move(args));
  }
};

// Ids of the two enclosures as the chassis makes them.
constexpr char kE1[] = "KIVO DYO-EXP-12 SN EXP0001";
constexpr char kE2[] = "KIVO DYO-EXP-12 SN EXP0002";

// Faults the chassis refuses change nothing.
TEST_F(EncListScenario, RefusedFaultsChangeNothing) {
  const std::string before = Tool({"enclosures"}).output;
  for (const std::vector<std::string>& cmd :
       std::vector<std::vector<std::string>>{{"unplug-enclosure", "3", "B"},
                                             {"unplug-enclosure", "1", "C"},
                                             {"swap-enclosures", "1", "1", "A"},
                                             {"swap-enclosures", "1", "ffff", "A"},
                                             {"plug-enclosure", "2"}})
    EXPECT_NE(Tool(cmd).code, 0) << cmd[0];
  EXPECT_EQ(Tool({"enclosures"}).output, before);
}

TEST_P(EncListScenario, ValidationOnTheActiveNodeJudgesThePartnersChain) {
  const Fault& f = GetParam();
  if (!f.command.empty()) {
    const auto r = Tool(f.command);
    ASSERT_EQ(r.code, 0) << r.output;
  }
  EXPECT_NE(Tool({"enclosures"}).output.find(f.enclosure2), std::string::npos) << Tool({"enclosures"}).output;
  int status = -1;
  const std::string a_scan = Call(A(), "enc-scan", &status);
  ASSERT_EQ(status, 0) << a_scan;
  EXPECT_EQ(a_scan, std::string("status=1 length=2 list=") + kE1 + "," + kE2 + "\n");
  const std::string b_scan = Call(B(), "enc-scan", &status);
  ASSERT_EQ(status, 0) << b_scan;
  EXPECT_EQ(b_scan, f.b_scan);

  // B's record reaches A as the partner's record.
  fs::copy_file(B().Path("/var/run/dyo_enc_list.bin"), A().Path("/var/run/dyo_enc_list.partner"));
  const std::string judged = Call(A(), "enc-validate", &status);
  ASSERT_EQ(status, 0) << judged << A().Log();
  EXPECT_EQ(judged, f.judgement);
  // The hardware information file holds both nodes' chains and the correct one.
  std::ifstream in(A().Path("/tmp/dyo/hw_info"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[REMOTE_HOST]"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(std::string("\tValidEncList=") + kE1 + "," + kE2 + "\n"), std::string::npos)
      << text.str();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EncListScenario,
    ::testing::Values(
        // Both boards see the same chain: SAME on both sides, link status 1.
        Fault{"Matching",
              {},
              "status=1 length=2 list=KIVO DYO-EXP-12 SN EXP0001,KIVO DYO-EXP-12 SN "
              "EXP0002\n",
              "local.status=1 local.length=2 local.correct=2 local.list=KIVO DYO-EXP-12 SN "
              "EXP0001,KIVO DYO-EXP-12 SN EXP0002 remote.status=1 remote.length=2 remote.correct=2 "
              "remote.list=KIVO DYO-EXP-12 SN EXP0001,KIVO DYO-EXP-12 SN EXP0002 link=1\n",
              "2 50014380001a2b3d A=2 B=2 KIVO DYO-EXP-12 SN EXP0002\n"},
        // Enclosure 2 unplugged from B: B's chain is FEWER (5), correct up to
        // its first enclosure; the link status is 1|5.
        Fault{"UnpluggedFromB",
              {"unplug-enclosure", "2", "B"},
              "status=1 length=1 list=KIVO DYO-EXP-12 SN EXP0001\n",
              "local.status=1 local.length=2 local.correct=2 local.list=KIVO DYO-EXP-12 SN "
              "EXP0001,KIVO DYO-EXP-12 SN EXP0002 remote.status=5 remote.length=1 remote.correct=1 "
              "remote.list=KIVO DYO-EXP-12 SN EXP0001 link=5\n",
              "2 50014380001a2b3d A=2 B=unplugged KIVO DYO-EXP-12 SN EXP0002\n"},
        // B cabled the other way round: DIFFERENT (4) from the first place;
        // the link status is 1|4.
        Fault{"SwappedOnB",
              {"swap-enclosures", "1", "2", "B"},
              "status=1 length=2 list=KIVO DYO-EXP-12 SN EXP0002,KIVO DYO-EXP-12 SN "
              "EXP0001\n",
              "local.status=1 local.length=2 local.correct=2 local.list=KIVO DYO-EXP-12 SN "
              "EXP0001,KIVO DYO-EXP-12 SN EXP0002 remote.status=4 remote.length=2 remote.correct=0 "
              "remote.list=KIVO DYO-EXP-12 SN EXP0002,KIVO DYO-EXP-12 SN EXP0001 "
              "link=5\n",
              "2 50014380001a2b3d A=2 B=1 KIVO DYO-EXP-12 SN EXP0002\n"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dyo::sim
