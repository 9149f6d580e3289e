// The identity records of the key hand-over: every field a partner sends is
// bounded and checked before it reaches ha.conf, the joining board takes the
// slot the staying board does not hold, and the pair's keys reach ha.conf in
// one rewrite that keeps the file's other keys.
#include "node/pair_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/conf_file.h"
#include "core/kv_file.h"
#include "platform/testing/temp_root.h"

namespace dyo::pairing {
namespace {

// strncpy with size-1 into a zero-filled record keeps the last byte NUL; longer input is cut to
// fit.
DYO_PAIR_JOINER Joiner(const char* sn, const char* custom, const char* macs) {
  DYO_PAIR_JOINER j{};
  std::strncpy(j.sn, sn, sizeof j.sn - 1);
  std::strncpy(j.snCustom, custom, sizeof j.snCustom - 1);
  std::strncpy(j.macAll, macs, sizeof j.macAll - 1);
  return j;
}

TEST(PairJoiner, FieldsAreBoundedAndChecked) {
  struct Case {
    const char* what;
    DYO_PAIR_JOINER joiner;
    bool ok;
  } cases[] = {
      {"well formed", Joiner("SNB", "CB", "00:11:22:33:44:55,00:11:22:33:44:66"), true},
      {"no custom serial", Joiner("SNB", "", "00:11:22:33:44:55"), true},
      {"no serial", Joiner("", "CB", "00:11:22:33:44:55"), false},
      {"a quote", Joiner("SN\"B", "CB", "00:11:22:33:44:55"), false},
      {"a line end", Joiner("SNB", "C\nB", "00:11:22:33:44:55"), false},
  };
  // Each case checks only whether a record comes back; the case name is printed on mismatch.
  for (const auto& c : cases) EXPECT_EQ(ReadJoiner(c.joiner).has_value(), c.ok) << c.what;
  DYO_PAIR_JOINER unterminated = Joiner("SNB", "CB", "m");
  // Fills the serial with 'X' and no NUL, so ReadJoiner must refuse the field rather than read
  // past it.
  std::memset(unterminated.sn, 'X', sizeof unterminated.sn);
  EXPECT_FALSE(ReadJoiner(unterminated));
  const auto fields = ReadJoiner(Joiner("SNB", "CB", "00:11:22:33:44:55"));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->sn, "SNB");
  EXPECT_EQ(fields->sn_custom, "CB");
  EXPECT_EQ(fields->mac_all, "00:11:22:33:44:55");
}

// sn0 also serves as the pair's serial and macAllHa repeats macAll0; strcpy has no bound, so
// callers pass short literals.
DYO_PAIR_CONF Conf(const char* sn0, const char* sn1) {
  DYO_PAIR_CONF conf{};
  std::strcpy(conf.snHa, sn0);
  std::strcpy(conf.sn0, sn0);
  std::strcpy(conf.sn1, sn1);
  std::strcpy(conf.macAll0, "aa:aa:aa:aa:aa:aa");
  std::strcpy(conf.macAll1, "bb:bb:bb:bb:bb:bb");
  std::strcpy(conf.macAllHa, "aa:aa:aa:aa:aa:aa");
  std::strcpy(conf.monitorIf, "no,no,no,no,no,no,no,no,no");
  return conf;
}

TEST(PairConf, TheJoiningBoardTakesTheSlotTheStayingBoardDoesNotHold) {
  const JoinerFields board{"SNNEW", "CNEW", "cc:cc:cc:cc:cc:cc"};
  DYO_PAIR_CONF left = Conf("SNA", "SNOLD");
  // "SNA" is in sn0, so the new board lands in slot 1 and slot 0 keeps its MAC list.
  ASSERT_TRUE(TakeOtherSlot(&left, "SNA", board));
  EXPECT_STREQ(left.sn0, "SNA");
  EXPECT_STREQ(left.sn1, "SNNEW");
  EXPECT_STREQ(left.sn1Custom, "CNEW");
  EXPECT_STREQ(left.macAll1, "cc:cc:cc:cc:cc:cc");
  EXPECT_STREQ(left.macAll0, "aa:aa:aa:aa:aa:aa");

  DYO_PAIR_CONF right = Conf("SNOLD", "SNB");
  // "SNB" is in sn1, so the new board fills slot 0 this time.
  ASSERT_TRUE(TakeOtherSlot(&right, "SNB", board));
  EXPECT_STREQ(right.sn0, "SNNEW");
  EXPECT_STREQ(right.macAll0, "cc:cc:cc:cc:cc:cc");
  EXPECT_STREQ(right.sn1, "SNB");

  // A configuration that does not name the staying board is not its pair's.
  DYO_PAIR_CONF other = Conf("SNX", "SNY");
  EXPECT_FALSE(TakeOtherSlot(&other, "SNA", board));
  // An empty staying serial is refused; the next line shows the record untouched by either
  // refusal.
  EXPECT_FALSE(TakeOtherSlot(&other, "", board));
  EXPECT_STREQ(other.sn1, "SNY");
  // A field that does not fit is refused, not cut.
  DYO_PAIR_CONF fits = Conf("SNA", "SNOLD");
  // 40 characters exceed the 35 a serial field holds, so SetPairConfKey fails and TakeOtherSlot
  // returns false.
  EXPECT_FALSE(TakeOtherSlot(&fits, "SNA", {std::string(40, 'S'), "", ""}));
}

class PairConfFile : public ::testing::Test {
 protected:
  dyo::testing::TempRoot root_;
  std::string path_ = root_.Path(conf::kHaConfPath);
  // Creates /tmp/dyo under the temporary root before each test.
  void SetUp() override { std::filesystem::create_directories(root_.Path("/tmp/dyo")); }
  std::string Read() {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Value(const char* key) {
    char buf[256] = {};
    // An absent key reads as an empty string.
    return KLIBCFileGetKeyValue(path_.c_str(), key, buf, sizeof buf, 0) > 0 ? buf : "";
  }
};

TEST_F(PairConfFile, TheKeysReachTheFileInOneRewriteKeepingItsOtherKeys) {
  // if_all is not in the record and must survive; the stale sn1 must be replaced.
  root_.WriteFile(conf::kHaConfPath, "if_all=\"eth0\"\nsn1=\"SNOLD\"\n");
  DYO_PAIR_CONF conf = Conf("SNA", "SNB");
  ASSERT_TRUE(WritePairConf(path_, conf)) << root_.Log();
  EXPECT_EQ(Value("if_all"), "eth0");
  EXPECT_EQ(Value("sn1"), "SNB");
  EXPECT_EQ(Value("mac_all1"), "bb:bb:bb:bb:bb:bb");
  EXPECT_EQ(Value("monitor_if"), "no,no,no,no,no,no,no,no,no");
  DYO_PAIR_CONF back;
  ASSERT_TRUE(ReadPairConf(path_, &back));
  // Compares every byte, reserved included: both records start zero-filled, so equality means each
  // field round-tripped exactly.
  EXPECT_EQ(std::memcmp(&back, &conf, sizeof conf), 0);
}

TEST_F(PairConfFile, AMalformedRecordLeavesTheFileAsItWas) {
  root_.WriteFile(conf::kHaConfPath, "sn0=\"SNA\"\n");
  const std::string before = Read();
  DYO_PAIR_CONF quoted = Conf("SNA", "SNB");
  // The quote and line end would add a second sn_ha line if the value were written unchecked.
  std::strcpy(quoted.monitorIf, "no\"\nsn_ha=\"EVIL");
  DYO_PAIR_CONF unterminated = Conf("SNA", "SNB");
  // Fills macAll1 with no NUL, so its text check fails.
  std::memset(unterminated.macAll1, 'b', sizeof unterminated.macAll1);
  // An empty sn1 passes the text check but names no pair.
  DYO_PAIR_CONF no_partner = Conf("SNA", "");
  for (const auto* bad : {&quoted, &unterminated, &no_partner}) {
    EXPECT_FALSE(WritePairConf(path_, *bad));
    // After each refusal the file must be byte-for-byte what it was.
    EXPECT_EQ(Read(), before);
  }
}

}  // namespace
}  // namespace dyo::pairing
