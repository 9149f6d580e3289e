// The halt-option check: the request it sends and what it makes of the answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/halt_check.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::FakeManager;
using dyo::testing::FakeReply;

// Must match the command number the halt check sends, because the fake manager picks its reply by
// that number.
constexpr uint32_t kHaltCheck = 60;

// The raw bytes of a record, in the form the fake manager sends back as its reply.
std::string Bytes(const DYO_HALT_CHECK& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

class HaltOptTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temp root whose node files are ready for requests under the serial
  // NODEHALT01.
  void SetUp() override { node_.ReadyForRequests("NODEHALT01"); }
  dyo::testing::TempRoot root_;
  dyo::testing::NodeFiles node_{root_};
};

TEST_F(HaltOptTest, SendsTheFlagsAndCopiesTheAnswer) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  DYO_HALT_CHECK answer{};
  answer.flags = 3;
  answer.originHas = 1;
  std::strcpy(answer.originText, "raid_rebuild");
  // partnerText has no NUL, so the check must terminate it itself. That is why its strlen comes
  // out at size minus 1.
  std::memset(answer.partnerText, 'p', sizeof answer.partnerText);  // no NUL from the partner
  mgr.On(kHaltCheck, {FakeReply::Mode::kAnswer, 1, Bytes(answer), -1, {}});

  DYO_HALT_CHECK record{};
  ASSERT_EQ(KIVODYOCheckHaltOpt(DYO_HALT_ORIGIN | DYO_HALT_PARTNER, &record, 1), 0);
  EXPECT_EQ(record.originHas, 1);
  EXPECT_STREQ(record.originText, "raid_rebuild");
  EXPECT_EQ(std::strlen(record.partnerText), sizeof record.partnerText - 1);

  ASSERT_EQ(mgr.SeenCount(), 1u);
  const auto seen = mgr.Seen()[0];
  EXPECT_EQ(seen.commandType, kHaltCheck);
  EXPECT_EQ(seen.waitResponse, 1);
  ASSERT_EQ(seen.data.size(), sizeof(DYO_HALT_CHECK));
  DYO_HALT_CHECK sent;
  std::memcpy(&sent, seen.data.data(), sizeof sent);
  EXPECT_EQ(sent.flags, 3);
  // The request carries only the caller's flags: every other field is zero.
  EXPECT_EQ(sent.originHas, 0);
}

TEST_F(HaltOptTest, FailuresLeaveTheRecordAlone) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  DYO_HALT_CHECK record{};
  record.originHas = 9;
  // Each bad argument gives -1 before anything is sent: no flag from the halt set, a wait other
  // than 1, or a null record.
  EXPECT_EQ(KIVODYOCheckHaltOpt(0, &record, 1), -1);
  EXPECT_EQ(KIVODYOCheckHaltOpt(DYO_HALT_ORIGIN, &record, 0), -1);
  EXPECT_EQ(KIVODYOCheckHaltOpt(DYO_HALT_ORIGIN, nullptr, 1), -1);
  EXPECT_EQ(mgr.SeenCount(), 0u);

  // The first reply set here makes the send fail with -2. The 5-byte "short" reply fails the size
  // check with -3. In both cases originHas stays 9.
  mgr.On(kHaltCheck, {FakeReply::Mode::kAnswer, 0, "", -1, {}});
  EXPECT_EQ(KIVODYOCheckHaltOpt(DYO_HALT_ORIGIN, &record, 1), -2);
  mgr.On(kHaltCheck, {FakeReply::Mode::kAnswer, 1, "short", -1, {}});
  EXPECT_EQ(KIVODYOCheckHaltOpt(DYO_HALT_ORIGIN, &record, 1), -3);
  EXPECT_EQ(record.originHas, 9);
}

}  // namespace
