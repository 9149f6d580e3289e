// The hardware facts of the healthy-status evaluation: each node's enclosure
// judgement and memory from the hardware information file, and the data
// volumes' state through the storage-space stand-in.
#include "core/hw_queries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/dyo_types.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"
#include "platform/volumes.h"

namespace {

// The same path the queries read, written below the temporary root.
constexpr char kHwInfo[] = "/tmp/dyo/hw_info";

TEST(HwQueries, HostValuesOfEachNode) {
  dyo::testing::TempRoot root;
  // No file yet: nothing can be read.
  EXPECT_EQ(DYOHWGetEncListStatus(DYO_NODE_LOCAL), 0);
  EXPECT_EQ(DYOHWGetMemory(DYO_NODE_LOCAL), -1);

  // The [COMMON] section holds the same keys with other values, so the results show that only the
  // host sections are read.
  root.WriteFile(kHwInfo,
                 "[COMMON]\n\tEncListStatus=1\n\tMemory=1\n"
                 "[LOCAL_HOST]\n\tEncListStatus=1\n\tMemory=2048\n"
                 "[REMOTE_HOST]\n\tEncListStatus=4\n\tMemory=0\n");
  EXPECT_EQ(DYOHWGetEncListStatus(DYO_NODE_LOCAL), 1);
  EXPECT_EQ(DYOHWGetEncListStatus(DYO_NODE_REMOTE), 4);
  EXPECT_EQ(DYOHWGetMemory(DYO_NODE_LOCAL), 2048);
  // A reported 0 stays 0, unlike the -1 of an unreadable value.
  EXPECT_EQ(DYOHWGetMemory(DYO_NODE_REMOTE), 0);
  // DYO_NODE_HA, 3 and 0 have no host section: the enclosure query answers 0 and the memory query
  // -1.
  for (int bad : {static_cast<int>(DYO_NODE_HA), 3, 0}) {
    EXPECT_EQ(DYOHWGetEncListStatus(bad), 0);
    EXPECT_EQ(DYOHWGetMemory(bad), -1);
  }

  // A partner without a record, and values that are no numbers.
  root.WriteFile(kHwInfo, "[LOCAL_HOST]\n\tEncListStatus=x\n\tMemory=-5\n");
  // "x" has no digits, so it reads as 0. -5 is negative, so memory reads as -1. With no
  // [REMOTE_HOST] section, both partner queries fail.
  EXPECT_EQ(DYOHWGetEncListStatus(DYO_NODE_LOCAL), 0);
  EXPECT_EQ(DYOHWGetMemory(DYO_NODE_LOCAL), -1);
  EXPECT_EQ(DYOHWGetEncListStatus(DYO_NODE_REMOTE), 0);
  EXPECT_EQ(DYOHWGetMemory(DYO_NODE_REMOTE), -1);
}

TEST(HwQueries, VolumeStatusNeedsTheStorageService) {
  dyo::testing::TempRoot root;
  // 77 marks the output, so a failed call can be seen to leave it alone.
  unsigned int bits = 77;
  EXPECT_EQ(DYOHWGetVolumnStatus(nullptr), -1);
  // With DYO_CHASSIS_DIR unset, the volume query fails.
  unsetenv("DYO_CHASSIS_DIR");
  EXPECT_EQ(DYOHWGetVolumnStatus(&bits), -1);
  EXPECT_EQ(bits, 77u);

  const std::string dir = root.dir() + "/chassis";
  setenv("DYO_CHASSIS_DIR", dir.c_str(), 1);
  setenv("DYO_BOARD_LOCATION", "1", 1);
  EXPECT_EQ(DYOHWGetVolumnStatus(&bits), -1) << "chassis not created";
  ASSERT_TRUE(dyo::chassis::Chassis(dir).Create());
  EXPECT_EQ(DYOHWGetVolumnStatus(&bits), 0);
  EXPECT_EQ(bits, 0u) << "no data volume";
  // Both variables are cleared so later tests start without a chassis.
  unsetenv("DYO_CHASSIS_DIR");
  unsetenv("DYO_BOARD_LOCATION");
}

// The cases show how JoinStates treats a lost-path bit: it survives only when every crashed volume
// (or every failed cache) carries it, and alone, without its crash bit, it is dropped.
TEST(HwQueries, VolumeStatesJoin) {
  using namespace dyo::volumes;
  const struct {
    std::vector<uint32_t> states;
    uint32_t joined;
  } cases[] = {
      {{}, 0},
      {{kDegraded, kRebuilding}, kDegraded | kRebuilding},
      {{kCrashed | kCrashedByLostPath}, kCrashed | kCrashedByLostPath},
      {{kCrashed | kCrashedByLostPath, kCrashed}, kCrashed},
      {{kCrashed | kCrashedByLostPath, kDegraded}, kCrashed | kCrashedByLostPath | kDegraded},
      {{kCrashedByLostPath}, 0},
      {{kCacheCrashed | kCacheByLostPath, kCacheCrashed}, kCacheCrashed},
      {{kCacheCrashed | kCacheByLostPath, kCrashed}, kCacheCrashed | kCacheByLostPath | kCrashed},
  };
  for (const auto& c : cases) {
    std::vector<Volume> volumes;
    for (uint32_t s : c.states) {
      Volume v;
      v.name = "v" + std::to_string(volumes.size());
      v.state = s;
      volumes.push_back(v);
    }
    EXPECT_EQ(JoinStates(volumes), c.joined);
  }
}

}  // namespace
