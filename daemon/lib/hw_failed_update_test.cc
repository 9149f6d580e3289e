/*
 * Tests HwInfoUpdater against Hardware, a fake whose probes are lambdas reading and recording its
 * fields. Each test builds a Hardware, constructs the updater from its probes and calls Update
 * with one force flag carried from call to call. It changes fields between calls to steer what the
 * next call reads. The tests then check what was written, how often fans were synced and health
 * rechecked, and the returned value and flag.
 */
#include "daemon/lib/hw_failed_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/mgr_client.h"

namespace {

using dyo::volmon::HwInfoUpdater;
using dyo::volmon::HwProbes;

struct Hardware {
  int role = DYO_ROLE_ACTIVE;
  std::string failed = "";
  int failed_rc = 0;
  std::string enc = "";
  int enc_rc = 0;
  bool ready = true;
  int write_rc = 0;
  // The partner's key (kept as a flag and a text: GCC 12 misreads an
  // optional string member here).
  bool has_remote = false;
  std::string remote;
  int sync_rc = DYO_MGR_REQ_OK;
  int healthy_rc = 0;

  std::vector<std::string> local_writes, enc_writes;
  int syncs = 0, healthy_checks = 0;

  // Every probe captures this, so the updater reads this Hardware's fields live; the Hardware must
  // stay in place and outlive the updater.
  HwProbes Probes() {
    return HwProbes{
        [this] { return role; },
        [this](char* buf, int size) {
          // Copies at most size-1 bytes, leaving the last byte of the zeroed buffer as the
          // terminator.
          std::strncpy(buf, failed.c_str(), static_cast<size_t>(size) - 1);
          return failed_rc;
        },
        [this](char* buf, int size) {
          std::strncpy(buf, enc.c_str(), static_cast<size_t>(size) - 1);
          return enc_rc;
        },
        [this] { return ready; },
        [this](const std::string& t) { return local_writes.push_back(t), write_rc; },
        [this](const std::string& t) { return enc_writes.push_back(t), write_rc; },
        [this] { return has_remote ? std::optional<std::string>(remote) : std::nullopt; },
        [this] { return ++syncs, sync_rc; },
        [this] { return ++healthy_checks, healthy_rc; },
    };
  }
};

TEST(UpdateHwInfo, WritesOnChangeOrWhenForced) {
  Hardware hw;
  HwInfoUpdater up(hw.Probes());
  bool force = false;
  // First call: local_ and enc_ are empty, so both "" texts are written, and the write triggers
  // one health recheck.
  EXPECT_EQ(up.Update(&force), 0);
  EXPECT_EQ(hw.local_writes, std::vector<std::string>{""}) << "the first call writes every key";
  EXPECT_EQ(hw.enc_writes, std::vector<std::string>{""});
  EXPECT_EQ(hw.healthy_checks, 1);

  EXPECT_EQ(up.Update(&force), 0);
  EXPECT_EQ(hw.local_writes.size(), 1u) << "unchanged: nothing written";
  EXPECT_EQ(hw.healthy_checks, 1);
  EXPECT_EQ(hw.syncs, 2) << "the fans are synchronised every call";

  // Only the local text changes: its write triggers a recheck, and the enclosure key, still "", is
  // not rewritten.
  hw.failed = "fan";
  up.Update(&force);
  EXPECT_EQ(hw.local_writes.back(), "fan");
  EXPECT_EQ(hw.enc_writes.size(), 1u);
  EXPECT_EQ(hw.healthy_checks, 2);

  hw.enc = "1:fan";
  up.Update(&force);
  EXPECT_EQ(hw.enc_writes.back(), "1:fan");
  EXPECT_EQ(hw.local_writes.size(), 2u);

  // A forced call with nothing failing rewrites both keys and hands force back as false.
  force = true;
  EXPECT_EQ(up.Update(&force), 0);
  EXPECT_FALSE(force);
  EXPECT_EQ(hw.local_writes.size(), 3u);
  EXPECT_EQ(hw.enc_writes.size(), 3u);
}

TEST(UpdateHwInfo, ActiveRechecksWhenThePartnersFailedHardwareChanges) {
  Hardware hw;
  HwInfoUpdater up(hw.Probes());
  bool force = false;
  up.Update(&force);
  const int base = hw.healthy_checks;
  hw.has_remote = true;
  hw.remote = "power";
  // remote goes from absent to "power", a change, so one recheck; the same text next call adds
  // none.
  up.Update(&force);
  EXPECT_EQ(hw.healthy_checks, base + 1);
  up.Update(&force);
  EXPECT_EQ(hw.healthy_checks, base + 1);
  hw.has_remote = false;
  up.Update(&force);
  EXPECT_EQ(hw.healthy_checks, base + 2) << "a key that went away is a change";
}

TEST(UpdateHwInfo, PassiveWritesItsOwnKeyOnly) {
  Hardware hw;
  hw.role = DYO_ROLE_PASSIVE;
  hw.has_remote = true;
  hw.remote = "fan";
  HwInfoUpdater up(hw.Probes());
  bool force = false;
  EXPECT_EQ(up.Update(&force), 0);
  EXPECT_EQ(hw.local_writes.size(), 1u);
  EXPECT_EQ(hw.enc_writes.size(), 0u);
  // A passive node never syncs fans, writes the enclosure key or rechecks health, even with a
  // partner key present.
  EXPECT_EQ(hw.syncs + hw.healthy_checks, 0);
}

TEST(UpdateHwInfo, AFailureForcesTheNextCall) {
  struct Case {
    const char* what;
    void (*breakIt)(Hardware&);
  };
  const Case cases[] = {
      {"hardware read", [](Hardware& h) { h.failed_rc = -1; }},
      {"part unreadable", [](Hardware& h) { h.failed_rc = 1; }},
      {"monitor not ready", [](Hardware& h) { h.failed_rc = -1, h.ready = false; }},
      {"enclosure read", [](Hardware& h) { h.enc_rc = -1; }},
      {"fan sync", [](Hardware& h) { h.sync_rc = DYO_MGR_REQ_TIMED_OUT; }},
      {"key write", [](Hardware& h) { h.write_rc = -1; }},
      {"health check", [](Hardware& h) { h.healthy_rc = -1; }},
  };
  for (const auto& c : cases) {
    Hardware hw;
    HwInfoUpdater up(hw.Probes());
    bool force = false;
    up.Update(&force);
    // Without this change the health-check case would never reach checkHealthy, which runs only
    // after a write or a remote change.
    hw.failed = "fan";  // a change, so the write and the check run
    c.breakIt(hw);
    EXPECT_EQ(up.Update(&force), -1) << c.what;
    EXPECT_TRUE(force) << c.what;
    // Every probe is repaired; because force came back true, the next call writes the local key
    // again even where "fan" was already written.
    hw.failed_rc = hw.enc_rc = 0;
    hw.ready = true;
    hw.sync_rc = DYO_MGR_REQ_OK;
    hw.write_rc = hw.healthy_rc = 0;
    const size_t writes = hw.local_writes.size();
    EXPECT_EQ(up.Update(&force), 0) << c.what;
    EXPECT_FALSE(force) << c.what;
    EXPECT_EQ(hw.local_writes.size(), writes + 1) << c.what << ": forced write";
  }
}

TEST(UpdateHwInfo, UnreadablePartsAreWrittenAsFailedAndNothingOnABadRead) {
  Hardware hw;
  hw.failed = "fan";
  // The buffer holds "fan", but rc -1 makes ReadText give nothing, so nothing is written.
  hw.failed_rc = -1;
  HwInfoUpdater up(hw.Probes());
  bool force = false;
  EXPECT_EQ(up.Update(&force), -1);
  EXPECT_TRUE(hw.local_writes.empty()) << "a read that gave nothing must not overwrite the key";

  // rc 1 returns the text, so "fan" is written while the call still fails and forces the next one.
  hw.failed_rc = 1;  // the fan could not be read: listed as failed
  EXPECT_EQ(up.Update(&force), -1);
  EXPECT_EQ(hw.local_writes, std::vector<std::string>{"fan"});
  EXPECT_TRUE(force);
}

}  // namespace
