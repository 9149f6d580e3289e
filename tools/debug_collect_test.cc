// `kivodyo debug-collect --partner FILE`: what is refused before anything is
// sent, where the manager is told to put the archive, and where it ends up.
#include "tools/debug_collect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/testing/temp_root.h"

namespace dyo::tools {
namespace {

namespace fs = std::filesystem;
using dyo::testing::TempRoot;

// Plays the manager: records the destination and, when it accepts, puts
// `archive` (if any) there as the return pass would.
struct FakeManager {
  int rc = DYO_MGR_REQ_OK;
  std::string reason;
  std::string archive = "partner archive";
  bool deliver = true;
  int sent = 0;
  std::string destination;
  uint32_t command = 0;

  RequestSender Sender(const TempRoot& root) {
    return [this, &root](DYO_MGR_REQ* req) {
      ++sent;
      command = req->commandType;
      destination.assign(static_cast<const char*>(req->dataIn),
                         strnlen(static_cast<const char*>(req->dataIn), req->dataInSize));
      if (rc == DYO_MGR_REQ_OK && deliver) root.WriteFile(destination + "/passive_debug.dat", archive);
      if (!reason.empty()) {
        req->dataOut = std::malloc(reason.size() + 1);
        std::memcpy(req->dataOut, reason.c_str(), reason.size() + 1);
        req->dataOutSize = static_cast<uint32_t>(reason.size() + 1);
      }
      return rc;
    };
  }
};

class DebugCollectVerb : public ::testing::Test {
 protected:
  void SetUp() override { root_.MakeDir("/var/debug"); }
  // Nothing but `keep` is left in /var/debug (the private directory is gone).
  void ExpectOnly(const char* keep) {
    for (const auto& e : fs::directory_iterator(root_.Path("/var/debug")))
      EXPECT_EQ(e.path().filename().string(), keep) << "left behind";
  }
  TempRoot root_;
  FakeManager manager_;
};

TEST_F(DebugCollectVerb, ArchiveLandsAtFile) {
  const CommandOutcome outcome = CollectPartnerDebug("/var/debug/b.tgz", false, manager_.Sender(root_));
  EXPECT_TRUE(outcome.accepted) << outcome.reason;
  EXPECT_EQ(manager_.command, 41u);
  // The manager is given a private directory beside FILE, as a machine path.
  EXPECT_EQ(fs::path(manager_.destination).parent_path(), "/var/debug");
  EXPECT_EQ(root_.ReadFile("/var/debug/b.tgz"), "partner archive");
  ExpectOnly("b.tgz");
  EXPECT_EQ(FormatDebugCollect(outcome, "/var/debug/b.tgz", false),
            "debug-collect accepted: the partner's debug archive is at /var/debug/b.tgz\n");
}

// An existing FILE is replaced only with --force; a directory never.
TEST_F(DebugCollectVerb, ExistingFile) {
  root_.WriteFile("/var/debug/b.tgz", "older");
  CommandOutcome outcome = CollectPartnerDebug("/var/debug/b.tgz", false, manager_.Sender(root_));
  EXPECT_FALSE(outcome.accepted);
  EXPECT_NE(outcome.reason.find("--force"), std::string::npos);
  EXPECT_EQ(manager_.sent, 0);
  EXPECT_EQ(root_.ReadFile("/var/debug/b.tgz"), "older");

  outcome = CollectPartnerDebug("/var/debug/b.tgz", true, manager_.Sender(root_));
  EXPECT_TRUE(outcome.accepted) << outcome.reason;
  EXPECT_EQ(root_.ReadFile("/var/debug/b.tgz"), "partner archive");

  root_.MakeDir("/var/debug/dir");
  EXPECT_FALSE(CollectPartnerDebug("/var/debug/dir", true, manager_.Sender(root_)).accepted);
  EXPECT_EQ(manager_.sent, 1);
}

// Refusals of the manager, an answer without archive and a missing directory
// leave nothing behind and name the reason.
TEST_F(DebugCollectVerb, Refusals) {
  const struct {
    const char* what;
    const char* file;
    int rc;
    std::string reason;
    bool deliver;
    const char* expected;
  } cases[] = {
      {"manager refuses", "/var/debug/b.tgz", DYO_MGR_REQ_FAILED,
       "another debug collection of this node is in progress", true, "another debug collection"},
      {"no answer", "/var/debug/b.tgz", DYO_MGR_REQ_TIMED_OUT, "", true, "did not answer in time"},
      {"no archive came back", "/var/debug/b.tgz", DYO_MGR_REQ_OK, "", false, "no archive came back"},
      {"no such directory", "/var/none/b.tgz", DYO_MGR_REQ_OK, "", true, "does not exist"},
  };
  for (const auto& c : cases) {
    manager_.rc = c.rc;
    manager_.reason = c.reason;
    manager_.deliver = c.deliver;
    const CommandOutcome outcome = CollectPartnerDebug(c.file, false, manager_.Sender(root_));
    EXPECT_FALSE(outcome.accepted) << c.what;
    EXPECT_NE(outcome.reason.find(c.expected), std::string::npos) << c.what << ": " << outcome.reason;
    ExpectOnly("");
    EXPECT_NE(FormatDebugCollect(outcome, c.file, true).find("\"accepted\":false"), std::string::npos);
  }
}

}  // namespace
}  // namespace dyo::tools
