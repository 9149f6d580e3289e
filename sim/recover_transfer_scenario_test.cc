// Scenario: the recover archive a passive node downloads to rewrite its boot
// flash does not come whole from its partner. An impostor at the partner's
// cluster address serves it sealed with another key, or altered after
// sealing, or the cluster link is cut in the middle of the transfer: each
// time the passive node's boot flash stays byte for byte as it was, and the
// next genuine transfer rewrites it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sim/node_view_testing.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using testing::ToolResult;

constexpr char kImpostorFile[] = "/tmp/impostor.tgz";
constexpr char kHalfMarker[] = "/tmp/dyo_impostor.half";
constexpr char kReleaseMarker[] = "/tmp/dyo_impostor.release";

class RecoverTransferScenario : public testing::NodeViewTest {
 protected:
  // Runs the impostor on the active node in `mode` while the passive node
  // recovers from it; `during` runs once the passive node is connected.
  // Returns the passive node's recovery.
  ToolResult RecoverFromImpostor(const std::string& mode, const std::function<void()>& during = {}) {
    ToolResult impostor;
    std::atomic<bool> impostor_ended{false};
    std::thread server([&] {
      impostor = NodeCall(active_, {"file-serve-tampered", mode, kImpostorFile});
      impostor_ended = true;
    });
    const bool listening =
        dyo::testing::WaitFor([&] { return Listening(active_) || impostor_ended; }, std::chrono::seconds(60));
    ToolResult recovered;
    std::thread passive([&] { recovered = NodeCall(passive_, {"auto-recover"}); });
    if (during) during();
    passive.join();
    server.join();
    EXPECT_TRUE(listening) << mode << ": " << impostor.output;
    EXPECT_EQ(impostor.code, 0) << mode << ": the impostor served nobody\n" << impostor.output;
    return recovered;
  }
};

TEST_F(RecoverTransferScenario, OnlyAWholeGenuineArchiveRewritesTheBootFlash) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ASSERT_NO_FATAL_FAILURE(WaitPartnerAddresses(active_));
  ASSERT_NO_FATAL_FAILURE(WaitPartnerAddresses(passive_));
  // The impostor serves a genuine recover archive of the active node.
  const ToolResult prepared = NodeCall(active_, {"prepare-recover"});
  ASSERT_EQ(prepared.code, 0) << prepared.output << Logs();
  fs::copy_file(OnNode(active_, "/tmp/dyo/dyo_recover.tgz"), OnNode(active_, kImpostorFile),
                fs::copy_options::overwrite_existing);
  const auto before = BootDevices(passive_);
  ASSERT_FALSE(before.empty());

  for (const char* mode : {"forged", "altered"}) {
    const ToolResult r = RecoverFromImpostor(mode);
    EXPECT_NE(r.code, 0) << mode << ": " << r.output;
    EXPECT_TRUE(BootDevices(passive_) == before) << mode << ": the boot flash changed";
  }
  EXPECT_NE(Tool({"logs", passive_}).output.find("failed authentication"), std::string::npos);

  // The cluster link goes down once half the archive went out, and comes
  // back after the passive node gave up.
  const ToolResult cut = RecoverFromImpostor("cut", [&] {
    EXPECT_TRUE(dyo::testing::WaitFor([&] { return fs::exists(OnNode(active_, kHalfMarker)); },
                                      std::chrono::seconds(60)));
    EXPECT_EQ(Tool({"cut-link", "network"}).code, 0);
  });
  EXPECT_NE(cut.code, 0) << cut.output;
  EXPECT_EQ(Tool({"heal-link", "network"}).code, 0);
  std::ofstream(OnNode(active_, kReleaseMarker)).close();
  EXPECT_TRUE(BootDevices(passive_) == before) << "cut: the boot flash changed";

  // The pair talks again, and the genuine archive rewrites the flash whole.
  ASSERT_TRUE(dyo::testing::WaitFor([&] { return Look(passive_).comm_ip != "null"; }, testing::kSettle))
      << Logs();
  // The serving child keeps the call's output open until it ends: the call
  // runs beside the fetch, which starts once the archive is listened for.
  ToolResult served;
  std::atomic<bool> serve_ended{false};
  std::thread server([&] {
    served = NodeCall(active_, {"serve-recover"});
    serve_ended = true;
  });
  EXPECT_TRUE(
      dyo::testing::WaitFor([&] { return Listening(active_) || serve_ended; }, std::chrono::seconds(60)));
  const ToolResult genuine = NodeCall(passive_, {"auto-recover"});
  server.join();
  EXPECT_EQ(served.code, 0) << served.output;
  EXPECT_EQ(genuine.code, 0) << genuine.output << Logs();
  EXPECT_EQ(Field(passive_.c_str(), "flash"), Field(active_.c_str(), "flash"));
  EXPECT_NE(Tool({"logs", passive_}).output.find("Start to override image in SATADOM"), std::string::npos);
}

}  // namespace
}  // namespace dyo::sim::chassis
