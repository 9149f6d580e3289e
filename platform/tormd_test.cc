// The hardware monitor daemon stand-in: its per-board state file and the
// calls that drive it, which fail as the real daemon's do when it is stopped
// or given what it does not know.
#include "platform/tormd.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/hwmon_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::hwmon {
namespace {

// Every field is moved off its default, so a key that FormatState or ParseState drops would break
// the round trip. Empty text and unknown keys parse to the defaults, while one bad value fails the
// whole parse.
TEST(HwmonState, TextRoundTripsAndDamagedValuesAreRefused) {
  DaemonState s;
  s.running = false;
  s.buzzer_sounding = true;
  s.fan_mode = kFanLowPower;
  s.setting_changes = 3;
  s.setting_changed_at = 1700000000;
  s.setting_seen = "night";
  EXPECT_EQ(ParseState(FormatState(s)), s);
  EXPECT_EQ(ParseState(""), DaemonState{});
  EXPECT_EQ(ParseState("future=\"1\"\n"), DaemonState{});
  // fan_mode 3 and -1 lie outside kFanCool to kFanLowPower, and 1x has trailing characters, so
  // each is refused rather than clamped or cut short.
  for (const char* bad : {"running=\"maybe\"", "buzzer=\"loud\"", "fan_mode=\"3\"", "fan_mode=\"-1\"",
                          "fan_mode=\"1x\"", "setting_changes=\"-2\"", "setting_changed_at=\"x\""})
    EXPECT_FALSE(ParseState(bad).has_value()) << bad;
}

class Tormd : public ::testing::Test {
 protected:
  // Points the calls under test at a fresh chassis as board 1; the variables are process-wide, so
  // TearDown removes them for later tests.
  void SetUp() override {
    root_.MakeDir("/chassis");
    setenv("DYO_CHASSIS_DIR", Dir().c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "1", 1);
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  std::string Dir() const { return root_.Path("/chassis"); }
  // A board without a state file reads as the default state, so a board never touched compares
  // equal to DaemonState{}.
  DaemonState Board(int board = 1) { return ReadState(Dir(), board).value_or(DaemonState{}); }
  // Writes the state directly, bypassing the calls under test, so a test can stop the daemon or
  // start the buzzer first.
  void Change(bool running, bool sounding) {
    ASSERT_TRUE(UpdateState(Dir(), 1, [&](DaemonState& s) {
      s.running = running;
      s.buzzer_sounding = sounding;
      return true;
    }));
  }
  // The only message the connector accepts: value-initialised, so the zero byte, reserved bytes
  // and body are all 0, with valueSize 4 for the 32-bit signal.
  static KIVO_TORMD_MSG SettingChanged() {
    KIVO_TORMD_MSG m{};
    m.type = KIVO_TORMD_MSG_SIGNAL;
    m.valueSize = 4;
    m.signal = KIVO_TORMD_SIG_BEEP_OFF_CONFIG_CHANGE;
    return m;
  }

  dyo::testing::TempRoot root_;
};

TEST_F(Tormd, ARunningDaemonActsOnItsOwnBoardOnly) {
  EXPECT_EQ(Board(), DaemonState{});  // no file yet: running, silent, cool
  Change(true, true);
  EXPECT_EQ(KLIBTormdNotify(KIVO_TORMD_NOTIFY_BUZZER_OFF), 0);
  EXPECT_FALSE(Board().buzzer_sounding);
  EXPECT_EQ(KIVOFanAdjustDualModeSet(kFanQuiet), 0);
  EXPECT_EQ(Board().fan_mode, kFanQuiet);
  // The connector reads the buzzer setting from this file when it is notified, so the file must be
  // written before the message is sent.
  root_.WriteFile("/etc/kivoinfo.conf", "buzzeroffcfg=\"night\"\n");
  const KIVO_TORMD_MSG m = SettingChanged();
  EXPECT_EQ(KIVOTormdConnectorClient(&m, 0), 0);
  EXPECT_EQ(Board().setting_changes, 1);
  EXPECT_EQ(Board().setting_seen, "night");
  // Board 0 was never addressed and still has the default state, so the calls touch only
  // DYO_BOARD_LOCATION's board.
  EXPECT_EQ(Board(0), DaemonState{});
}

TEST_F(Tormd, AStoppedDaemonFailsEveryCallAndKeepsItsState) {
  // The daemon is stopped with the buzzer sounding, so any call that wrongly succeeded would
  // change the state checked below.
  Change(false, true);
  const KIVO_TORMD_MSG m = SettingChanged();
  EXPECT_EQ(KLIBTormdNotify(KIVO_TORMD_NOTIFY_BUZZER_OFF), -1);
  EXPECT_EQ(KIVOFanAdjustDualModeSet(kFanQuiet), -1);
  EXPECT_EQ(KIVOTormdConnectorClient(&m, 0), -1);
  DaemonState want;
  want.running = false;
  want.buzzer_sounding = true;
  EXPECT_EQ(Board(), want);
  // After a restart the same notice succeeds, so the -1 results above came from the stopped state
  // alone.
  Change(true, true);
  EXPECT_EQ(KLIBTormdNotify(KIVO_TORMD_NOTIFY_BUZZER_OFF), 0);
}

TEST_F(Tormd, WhatTheDaemonDoesNotKnowIsRefused) {
  Change(true, true);
  for (const int code : {0, 41, 43, -42}) EXPECT_EQ(KLIBTormdNotify(code), -1) << code;
  for (const int mode : {-1, 3, 100}) EXPECT_EQ(KIVOFanAdjustDualModeSet(mode), -1) << mode;
  // Each case spoils one leading field of an otherwise valid message, so each -1 is owed to that
  // field alone.
  struct Case {
    const char* name;
    void (*spoil)(KIVO_TORMD_MSG*);
  } const cases[] = {
      {"type", [](KIVO_TORMD_MSG* m) { m->type = 0x11; }},
      {"zero byte", [](KIVO_TORMD_MSG* m) { m->zero = 1; }},
      {"value size", [](KIVO_TORMD_MSG* m) { m->valueSize = 8; }},
      {"signal", [](KIVO_TORMD_MSG* m) { m->signal = 0x32; }},
  };
  for (const Case& c : cases) {
    KIVO_TORMD_MSG m = SettingChanged();
    c.spoil(&m);
    EXPECT_EQ(KIVOTormdConnectorClient(&m, 0), -1) << c.name;
  }
  const KIVO_TORMD_MSG m = SettingChanged();
  EXPECT_EQ(KIVOTormdConnectorClient(&m, 1), -1);
  EXPECT_EQ(KIVOTormdConnectorClient(nullptr, 0), -1);
  // None of the refused calls changed anything: the buzzer still sounds, the fan keeps its default
  // and no setting change is counted.
  EXPECT_TRUE(Board().buzzer_sounding);
  EXPECT_EQ(Board().fan_mode, kFanCool);
  EXPECT_EQ(Board().setting_changes, 0);
}

TEST_F(Tormd, NoDaemonWithoutAChassisBoard) {
  // With the location unset there is no board, so the calls fail before any state is read.
  unsetenv("DYO_BOARD_LOCATION");
  EXPECT_EQ(KLIBTormdNotify(KIVO_TORMD_NOTIFY_BUZZER_OFF), -1);
  EXPECT_EQ(KIVOFanAdjustDualModeSet(kFanCool), -1);
}

}  // namespace
}  // namespace dyo::hwmon
