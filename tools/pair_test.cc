// `kivodyo install` and `kivodyo pair --accept`: refused before any key is
// offered where the node may not offer one; on an accepted board the pair's
// configuration records it in the slot of the board it replaces.
#include "tools/pair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/conf_file.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "messaging/link_key_testing.h"
#include "platform/testing/temp_root.h"

namespace dyo::tools {
namespace {

// FakeNode stands in for the node's role, its serial and the key offer. Every offer request is
// recorded, so a test can show that a refusal came before any offer was made, and each offer
// returns `result`.
struct FakeNode {
  int role = DYO_ROLE_ACTIVE;
  std::string serial = "SNA";
  // The default reply is a successful offer. The tests expect board "SNNEW" and MAC
  // cc:cc:cc:cc:cc:cc to land in the configuration, and "ab12-cd34" to come back as the code in
  // the JSON.
  pairing::OfferDone result{true, "", {"SNNEW", "CNEW", "cc:cc:cc:cc:cc:cc"}, "ab12-cd34"};
  std::vector<pairing::OfferRequest> offers;

  PairDeps Deps() {
    PairDeps deps;
    deps.local_role = [this] { return role; };
    deps.own_serial = [this] { return serial; };
    // The keys and configuration handed to the offer are ignored here; only the request is kept
    // for the assertions.
    deps.offer = [this](const link::LinkKeys&, const DYO_PAIR_CONF&, const pairing::OfferRequest& r) {
      offers.push_back(r);
      return result;
    };
    return deps;
  }
};

class PairVerb : public ::testing::Test {
 protected:
  // Each test starts on a configured node: "SNA" in slot 0, the board "SNOLD" in slot 1 with no
  // MAC of its own, and a node key from GiveNodeKey. That configuration is what makes Install
  // refuse, and the key is what AcceptBoard offers.
  void SetUp() override {
    std::filesystem::create_directories(root_.Path("/tmp/dyo"));
    root_.WriteFile(conf::kHaConfPath,
                    "sn_ha=\"SNA\"\nsn0=\"SNA\"\nsn1=\"SNOLD\"\nmac_all0=\"aa:aa:aa:aa:aa:aa\"\n");
    link::GiveNodeKey(root_);
  }
  void WriteKey(const std::string& text) {
    root_.WriteFile(link::kLinkKeyFile, text);
    chmod(root_.Path(link::kLinkKeyFile).c_str(), 0600);
  }
  // A missing key or a failed read gives "", so the assertions can compare strings directly.
  std::string Value(const char* key) {
    char buf[256] = {};
    const std::string path = root_.Path(conf::kHaConfPath);
    return KLIBCFileGetKeyValue(path.c_str(), key, buf, sizeof buf, 0) > 0 ? buf : "";
  }
  dyo::testing::TempRoot root_;
  FakeNode node_;
};

TEST_F(PairVerb, AcceptIsRefusedBeforeAnyOfferWhereTheNodeMayNotOffer) {
  struct Case {
    const char* what;
    int role;
    const char* serial;
    const char* reason;
  } cases[] = {
      {"passive node", DYO_ROLE_PASSIVE, "SNNEW", "not active"},
      {"own serial", DYO_ROLE_ACTIVE, "SNA", "own serial"},
      {"empty serial", DYO_ROLE_ACTIVE, "", "1 to 35"},
      {"long serial", DYO_ROLE_ACTIVE, "S12345678901234567890123456789012345", "1 to 35"},
  };
  // node_ is shared by all cases, so the check at the end covers every refusal. The long serial is
  // 36 characters, one past the limit of 35.
  for (const auto& c : cases) {
    node_.role = c.role;
    const PairOutcome out = AcceptBoard(node_.Deps(), c.serial, "", std::chrono::seconds(1));
    EXPECT_FALSE(out.outcome.accepted) << c.what;
    EXPECT_NE(out.outcome.reason.find(c.reason), std::string::npos) << c.what << ": " << out.outcome.reason;
  }
  // A node whose key is the built-in one has nothing to hand over.
  node_.role = DYO_ROLE_ACTIVE;
  WriteKey(link::LinkKeyText(link::DefaultLinkKeys()));
  EXPECT_FALSE(AcceptBoard(node_.Deps(), "SNNEW", "", std::chrono::seconds(1)).outcome.accepted);
  // No case, including the one with the built-in key, reached the offer.
  EXPECT_TRUE(node_.offers.empty());
}

TEST_F(PairVerb, AnAcceptedBoardTakesTheReplacedBoardsSlot) {
  const PairOutcome out = AcceptBoard(node_.Deps(), "SNNEW", "ab12-cd34", std::chrono::seconds(30));
  ASSERT_TRUE(out.outcome.accepted) << out.outcome.reason;
  ASSERT_EQ(node_.offers.size(), 1u);
  EXPECT_EQ(node_.offers[0].accept, "SNNEW");
  EXPECT_EQ(node_.offers[0].code, "ab12-cd34");
  EXPECT_EQ(node_.offers[0].own_serial, "SNA");
  // Slot 0 keeps this node. Slot 1, which held "SNOLD", now holds the accepted board, and mac_all1
  // is written for it.
  EXPECT_EQ(Value("sn0"), "SNA");
  EXPECT_EQ(Value("sn1"), "SNNEW");
  EXPECT_EQ(Value("mac_all1"), "cc:cc:cc:cc:cc:cc");
  const std::string json = FormatPair("pair", out, true);
  EXPECT_NE(json.find("\"board\":\"SNNEW\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"code\":\"ab12-cd34\""), std::string::npos) << json;

  // A failed offer changes nothing.
  node_.result = {false, "no board asked", {}, ""};
  // The offer's own reason reaches the operator unchanged. sn1 still holds "SNNEW" from the
  // accepted board above.
  const PairOutcome failed = AcceptBoard(node_.Deps(), "SNOTHER", "", std::chrono::seconds(30));
  EXPECT_FALSE(failed.outcome.accepted);
  EXPECT_EQ(failed.outcome.reason, "no board asked");
  EXPECT_EQ(Value("sn1"), "SNNEW");
}

TEST_F(PairVerb, InstallIsRefusedOnAnInstalledNode) {
  // The configuration written in SetUp is enough to refuse.
  EXPECT_FALSE(Install(node_.Deps(), std::chrono::seconds(1)).outcome.accepted);  // configuration
  unlink(root_.Path(conf::kHaConfPath).c_str());
  // With the configuration gone, the key given in SetUp still refuses Install, and no offer is
  // made.
  const PairOutcome keyed = Install(node_.Deps(), std::chrono::seconds(1));  // a key of its own
  EXPECT_FALSE(keyed.outcome.accepted);
  EXPECT_NE(keyed.outcome.reason.find("already has a pair key"), std::string::npos) << keyed.outcome.reason;
  EXPECT_TRUE(node_.offers.empty());
}

}  // namespace
}  // namespace dyo::tools
