// Test fixture of the inventory over the simulated chassis: a private root
// with the hardware information file set up, and a chassis of two enclosures
// "ENC-1" (sasa..sasd in slots 1-4, md0 over their "p1") and "ENC-2"
// (sase..sash in slots 1-4, md2 over their "p3", losing one member at most),
// every disk held by board 0, which runs both arrays and the volume
// "volume1" on md2. The test is board 0 and active unless it says otherwise.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/kv_file.h"
#include "core/status_store.h"
#include "node/command_table.h"
#include "node/handler_record_testing.h"
#include "node/hw_info.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/two_enclosure_chassis.h"

namespace dyo::hw::testing {

inline constexpr uint64_t kEnc1 = dyo::testing::kSystemEnc, kEnc2 = dyo::testing::kDataEnc;
using dyo::testing::kMd0Uuid;
using dyo::testing::kMd2Uuid;
using dyo::testing::From;
using dyo::testing::kPartnerSerial;
inline constexpr const char* kSerial = dyo::testing::kNodeSerial;

class ChassisInventory : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    root_.WriteFile("/proc/sys/kernel/kivo_serial", kSerial);
    dir_ = root_.Path("/chassis");
    setenv("DYO_CHASSIS_DIR", dir_.c_str(), 1);
    Board(0);
    ASSERT_TRUE(chassis::Chassis(dir_).Create());
    Change([](chassis::State& s) { dyo::testing::AddTwoEnclosures(s); });
    ASSERT_EQ(DYOHWInitialHWInfo(), 0);
    Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  static void Board(int location) { setenv("DYO_BOARD_LOCATION", std::to_string(location).c_str(), 1); }
  void Change(const std::function<void(chassis::State&)>& fn) {
    ASSERT_TRUE(chassis::Chassis(dir_).Update([&](chassis::State& s) {
      fn(s);
      return true;
    }));
  }
  static void Roles(int local, int remote) { dyo::testing::Roles(local, remote); }
  static void PartnerAlive(bool yes) { dyo::testing::PartnerAlive(yes); }
  static DYO_MSG Msg(DYOCmd cmd, From from, int result = 1) { return dyo::testing::Msg(cmd, from, result); }
  // A value of the hardware information file ("<absent>" when missing).
  std::string Value(const std::string& section, const std::string& key) const;
  bool Logged(const std::string& text) const { return root_.Log().find(text) != std::string::npos; }

  dyo::testing::TempRoot root_;
  std::string dir_;
};

inline std::string ChassisInventory::Value(const std::string& section, const std::string& key) const {
  char buf[16384] = {};
  if (KLIBCFileGetSectionValue(root_.Path("/tmp/dyo/hw_info").c_str(), section.c_str(), key.c_str(), buf,
                               sizeof buf) < 0)
    return "<absent>";
  return buf;
}

}  // namespace dyo::hw::testing
