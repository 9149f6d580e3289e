/*
 * Checks DYOIsMsgFromLocal against a serial written into the temporary root's kernel serial entry.
 * The cases are an exact, case-sensitive match, a serial that fills the whole field, a missing or
 * empty serial, and null input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "messaging/msg_queue.h"
#include "platform/testing/temp_root.h"

namespace {

class MsgFromLocalTest : public ::testing::Test {
 protected:
  // Passes the address sizeof msgIdn bytes into the record, the text start that DYOIsMsgFromLocal
  // takes.
  static int IsLocal(const DYO_MSG& msg) {
    return DYOIsMsgFromLocal(reinterpret_cast<const char*>(&msg) + sizeof msg.msgIdn);
  }
  dyo::testing::TempRoot root_;
};

TEST_F(MsgFromLocalTest, ComparesSerialExactly) {
  root_.WriteFile("/proc/sys/kernel/kivo_serial", "SN12ab34\n");
  struct Case {
    const char* sn;
    int local;
  };
  // Only the exact text matches: a different letter case, one character short or one too many, and
  // an empty sn all give 0.
  const Case cases[] = {
      {"SN12ab34", 1}, {"SN12AB34", 0}, {"sn12ab34", 0}, {"SN12ab3", 0}, {"SN12ab345", 0}, {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sn);
    auto msg = std::make_unique<DYO_MSG>();
    std::memset(msg->sn, 0, sizeof msg->sn);
    std::strcpy(msg->sn, c.sn);
    EXPECT_EQ(IsLocal(*msg), c.local);
  }
}

TEST_F(MsgFromLocalTest, UnterminatedSnIsNotLocal) {
  // A serial of DYO_MSG_SN_SIZE - 1 characters fills the field, leaving the NUL in its last byte;
  // overwriting that byte leaves no terminator within the field, so the record is not local.
  const std::string serial(DYO_MSG_SN_SIZE - 1, 'S');
  root_.WriteFile("/proc/sys/kernel/kivo_serial", serial + "\n");
  auto msg = std::make_unique<DYO_MSG>();
  std::memcpy(msg->sn, serial.c_str(), serial.size() + 1);
  EXPECT_EQ(IsLocal(*msg), 1);
  msg->sn[DYO_MSG_SN_SIZE - 1] = 'S';
  EXPECT_EQ(IsLocal(*msg), 0);
}

// With no serial entry, or an empty one, nothing is local, not even a record whose sn is also
// empty.
TEST_F(MsgFromLocalTest, NoLocalSerialMeansNothingIsLocal) {
  auto msg = std::make_unique<DYO_MSG>();
  msg->sn[0] = '\0';
  EXPECT_EQ(IsLocal(*msg), 0);  // no serial entry at all
  root_.WriteFile("/proc/sys/kernel/kivo_serial", "\n");
  EXPECT_EQ(IsLocal(*msg), 0);  // empty serial, even against an empty sn
  EXPECT_EQ(IsLocal(*std::make_unique<DYO_MSG>()), 0);
  EXPECT_NE(root_.Log().find("Failed to get sn"), std::string::npos);
}

TEST_F(MsgFromLocalTest, NullTextIsNotLocal) {
  root_.WriteFile("/proc/sys/kernel/kivo_serial", "SN\n");
  EXPECT_EQ(DYOIsMsgFromLocal(nullptr), 0);
  EXPECT_NE(root_.Log().find("Error parameter"), std::string::npos);
}

}  // namespace
