// Scenarios of the daemon version exchange between two simulated hosts over
// real UDP and TCP on the cluster link: equal versions agree without a
// transfer; the older node fetches the newer daemon, authenticated, and
// hands it to the launcher; a version datagram without its trailer changes
// nothing. Skips when hosts cannot be made (not root).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_root.h"
#include "sim/node_pair_testing.h"

namespace dyo::sim {
namespace {

using dyo::testing::WaitFor;

constexpr char kRequest[] = "/tmp/dyo/restart_ha_mgr_daemon";
constexpr char kStaged[] = "/tmp/dyo/kivo_dyo_daemon_static";
constexpr char kInstalled[] = "/usr/kivo/kivodyo/bin/kivo_dyo_daemon_static";
constexpr char kVersionFile[] = "/tmp/.dyo_mgr_daemon_version";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class VersionScenario : public NodePairScenario {
 protected:
  void SetUp() override {
    NodePairScenario::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < 2; ++i) {
      // The node root links this path to the build's daemon: replace the
      // link, never write through it.
      unlink(Node(i).Path(kInstalled).c_str());
      std::ofstream(Node(i).Path(kInstalled)) << "daemon of node " << i << std::string(100000, 'x');
      chmod(Node(i).Path(kInstalled).c_str(), 0755);
    }
  }
  void SetVersion(Host& h, const std::string& v) {
    std::ofstream(h.Path(kVersionFile)) << "ha_mgr_daemon_version=\"" << v << "\"\n";
  }
  std::string Version(Host& h) { return ReadAll(h.Path(kVersionFile)); }
  pid_t StartServers(Host& h) { return h.Spawn({DYO_VERSION_CALL, "servers"}); }
  std::string Check(Host& h) {
    std::string out;
    h.Run({DYO_VERSION_CALL, "check"}, &out);
    return out;
  }
};

TEST_F(VersionScenario, EqualVersionsAgreeWithoutTransfer) {
  StartServers(A());
  EXPECT_NE(Check(B()).find("rc=2"), std::string::npos) << B().Log() << A().Log();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Exists(Node(i).Path(kRequest)));
    EXPECT_FALSE(Exists(Node(i).Path(kStaged)));
    EXPECT_NE(Version(Node(i)).find("\"5\""), std::string::npos);
  }
}

TEST_F(VersionScenario, OlderNodeReceivesTheNewerDaemonForTheLauncher) {
  SetVersion(A(), "7");
  StartServers(A());
  const pid_t check = B().Spawn({DYO_VERSION_CALL, "check"});
  ASSERT_TRUE(WaitFor([&] { return Exists(B().Path(kRequest)); }, std::chrono::seconds(30)))
      << B().Log() << A().Log();
  EXPECT_EQ(ReadAll(B().Path(kStaged)), ReadAll(A().Path(kInstalled)));
  // The chassis' build carries the old boot daemon in its flash: the launcher
  // records the placeholder, which the restarted manager replaces with the
  // partner's version at its first exchange.
  EXPECT_NE(ReadAll(B().Path(kRequest)).find("ha_mgr_daemon_version=\"1000001\""), std::string::npos)
      << ReadAll(B().Path(kRequest));
  EXPECT_EQ(B().Log().find("failed authentication"), std::string::npos);
  B().Stop(check);
  // The newer node changed nothing of its own.
  EXPECT_FALSE(Exists(A().Path(kRequest)));
  EXPECT_NE(Version(A()).find("\"7\""), std::string::npos);
}

TEST_F(VersionScenario, DatagramWithoutTrailerChangesNothing) {
  SetVersion(A(), "5");
  StartServers(B());
  std::string out;
  ASSERT_EQ(A().Run({DYO_VERSION_CALL, "bare-datagram"}, &out), 0) << out;
  // A valid exchange after it: B's servers have read the bare one by then.
  EXPECT_NE(Check(A()).find("rc=2"), std::string::npos) << B().Log();
  EXPECT_FALSE(Exists(B().Path(kRequest)));
  EXPECT_FALSE(Exists(B().Path(kStaged)));
  EXPECT_NE(Version(B()).find("\"5\""), std::string::npos);
  EXPECT_EQ(B().Log().find("Start to update and restart local daemon"), std::string::npos);
}

}  // namespace
}  // namespace dyo::sim
