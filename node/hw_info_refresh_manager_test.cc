// The inventory refresh requests answered by a stand-in manager: a good
// unforced refresh lowers the disks-changed flag, a forced one leaves it, a
// refused one keeps it; the both-sides refresh asks for this node's refresh,
// then the partner's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/hw_info.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::FakeManager;
using dyo::testing::FakeReply;

constexpr char kFlag[] = "/tmp/dyo/.dyo.hwinfo.changed";
constexpr uint32_t kUpdate = DYOCmdId(DYOCmd::UpdateHWInfo);
constexpr uint32_t kUpdateRemote = DYOCmdId(DYOCmd::UpdateRemoteHWInfo);

FakeReply Answer(int result) { return {FakeReply::Mode::kAnswer, result, "", -1, {}}; }

class HwInfoRefreshByManager : public ::testing::Test {
 protected:
  void SetUp() override {
    DYO_REQUIRE_PRIVATE_IPC();
    node_.ReadyForRequests("NODE0001");
  }
  std::vector<uint32_t> Asked() const {
    std::vector<uint32_t> out;
    for (const auto& r : mgr_->Seen()) out.push_back(r.commandType);
    return out;
  }
  void Raise() { ASSERT_EQ(DYOHWSetDiskChange(), 0); }
  bool Raised() const { return root_.Exists(kFlag); }

  dyo::testing::TempRoot root_;
  dyo::testing::NodeFiles node_{root_};
  std::unique_ptr<FakeManager> mgr_;
};

TEST_F(HwInfoRefreshByManager, GoodRefreshLowersTheFlagUnlessForced) {
  mgr_ = std::make_unique<FakeManager>();
  mgr_->On(kUpdate, Answer(1));
  Raise();
  EXPECT_EQ(DYOHWRefreshHWInfo(0), 0);
  EXPECT_FALSE(Raised());
  EXPECT_EQ(Asked(), std::vector<uint32_t>{kUpdate});
  EXPECT_EQ(mgr_->Seen().back().waitResponse, 1);

  // Lowered: the next unforced refresh asks nothing.
  EXPECT_EQ(DYOHWRefreshHWInfo(0), 0);
  EXPECT_EQ(mgr_->SeenCount(), 1u);

  // A forced refresh asks without the flag and leaves a raised one alone.
  EXPECT_EQ(DYOHWRefreshHWInfo(1), 0);
  Raise();
  EXPECT_EQ(DYOHWRefreshHWInfo(1), 0);
  EXPECT_TRUE(Raised());
  EXPECT_EQ(Asked(), (std::vector<uint32_t>{kUpdate, kUpdate, kUpdate}));
}

TEST_F(HwInfoRefreshByManager, RefusedRefreshKeepsTheFlag) {
  mgr_ = std::make_unique<FakeManager>();
  mgr_->On(kUpdate, Answer(0));
  Raise();
  EXPECT_EQ(DYOHWRefreshHWInfo(0), -1);
  EXPECT_TRUE(Raised());
  EXPECT_EQ(mgr_->SeenCount(), 1u);
}

TEST_F(HwInfoRefreshByManager, BothSidesAsksLocalThenPartner) {
  mgr_ = std::make_unique<FakeManager>();
  mgr_->On(kUpdate, Answer(1));
  mgr_->On(kUpdateRemote, Answer(1));
  EXPECT_EQ(DYOHWRefreshHWInfoBothSide(), 0);
  EXPECT_EQ(Asked(), (std::vector<uint32_t>{kUpdate, kUpdateRemote}));

  mgr_->On(kUpdateRemote, Answer(0));
  EXPECT_EQ(DYOHWRefreshHWInfoBothSide(), -1);
  EXPECT_NE(root_.Log().find("Update remote hwinfo failed"), std::string::npos);
}

}  // namespace
