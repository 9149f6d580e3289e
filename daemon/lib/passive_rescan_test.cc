/*
 * Checks which configured interfaces FailedInterfaces reports, using records built by Info the way
 * the configuration reader lays them out. The first test runs a table of small setups: monitored
 * ethernets that are absent, slow (10 or less) or of unknown speed are named, while unmonitored
 * ones and bonds are not, and the names come comma-joined in configured order. The second test
 * fills the record with overlong names, an index past the table and a huge count, and checks the
 * result stays within kFailedInterfacesMax.
 */
#include "daemon/lib/passive_rescan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace {

using dyo::hb::FailedInterfaces;
using dyo::hb::kFailedInterfacesMax;

// One configured interface of the fixture.
struct If {
  std::string name;
  bool bond = false;
  bool monitored = true;
  bool present = true;
  // In the units of localSpeed; the cases show that 10 counts as slow and 11 does not.
  int speed = 1000;
};

// The record as the configuration reader builds it: configured entry i names
// ethernet i (ifs[i + 1]); a bond takes bond index i.
DYO_CONF_IF_INFO Info(const std::vector<If>& ifs) {
  DYO_CONF_IF_INFO info;
  std::memset(&info, 0, sizeof info);
  // Every table entry starts at -1 (no interface, unknown speed), so slots that Info never fills
  // read as absent.
  for (auto& e : info.ifs) e.ifIndex = e.bondIndex = e.localSpeed = e.remoteSpeed = -1;
  for (size_t i = 0; i < ifs.size(); ++i) {
    DYO_CONF_CONFIGURED_IF& c = info.configured[i];
    c.isBond = ifs[i].bond;
    c.monitored = ifs[i].monitored;
    c.index = ifs[i].bond ? static_cast<int>(i) : static_cast<int>(i) + 1;
    // The length limit leaves the last byte as the zero from the memset, so the name stays
    // terminated.
    std::strncpy(c.name, ifs[i].name.c_str(), sizeof c.name - 1);
    // A bond or a missing ethernet gets no table entry, so its slot keeps ifIndex -1.
    if (!ifs[i].bond && ifs[i].present) {
      DYO_CONF_IF_ENTRY& e = info.ifs[i + 1];
      e.ifIndex = static_cast<int>(i) + 1;
      e.present = 1;
      e.monitored = ifs[i].monitored;
      e.localSpeed = ifs[i].speed;
    }
  }
  info.configuredCount = static_cast<int>(ifs.size());
  return info;
}

TEST(PassiveRescan, FailedInterfacesAreTheMonitoredOnesThatAreMissingOrSlow) {
  dyo::testing::TempRoot root;
  struct Case {
    const char* what;
    std::vector<If> ifs;
    std::string failed;
  };
  const Case cases[] = {
      {"all up", {{"eth0"}, {"eth1"}}, ""},
      {"slow link", {{"eth0"}, {"eth1", false, true, true, 10}}, "eth1"},
      {"speed 11 is enough", {{"eth0", false, true, true, 11}}, ""},
      {"unknown speed", {{"eth0", false, true, true, -1}}, "eth0"},
      {"missing here", {{"eth0", false, true, false}, {"eth1"}}, "eth0"},
      {"unmonitored ignored", {{"eth0", false, false, true, 0}, {"eth1", false, true, true, 0}}, "eth1"},
      {"bonds left to the network monitor", {{"bond0", true}, {"eth1", false, true, true, 0}}, "eth1"},
      {"order kept", {{"eth0", false, true, true, 0}, {"eth1"}, {"eth2", false, true, false}}, "eth0,eth2"},
  };
  // The expected value is the comma-joined failed names, or empty when none failed.
  for (const Case& c : cases) EXPECT_EQ(FailedInterfaces(Info(c.ifs)), c.failed) << c.what;
}

TEST(PassiveRescan, HostileRecordStaysWithinBounds) {
  dyo::testing::TempRoot root;
  std::vector<If> ifs;
  for (int i = 0; i < DYO_CONF_IF_MAX - 1; ++i)
    ifs.push_back({"eth" + std::to_string(i), false, true, true, 0});
  DYO_CONF_IF_INFO info = Info(ifs);
  // Unterminated names, an entry that points past the table, a count far
  // beyond it: names are cut at their field, whole names only are kept
  // within the limit.
  for (auto& c : info.configured) std::memset(c.name, 'z', sizeof c.name);
  // Info fills only the first DYO_CONF_IF_MAX - 1 entries, so the last one is set up by hand to
  // point one past the table.
  info.configured[DYO_CONF_IF_MAX - 1].monitored = 1;
  info.configured[DYO_CONF_IF_MAX - 1].index = DYO_CONF_IF_MAX;
  info.configuredCount = 1000;
  std::string eight;
  // Eight names, each as wide as the whole name field, joined by commas; the test requires this to
  // be exactly what fits under the limit.
  for (int i = 0; i < 8; ++i) eight += (i ? "," : "") + std::string(sizeof info.configured[0].name, 'z');
  const std::string failed = FailedInterfaces(info);
  EXPECT_LE(failed.size(), kFailedInterfacesMax);
  EXPECT_EQ(failed, eight);
}

}  // namespace
