// Collecting the passive node's debug data from the active node in a chassis:
// `kivodyo debug-collect --partner FILE` brings back an archive of the
// passive's logs and /tmp/dyo, an existing FILE is kept, and while the
// passive serves its archive a connection from any address but the active
// node's gets nothing. The never-two-actives audit runs throughout. Needs
// root.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exec.h"
#include "sim/chassis_layout.h"
#include "sim/node_view_testing.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using testing::ToolResult;

constexpr char kFile[] = "/tmp/passive_debug.tgz";

class DebugCollectScenario : public testing::NodeViewTest {
 protected:
  ToolResult Collect(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"exec",          active_,     "--",  "kivodyo",
                                  "debug-collect", "--partner", kFile, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args);
  }
  static std::string List(const std::string& archive) {
    ExecResult r;
    ExecOptions o;
    o.capture_output = true;
    o.resolve_in_root = false;
    for (const char* tar : {"/usr/bin/tar", "/bin/tar"})
      if (fs::exists(tar)) {
        Exec({tar, "-tzf", archive}, &r, o);
        break;
      }
    return r.output;
  }
};

TEST_F(DebugCollectScenario, ActiveBringsBackThePassiveArchiveAndNobodyElseGetsIt) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  // The passive node's cluster address, as the active node talks to it.
  const std::string passive_address = Look(active_).comm_ip;
  ASSERT_NE(passive_address, "null");

  // From the passive node's own address (not its partner's), fetches are
  // tried for as long as the collection runs: none may get anything.
  std::atomic<bool> done{false};
  std::atomic<int> foreign_tries{0}, foreign_got{0};
  std::thread foreign([&] {
    while (!done) {
      const ToolResult r =
          Tool({"exec", passive_, "--", DYO_NODE_CALL, "file-fetch", passive_address, "/tmp/forged.tgz"});
      ++foreign_tries;
      if (r.code == 0) ++foreign_got;
    }
  });
  const ToolResult r = Collect();
  done = true;
  foreign.join();
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_NE(r.output.find("\"accepted\":true"), std::string::npos) << r.output;
  EXPECT_EQ(foreign_got, 0) << "of " << foreign_tries << " foreign fetches";
  EXPECT_FALSE(fs::exists(OnNode(passive_, "/tmp/forged.tgz")));

  const std::string listed = List(OnNode(active_, kFile));
  EXPECT_NE(listed.find("debug_dat/tmp/dyo/ha.status"), std::string::npos) << listed;
  EXPECT_NE(listed.find("debug_dat/logs/ha.conf"), std::string::npos) << listed;

  // The server ended with its one transfer: the active node's own fetch now
  // finds nothing, and the passive kept no private directory.
  const ToolResult again =
      Tool({"exec", active_, "--", DYO_NODE_CALL, "file-fetch", passive_address, "/tmp/again.tgz"});
  EXPECT_NE(again.code, 0);
  EXPECT_TRUE(dyo::testing::WaitFor([&] {
    for (const auto& e : fs::directory_iterator(OnNode(passive_, "/tmp")))
      if (e.path().filename().string().starts_with("dyo_debug.")) return false;
    return true;
  }));

  // An existing FILE is kept unless forced.
  const auto before = fs::last_write_time(OnNode(active_, kFile));
  const ToolResult kept = Collect();
  EXPECT_EQ(kept.code, 1) << kept.output;
  EXPECT_NE(kept.output.find("--force"), std::string::npos) << kept.output;
  EXPECT_EQ(fs::last_write_time(OnNode(active_, kFile)), before);

  // A passive node whose boot flash log area cannot be written still hands
  // over its archive (only that step fails); with --force it replaces FILE.
  ASSERT_EQ(Tool({"block-boot-log", passive_}).code, 0);
  const ToolResult forced = Collect({"--force"});
  EXPECT_EQ(forced.code, 0) << forced.output << Logs();
  EXPECT_NE(List(OnNode(active_, kFile)).find("debug_dat/tmp/dyo/ha.status"), std::string::npos);
  EXPECT_NE(Tool({"logs", passive_}).output.find("Failed to write log to kivoboot3"), std::string::npos);
  EXPECT_EQ(Tool({"heal-boot-log", passive_}).code, 0);
}

// While a node serves a file, a connection from any address but its
// partner's gets nothing and the server goes on waiting: the partner then
// gets the file whole.
TEST_F(DebugCollectScenario, TheFileServerAnswersOnlyItsPartner) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  const std::string passive_address = Look(active_).comm_ip;
  ASSERT_NE(passive_address, "null");
  ASSERT_NO_FATAL_FAILURE(WaitPartnerAddresses(passive_));
  const std::string content = "served once to the partner\n";
  {
    std::ofstream out(OnNode(passive_, "/tmp/served.bin"));
    out << content;
  }
  ToolResult served;
  std::atomic<bool> server_ended{false};
  std::thread server([&] {
    served = Tool({"exec", passive_, "--", DYO_NODE_CALL, "file-serve", "/tmp/served.bin"});
    server_ended = true;
  });
  // Starting a program in a node takes its time on a busy machine: the wait
  // is bounded well above it, and ends early when the server gave up.
  bool listening = false;
  dyo::testing::WaitFor([&] { return (listening = Listening(passive_)) || server_ended; },
                        std::chrono::seconds(60));
  const ToolResult foreign =
      Tool({"exec", passive_, "--", DYO_NODE_CALL, "file-fetch", passive_address, "/tmp/forged.bin"});
  const ToolResult partner =
      Tool({"exec", active_, "--", DYO_NODE_CALL, "file-fetch", passive_address, "/tmp/fetched.bin"});
  server.join();
  ASSERT_TRUE(listening) << "server: " << served.code << " " << served.output << Logs();
  EXPECT_NE(foreign.code, 0) << foreign.output;
  EXPECT_FALSE(fs::exists(OnNode(passive_, "/tmp/forged.bin")));
  // The foreign fetch reached the server, which turned it away.
  EXPECT_NE(
      Tool({"logs", passive_}).output.find("Refused a file transfer connection from " + passive_address),
      std::string::npos);
  EXPECT_EQ(partner.code, 0) << partner.output << Logs();
  EXPECT_EQ(served.code, 0) << served.output << Logs();
  std::ifstream in(OnNode(active_, "/tmp/fetched.bin"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

}  // namespace
}  // namespace dyo::sim::chassis
