/*
 * Tests the address rotation and the list splitting against FakeEnv, whose lambdas record calls
 * and return whatever the test set on the fake. ThreeLinks builds a valid three-pair state placed
 * on entry 0. The cases cover plain wrap-around and a local list shorter than the remote one. They
 * also cover a refresh after a first success, each refresh failure leaving the old list in place,
 * and the skipping of empty entries.
 */
#include "daemon/lib/comm_try_ip.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"

namespace dyo::comm {
namespace {

// An environment whose answers the test sets.
struct FakeEnv {
  bool changed = false;
  int routing_result = 0;
  std::optional<std::string> remote_ips;
  int routing_calls = 0;
  bool reset_called = false;
  // The returned functions capture this, so the FakeEnv must outlive every TryIpEnv built from it.
  TryIpEnv Get() {
    TryIpEnv env;
    env.net_status_changed = [this] { return changed; };
    env.reset_net_status_changed = [this] {
      reset_called = true;
      // Clearing changed mirrors the store reset, so a second call in the same test sees an
      // unchanged network.
      changed = false;
      return true;
    };
    env.read_and_set_routing = [this] {
      ++routing_calls;
      return routing_result;
    };
    env.remote_dyo_ips = [this] { return remote_ips; };
    return env;
  }
};

CommTryState ThreeLinks() {
  CommTryState s;
  s.remote_list = {"169.254.1.2", "169.254.2.2", "169.254.3.2"};
  s.local_list = {"169.254.1.1", "169.254.2.1", "169.254.3.1"};
  s.list_valid = true;
  // Puts the state on entry 0, so the first GetNextTryIP moves to entry 1.
  UseCurrentEntry(s);
  return s;
}

TEST(GetNextTryIP, RotatesOverEveryPairAndWraps) {
  testing::TempRoot root;
  FakeEnv fake;
  const TryIpEnv env = fake.Get();
  CommTryState s = ThreeLinks();
  std::vector<std::string> remotes, locals;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(GetNextTryIP(s, env), 0);
    remotes.push_back(s.remote_address);
    locals.push_back(s.local_address);
  }
  // Starting at index 0, the four calls visit 1, 2, wrap to 0, then 1.
  EXPECT_EQ(remotes, (std::vector<std::string>{"169.254.2.2", "169.254.3.2", "169.254.1.2", "169.254.2.2"}));
  EXPECT_EQ(locals, (std::vector<std::string>{"169.254.2.1", "169.254.3.1", "169.254.1.1", "169.254.2.1"}));
  // No refresh ran, so retry_count counts all four calls.
  EXPECT_EQ(s.retry_count, 4);
  EXPECT_EQ(fake.routing_calls, 0);  // never connected: no refresh
}

TEST(GetNextTryIP, AShorterLocalListLeavesTheSourceToTheKernel) {
  testing::TempRoot root;
  FakeEnv fake;
  CommTryState s = ThreeLinks();
  s.local_list = {"169.254.1.1"};
  ASSERT_EQ(GetNextTryIP(s, fake.Get()), 0);
  EXPECT_EQ(s.remote_address, "169.254.2.2");
  // Index 1 lies past the one-entry local list, so no bind address is chosen.
  EXPECT_EQ(s.local_address, "");
}

TEST(GetNextTryIP, AfterAFirstSuccessAChangedNetworkRefreshesTheList) {
  testing::TempRoot root;
  FakeEnv fake;
  fake.changed = true;
  fake.remote_ips = "169.254.7.2,169.254.8.2";
  CommTryState s = ThreeLinks();
  s.connected_once = true;
  // The call raises this to 6, and the refresh then sets it back to 0.
  s.retry_count = 5;
  ASSERT_EQ(GetNextTryIP(s, fake.Get()), 0);
  EXPECT_TRUE(fake.reset_called);
  EXPECT_EQ(fake.routing_calls, 1);
  EXPECT_EQ(s.remote_list, (std::vector<std::string>{"169.254.7.2", "169.254.8.2"}));
  EXPECT_EQ(s.retry_count, 0);
  // The index was 0 before the refresh and is kept, so the rotation moves to entry 1 of the new
  // list.
  EXPECT_EQ(s.index, 1u);
  EXPECT_EQ(s.remote_address, "169.254.8.2");

  // Unchanged network: plain rotation, no new routes.
  ASSERT_EQ(GetNextTryIP(s, fake.Get()), 0);
  EXPECT_EQ(fake.routing_calls, 1);
  // Index 1 wraps to 0 in the two-entry list.
  EXPECT_EQ(s.remote_address, "169.254.7.2");
}

TEST(GetNextTryIP, AFailedRefreshKeepsTheOldListAndFails) {
  struct Case {
    const char* name;
    int routing;
    std::optional<std::string> ips;
    const char* log;
  };
  // Each case fails at a different refresh step (routing, the read, an empty text, the split), and
  // the log text shows which branch was taken.
  const Case cases[] = {
      {"routing fails", -1, "169.254.7.2", "Failed to set routing"},
      {"addresses unreadable", 0, std::nullopt, "Failed to get remote ips"},
      {"addresses empty", 0, "", "Get empty parameter on ips"},
      {"no address at all", 0, ",,", "Failed to strsep"},
  };
  for (const auto& c : cases) {
    // The root is made per case, so each case searches only its own log.
    testing::TempRoot root;
    FakeEnv fake;
    fake.changed = true;
    fake.routing_result = c.routing;
    fake.remote_ips = c.ips;
    CommTryState s = ThreeLinks();
    s.connected_once = true;
    const auto before = s.remote_list;
    EXPECT_EQ(GetNextTryIP(s, fake.Get()), -1) << c.name;
    EXPECT_EQ(s.remote_list, before) << c.name;
    EXPECT_NE(root.Log().find(c.log), std::string::npos) << c.name << "\n" << root.Log();
  }
}

TEST(SplitAddressList, KeepsOrderAndPlacesAndRefusesBadEntries) {
  testing::TempRoot root;
  std::vector<std::string> out;
  ASSERT_TRUE(SplitAddressList("169.254.1.2,169.254.2.2", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"169.254.1.2", "169.254.2.2"}));
  // A port without a cluster address keeps its place.
  ASSERT_TRUE(SplitAddressList("169.254.1.2,,169.254.2.2", &out));
  EXPECT_EQ(out, (std::vector<std::string>{"169.254.1.2", "", "169.254.2.2"}));
  EXPECT_FALSE(SplitAddressList("", &out));
  EXPECT_FALSE(SplitAddressList(",,", &out));
  // An entry of twenty characters is expected to exceed kAddressTextMax.
  EXPECT_FALSE(SplitAddressList(std::string(20, '1'), &out));
}

// A partner port without a cluster address is never tried.
TEST(GetNextTryIP, PassesOverPortsWithoutAnAddress) {
  testing::TempRoot root;
  FakeEnv fake;
  const TryIpEnv env = fake.Get();
  CommTryState s;
  // Entries 1 and 3 are empty, so from index 0 the rotation goes 2, 0, 2, 0.
  s.remote_list = {"169.254.1.2", "", "169.254.2.2", ""};
  s.local_list = {"169.254.1.1", "", "169.254.2.1", ""};
  s.list_valid = true;
  UseCurrentEntry(s);
  std::vector<std::string> remotes;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(GetNextTryIP(s, env), 0);
    remotes.push_back(s.remote_address);
  }
  EXPECT_EQ(remotes, (std::vector<std::string>{"169.254.2.2", "169.254.1.2", "169.254.2.2", "169.254.1.2"}));
}

}  // namespace
}  // namespace dyo::comm
