#include "daemon/lib/if_status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dyo::netmon::LinkSample;

LinkSample Up(int speed) { return LinkSample{true, speed, false, {}}; }
LinkSample Down() { return LinkSample{}; }
LinkSample Bond(bool up, std::vector<LinkSample> members) {
  LinkSample s{up, up ? 20000 : -1, true, std::move(members)};
  return s;
}

TEST(IfStatusText, BuildsStatusAndSpeedTexts) {
  struct Case {
    const char* what;
    std::vector<LinkSample> samples;
    const char* status;
    const char* speeds;
  } cases[] = {
      {"nothing", {}, "", ""},
      {"cluster link and a port", {Up(10000), Up(1000)}, "yes,yes", "10000,1000"},
      {"a port down", {Up(10000), Down(), Up(100)}, "yes,no,yes", "10000,-1,100"},
      // A bond is one entry; its members' speeds follow each other with ":".
      {"bond with one member down",
       {Up(10000), Bond(true, {Up(10000), Down()})},
       "yes,yes",
       "10000,10000:-1"},
      {"bond down", {Up(10000), Bond(false, {Down(), Down()})}, "yes,no", "10000,-1:-1"},
      {"bond without known members", {Up(10000), Bond(true, {})}, "yes,yes", "10000,20000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dyo::netmon::StatusText(c.samples), c.status) << c.what;
    EXPECT_EQ(dyo::netmon::SpeedText(c.samples), c.speeds) << c.what;
  }
}

// Nine entries, every one a bond of four members: the status text still
// fits its 36-byte record and every entry reads as a plain "yes".
TEST(IfStatusText, FullTableOfBondsFitsTheRecordAndReadsBack) {
  std::vector<LinkSample> samples(dyo::netmon::kMaxEntries + 2,
                                  Bond(true, {Up(10000), Up(10000), Up(10000), Up(10000)}));
  const std::string status = dyo::netmon::StatusText(samples);
  EXPECT_LT(status.size(), dyo::netmon::kStatusTextSize);
  const std::vector<bool> read = dyo::netmon::ParseStatusText(status);
  EXPECT_EQ(read, std::vector<bool>(dyo::netmon::kMaxEntries, true));

  const std::string speeds = dyo::netmon::SpeedText(samples);
  EXPECT_LT(speeds.size(), dyo::netmon::kSpeedTextSize);
  // Only whole entries: the text ends with a member's speed, not a cut one.
  EXPECT_EQ(speeds.back(), '0');
  EXPECT_EQ(speeds.substr(0, 24), "10000:10000:10000:10000,");
}

TEST(IfStatusText, ParsesEntriesLikeTheWriter) {
  struct Case {
    const char* text;
    std::vector<bool> up;
  } cases[] = {
      {"", {}},
      {"yes", {true}},
      {"yes,no,YES", {true, false, true}},
      // An entry carrying member states is judged by its own first piece.
      {"yes,yes:no:yes,no:yes", {true, true, false}},
      {"yes,,maybe,yess", {true, false, false, false}},
      {"yes,yes,yes,yes,yes,yes,yes,yes,yes,yes,yes", std::vector<bool>(dyo::netmon::kMaxEntries, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(dyo::netmon::ParseStatusText(c.text), c.up) << c.text;
}

TEST(IfStatusText, FlagsAndNames) {
  EXPECT_EQ(dyo::netmon::FlagsText({}), "");
  EXPECT_EQ(dyo::netmon::FlagsText({true, false}), "yes,no");
  EXPECT_EQ(dyo::netmon::JoinNames({}), "");
  EXPECT_EQ(dyo::netmon::JoinNames({"eth0", "bond0"}), "eth0,bond0");
}

}  // namespace
