// Applying a recovery on the node under recovery (the array identities and
// the boot flash image the partner hands over) and the partner's command 31
// as the node under recovery and the good node see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "daemon/lib/runtime_status.h"
#include "node/command_table.h"
#include "node/md_uuid.h"
#include "node/mgr_handlers.h"
#include "node/recover_archive.h"
#include "node/recover_check.h"
#include "node/recover_internal.h"
#include "node/recover_pending.h"
#include "node/role_rig_testing.h"

namespace dyo::role::testing {
namespace {

// The check takes upper- and lower-case hexadecimal digits alike, so this mixed-case value is well
// formed: 4 groups of 8 digits plus 3 colons gives the required length of 35.
constexpr char kGood0[] = "0123abcd:4567ef01:89abCDEF:00000000";
constexpr char kGood1[] = "ffffffff:eeeeeeee:dddddddd:cccccccc";

// How each refused case fails: "" and "aaaa:1111" are too short, three groups give 26 characters,
// and a trailing colon gives 36. Dashes fail at the colon positions 8, 17 and 26. The 'g', the
// quote and the newline keep the length at 35 but fail isxdigit at their position.
TEST(MdUuidFormat, OnlyTheArrayToolsFormIsWellFormed) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {kGood0, true},
      {kGood1, true},
      {"", false},
      {"aaaa:1111", false},
      {"0123abcd:4567ef01:89abcdef", false},
      {"0123abcd:4567ef01:89abcdef:00000000:", false},
      {"0123abcd-4567ef01-89abcdef-00000000", false},
      {"0123abcg:4567ef01:89abcdef:00000000", false},
      {"0123abcd:4567ef01:89abcdef:0000000\"", false},
      {"0123abcd:4567ef01:89abcdef:0000000\n", false},
  };
  // Streaming the text names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(dyo::recover::WellFormedMdUuid(c.text), c.ok) << c.text;
}

class ApplyRecovery : public RoleRigTest {
 protected:
  // Reads both identities back through the same getter the good node uses. "<unreadable>" makes a
  // failed read show up in comparisons. Any key other than "md0" yields md1.
  std::string BootUuid(const char* key) {
    char md0[64] = {}, md1[64] = {};
    if (KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1) != 0) return "<unreadable>";
    return std::strcmp(key, "md0") == 0 ? md0 : md1;
  }
  static DYO_AUTO_RECOVER_ARG Arg(int needOverride, const char* md0, const char* md1) {
    DYO_AUTO_RECOVER_ARG arg{};
    arg.needOverride = needOverride;
    // Raw copies: a field may be sent without its terminating NUL.
    std::memcpy(arg.md0Uuid, md0, std::min(std::strlen(md0), sizeof arg.md0Uuid));
    // The min keeps a longer source inside the field, and a source at least as long as the field
    // leaves no NUL in it.
    std::memcpy(arg.md1Uuid, md1, std::min(std::strlen(md1), sizeof arg.md1Uuid));
    return arg;
  }
};

TEST_F(ApplyRecovery, WellFormedIdentitiesAreWrittenToTheBootFlash) {
  // needOverride 0 skips the boot flash rewrite, so only the two identities are written and no
  // partner address is needed.
  ASSERT_EQ(DYOHandleAutoRecover(Arg(0, kGood0, kGood1)), 0) << root_.Log();
  EXPECT_EQ(BootUuid("md0"), kGood0);
  EXPECT_EQ(BootUuid("md1"), kGood1);
}

// Nothing the partner sent is written, and no image is fetched, when the
// identities are not what the system writes, or when the image cannot be had.
TEST_F(ApplyRecovery, RefusalsLeaveTheBootFlashAsItWas) {
  // Read once, before any case, so that every refusal can be compared with the same starting
  // identities.
  const std::string md0 = BootUuid("md0"), md1 = BootUuid("md1");
  ASSERT_NE(md0, "<unreadable>");
  // With DYO_MD_UUID_SIZE letters, the field has no NUL. The handler's own bounded copy still
  // yields a string, but it holds letters only and no colons, so it fails the format check.
  std::string unterminated(DYO_MD_UUID_SIZE, 'a');
  struct Case {
    const char* name;
    DYO_AUTO_RECOVER_ARG arg;
    const char* log;
  };
  // "short md0" asks for an override, which shows the format check runs before any fetch. The last
  // case has good identities and reaches OverrideBootFlash, which stops at the partner address in
  // this rig.
  const Case cases[] = {
      {"short md0", Arg(1, "aaaa:1111", kGood1), "Refusing malformed md uuids from the partner"},
      {"quote in md1", Arg(0, kGood0, "\"; md0=\"x"), "Refusing malformed md uuids from the partner"},
      {"unterminated md0", Arg(0, unterminated.c_str(), kGood1),
       "Refusing malformed md uuids from the partner"},
      {"no partner address", Arg(1, kGood0, kGood1), "Failed to get ip that communicate with remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler removes the archive before returning ApplyRecovery's -1, so every case starts
    // without one.
    EXPECT_EQ(DYOHandleAutoRecover(c.arg), -1);
    EXPECT_TRUE(LogHas(c.log)) << root_.Log();
    EXPECT_EQ(BootUuid("md0"), md0);
    EXPECT_EQ(BootUuid("md1"), md1);
  }
  // No case got as far as receiving the file. The malformed ones stop at the format check, and the
  // last one stops at the partner address.
  EXPECT_EQ(root_.Log().find("Failed to receive recover file"), std::string::npos);
}

TEST_F(ApplyRecovery, OneRecoveryAtATime) {
  // Holding the lock here makes the TakeRecoverLock inside OverrideBootFlash report busy.
  const auto held = dyo::recover::TakeRecoverLock();
  ASSERT_TRUE(held);
  EXPECT_EQ(DYOHandleAutoRecover(Arg(1, kGood0, kGood1)), -1);
  EXPECT_TRUE(LogHas("Another recovery of the boot device is running on this node"));
  EXPECT_EQ(root_.Log().find("Failed to receive recover file"), std::string::npos);
  // The identities are written only after a successful override, so the busy lock also keeps md0
  // as it was.
  EXPECT_NE(BootUuid("md0"), kGood0);
}

// Command 31 as it arrives on the node to recover.
std::unique_ptr<DYO_MSG> RecoverRequest(const DYO_AUTO_RECOVER_ARG& arg,
                                        uint32_t size = sizeof(DYO_AUTO_RECOVER_ARG)) {
  // The size defaults to the argument's real size. Callers pass a smaller one to reach the
  // handler's size check.
  auto m = std::make_unique<DYO_MSG>();
  m->isRequest = 1;
  m->waitResponse = 1;
  std::strcpy(m->sn, "NODEB0001");  // sent by the partner
  m->commandType = DYOCmdId(DYOCmd::RecoverRemote);
  std::memcpy(m->data, &arg, sizeof arg);
  m->dataSize = size;
  return m;
}

// Each refusal must leave the boot flash identity untouched. The active role is refused first, and
// then a passive node is refused for a payload of 100 bytes.
TEST_F(ApplyRecovery, RecoverRemoteIsRefusedByAnActiveNodeBeforeAnythingIsWritten) {
  const std::string md0 = BootUuid("md0");
  files_.SetLocalRole(DYO_ROLE_ACTIVE);
  auto m = RecoverRequest(Arg(0, kGood0, kGood1));
  EXPECT_EQ(DYOHandleRecoverRemote(m.get()), -1);
  EXPECT_TRUE(LogHas("refusing to be recovered by the partner"));
  EXPECT_EQ(BootUuid("md0"), md0);

  files_.SetLocalRole(DYO_ROLE_PASSIVE);
  m = RecoverRequest(Arg(0, kGood0, kGood1), 100);
  EXPECT_EQ(DYOHandleRecoverRemote(m.get()), -1);
  EXPECT_TRUE(LogHas("Error input size, expected: 132, actual: 100"));
  EXPECT_EQ(BootUuid("md0"), md0);
}

// The good node's pass refuses a partner it cannot vouch for before any
// status changes or anything is served.
TEST_F(ApplyRecovery, RecoverRemoteOriginRefusesAnUnfitPartner) {
  // The origin pass runs on the good node, so the local role is active for every case.
  files_.SetLocalRole(DYO_ROLE_ACTIVE);
  struct Case {
    const char* name;
    const char* hwInfo;
    const char* partnerSn;
    const char* log;
  };
  const Case cases[] = {
      {"enclosure list differs", "[REMOTE_HOST]\n\tEncListStatus=4\n", "NODEB0001",
       "Validation fail, remote enc list is not matched"},
      {"no partner configured", "[REMOTE_HOST]\n\tEncListStatus=1\n", "",
       "No partner serial is configured, refusing to recover the partner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EncListStatus=4 triggers the enclosure mismatch. With 1, the check passes, so the second
    // case reaches the partner serial check instead.
    root_.WriteFile("/tmp/dyo/hw_info", c.hwInfo);
    files_.SetConf("sn1", c.partnerSn);
    auto m = std::make_unique<DYO_MSG>();
    m->isRequest = 1;
    // The local serial as sender is what separates this pass from the partner's request built by
    // RecoverRequest.
    std::strcpy(m->sn, kLocalSn);
    m->commandType = DYOCmdId(DYOCmd::RecoverRemote);
    EXPECT_EQ(DYOHandleRecoverRemote(m.get()), -1);
    EXPECT_TRUE(LogHas(c.log));
    // A refusal sends nothing on, leaves no recover operation in the runtime status, and records
    // no pending recovery for the partner's serial.
    EXPECT_EQ(m->sendToRemote, 0);
    EXPECT_EQ(DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK, DYO_OP_NONE);
    EXPECT_FALSE(dyo::recover::TakePendingRecovery("NODEB0001"));
  }
}

}  // namespace
}  // namespace dyo::role::testing
