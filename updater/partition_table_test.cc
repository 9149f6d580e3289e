#include "updater/partition_table.h"

#include <gtest/gtest.h>

#include "updater/analysis.h"
#include "updater/bootpart/testing/standins.h"
#include "updater/codes.h"
#include "updater/progress.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::updater {
namespace {

using testing::InstallSfdisk;
using testing::PatchNode;
using testing::SdaDump;

TEST(PartitionTable, ParsesTheDump) {
  PartitionTable t;
  // A GPT dump carries more fields per line and header lines about the disk.
  const std::string gpt =
      "label: gpt\nlabel-id: 5A1B-22\ndevice: /dev/sda\nunit: sectors\nfirst-lba: 34\n"
      "/dev/sda: warning line about the whole disk\n\n"
      "/dev/sda1 : start=2048, size=4980480, type=A19D880F-05FC-4D3B-A006-743F0F84911E, uuid=1, "
      "name=\"sys\"\n"
      "/dev/sda2 : start=4982528, size=4194304, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F\n"
      "/dev/sda5 : start=9437184, size=100, type=fd\n"
      "/dev/sdaa1 : start=1, size=1, type=fd\n";
  ASSERT_TRUE(ParseSfdiskDump(gpt, "/dev/sda", &t));
  ASSERT_TRUE(t.part[1] && t.part[2]);
  EXPECT_EQ(t.part[1]->start, 2048u);
  EXPECT_EQ(t.part[1]->size, 4980480u);
  EXPECT_EQ(t.part[2]->start, 4982528u);
  EXPECT_FALSE(t.part[3]);
  ASSERT_TRUE(ParseSfdiskDump(SdaDump(530082, 1333332), "/dev/sda", &t));
  EXPECT_EQ(t.part[1]->size, 530082u);
  EXPECT_EQ(t.part[3]->start, 1333332u);

  struct Bad {
    const char* why;
    std::string dump;
  } const bad[] = {
      {"no size", "/dev/sda1 : start=2048, type=fd\n"},
      {"no colon", "/dev/sda1 start=2048, size=10\n"},
      {"not a number", "/dev/sda1 : start=2048, size=12x4\n"},
      {"negative", "/dev/sda1 : start=2048, size=-4\n"},
      {"too large", "/dev/sda1 : start=2048, size=99999999999999999999999\n"},
      {"overlong line", "/dev/sda1 : start=2048, size=10, name=\"" + std::string(600, 'x') + "\"\n"},
  };
  for (const Bad& b : bad) EXPECT_FALSE(ParseSfdiskDump(b.dump, "/dev/sda", &t)) << b.why;
}

TEST(PartitionTable, SystemPartitionRoomOnAModelWithoutRaid) {
  PatchNode node;  // its model has no RAID support
  struct Case {
    unsigned long long sectors1, start3;
    long long kib;
  } const cases[] = {
      {530082, 1333332, 361431},    // an old layout with room behind: grown
      {273042, 1333332, 361431},    // the other old layout
      {530082, 1333331, 265041},    // data partition right behind: as it is
      {530083, 4000000, 265041},    // not one of the old layouts
      {4980480, 9437184, 2490240},  // today's layout
  };
  for (const Case& c : cases) {
    InstallSfdisk(node.root(), SdaDump(c.sectors1, c.start3));
    EXPECT_EQ(SystemPartitionKiB(), c.kib) << c.sectors1 << " " << c.start3;
  }
  EXPECT_EQ(bootpart::testing::Calls(node.root(), "sfdisk").back(), "-d /dev/sda");
  EXPECT_NE(node.root().Log().find("System Partition is not resizeable. (530083)"), std::string::npos);

  // Exactly the extract size plus the reserve passes; one KiB less fails.
  InstallSfdisk(node.root(), SdaDump(2 * (100 + 10240), 9437184));
  EXPECT_EQ(CheckSystemPartition(100), 0);
  EXPECT_EQ(CheckSystemPartition(101), kInstallFailed);
  EXPECT_NE(node.root().Log().find("System Partition is not sufficient. (10340 < 10341)"), std::string::npos);
  EXPECT_NE(node.root().ReadFile(kMessagePath).find("System volume is insufficient"), std::string::npos);
}

TEST(PartitionTable, UnreadableTableRefusesTheUpdate) {
  PatchNode node;
  InstallSfdisk(node.root(), "");  // the tool fails: no such disk
  EXPECT_EQ(SystemPartitionKiB(), -1);
  EXPECT_EQ(CheckSystemPartition(0), kInstallFailed);
  EXPECT_NE(node.root().Log().find("RCPartitionConfigs(/dev/sda1) failed"), std::string::npos);
  // A table without partition 1.
  InstallSfdisk(node.root(), "label: dos\n\n/dev/sda2 : start=4982528, size=4194304, type=fd\n");
  EXPECT_EQ(SystemPartitionKiB(), -1);
}

}  // namespace
}  // namespace dyo::updater
