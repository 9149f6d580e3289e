// What the two nodes of a chassis hand each other at a quarter of the
// system's timings: the administrator's password set on the active node
// reaches the passive node's shadow file and nothing else in it changes, and
// the passive node cannot push its own to the active node; a command line
// the active node asks its partner to run comes back with its output, and
// one that never ends is stopped at its bound and reported failed; a log
// record and a notification made on the passive node land in the active
// node's log and spool. Needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/timings.h"
#include "sim/event_log_testing.h"

namespace dyo::sim::chassis {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::kHealthyBound;
using testing::kSlack;
using testing::Scaled;
using testing::ToolResult;

constexpr char kShadow[] = "/etc/shadow";
constexpr char kNewHash[] =
    "$6$NewSalt1$d8Jq3nVb0Kx7Lm2Pw5Rt9Ys4Ue6Io1Ap3Sd8Fg0Hj2Kl5Zx7Cv9Bn1Mq4We6Rt8Yu0Io2Pa5Sd7";
// A remote command's answer: the partner's run within its bound and the
// request's passage through both managers.
const milliseconds kRemoteExecBound = Scaled(timing::kRemoteExecReplyWait) + 2 * kSlack;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` with the hash field of the "admin:" line replaced by `hash`.
std::string WithAdminHash(const std::string& text, const std::string& hash) {
  const size_t line = text.find("admin:");
  if (line == std::string::npos) return text;
  const size_t start = line + 6, end = text.find(':', start);
  return text.substr(0, start) + hash + text.substr(end);
}

struct FileFacts {
  std::string text;
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t inode = 0;
};

FileFacts Facts(const std::string& path) {
  FileFacts f;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return f;
  f.text = ReadFile(path);
  f.mode = st.st_mode & 07777;
  f.uid = st.st_uid;
  f.gid = st.st_gid;
  f.inode = st.st_ino;
  return f;
}

class PeerSync : public testing::EventLogTest {
 protected:
  ToolResult Kivodyo(const std::string& node, std::vector<std::string> args) {
    args.insert(args.begin(), {"exec", node, "--", "kivodyo"});
    return Tool(args);
  }
  std::string ShadowOf(const std::string& node) { return RootOf(node) + kShadow; }
};

// The administrator changed the password on the active node; the operator
// pushes it to the passive node, which keeps every other line, the owner and
// the mode. Pushed again unchanged, the file is not rewritten. The passive
// node's own push is refused by the active node, whose file stays as it is,
// and a passive node that cannot rewrite its file makes the push fail.
TEST_F(PeerSync, PasswordReachesThePassiveNodeAndNeverTheActiveOne) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  const std::string active_shadow = ShadowOf(active_), passive_shadow = ShadowOf(passive_);
  const FileFacts before = Facts(passive_shadow);
  ASSERT_NE(before.text.find("admin:"), std::string::npos) << "the node has no administrator line";
  EXPECT_EQ(before.mode, 0640u);

  // The administrator's new password on the active node (md0's system).
  const std::string changed = WithAdminHash(Facts(active_shadow).text, kNewHash);
  {
    std::ofstream out(active_shadow, std::ios::trunc);
    out << changed;
  }
  ToolResult r = Kivodyo(active_, {"sync-password", "--json"});
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_NE(r.output.find("\"accepted\":true"), std::string::npos) << r.output;
  const FileFacts after = Facts(passive_shadow);
  EXPECT_EQ(after.text, WithAdminHash(before.text, kNewHash));
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);

  r = Kivodyo(active_, {"sync-password"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Facts(passive_shadow).inode, after.inode) << "an unchanged password rewrote the file";

  // The passive node's tool refuses at once; its manager, asked directly,
  // forwards and the active node refuses.
  r = Kivodyo(passive_, {"sync-password", "--json"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("this node is not active"), std::string::npos) << r.output;
  const FileFacts active_before = Facts(active_shadow);
  {
    std::ofstream out(passive_shadow, std::ios::trunc);
    out << WithAdminHash(after.text, "$6$PassiveOnly$x");
  }
  r = Tool({"exec", passive_, "--", DYO_NODE_CALL, "sync-password-raw"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("not passive or junior"), std::string::npos) << r.output << Logs();
  const FileFacts active_after = Facts(active_shadow);
  EXPECT_EQ(active_after.text, active_before.text);
  EXPECT_EQ(active_after.inode, active_before.inode);

  // A passive node whose shadow file cannot be rewritten: the push fails
  // with the partner's reason, and the file comes back as it was.
  ASSERT_EQ(Tool({"block-shadow", passive_}).code, 0);
  r = Kivodyo(active_, {"sync-password"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("could not rewrite its shadow file"), std::string::npos) << r.output;
  ASSERT_EQ(Tool({"heal-shadow", passive_}).code, 0);
  EXPECT_EQ(Facts(passive_shadow).text, WithAdminHash(after.text, "$6$PassiveOnly$x"));
}

// The active node asks its partner to run command lines: the output comes
// back from the partner (its serial), a failing command is reported with
// its status, and one that never ends is stopped at the bound.
TEST_F(PeerSync, RemoteCommandsComeBackWithTheirOutputOrTheirFailure) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ToolResult r = Kivodyo(active_, {"remote-exec", "echo hi"});
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_EQ(r.output, "hi\n");

  r = Kivodyo(active_, {"remote-exec", "cat \"$DYO_ROOT/proc/sys/kernel/kivo_serial\""});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find(SerialOf(passive_)), std::string::npos) << r.output;

  r = Kivodyo(active_, {"remote-exec", "--json", "echo partial; exit 3"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("status 3"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("partial"), std::string::npos) << r.output;

  const auto t0 = steady_clock::now();
  r = Kivodyo(active_, {"remote-exec", "sleep 100000"});
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - t0);
  std::printf("[ figure   ] never-ending remote command answered in %lld ms (bound %lld ms)\n",
              static_cast<long long>(took.count()), static_cast<long long>(kRemoteExecBound.count()));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("did not finish"), std::string::npos) << r.output << Logs();
  EXPECT_LE(took, kRemoteExecBound);

  // The partner's handlers are free again.
  r = Kivodyo(active_, {"remote-exec", "echo again"});
  EXPECT_EQ(r.output, "again\n");
}

// What the passive node logs and notifies lands on the active node, whose
// logs reach the administrator; the passive node keeps none of it.
TEST_F(PeerSync, LogsAndNotificationsOfThePassiveNodeLandOnTheActiveNode) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  const long long since = Now();
  ASSERT_EQ(Tool({"exec", passive_, "--", DYO_NODE_CALL, "send-log"}).code, 0);
  ASSERT_EQ(Tool({"exec", passive_, "--", DYO_NODE_CALL, "send-notify"}).code, 0);
  const std::string active_root = RootOf(active_);
  ASSERT_TRUE(PollUntil(
      "the passive node's log record and notification on the active node",
      [&] {
        return FileEvents(active_root, KIVO_DYO_EVENT_LOG_PATH, since)["0x13459999"] == 1 &&
               SpoolCounts(active_root, since)["dyo_peer_test"] == 1;
      },
      steady_clock::now(), Scaled(seconds(10)) + kSlack))
      << Logs();
  EXPECT_EQ(SpoolParam(active_root, since, "dyo_peer_test", "%PEER_SN%"), SerialOf(passive_));
  const std::string passive_root = RootOf(passive_);
  EXPECT_EQ(FileEvents(passive_root, KIVO_DYO_EVENT_LOG_PATH, since).count("0x13459999"), 0u);
  EXPECT_EQ(SpoolCounts(passive_root, since).count("dyo_peer_test"), 0u);
}

}  // namespace
}  // namespace dyo::sim::chassis
