// Events: each goes to the cluster log, the system log and the notification
// spool; a failing step never stops the others, and the notification carries
// both serials and the reason of a takeover or switchover.
#include "node/event_log.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/node_files.h"
#include "platform/event_log.h"
#include "platform/notify.h"
#include "platform/testing/temp_root.h"

namespace dyo {
namespace {

using testing::NodeFiles;
using testing::TempRoot;
using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

// This node reads kLocalSn as its own serial and it is written as sn0 in ha.conf, while kPartnerSn
// is sn1. Because the two differ, the tests can tell the local and remote serial parameters of a
// notification apart.
constexpr char kLocalSn[] = "SN-A0001";
constexpr char kPartnerSn[] = "SN-B0002";
// This is the notification parameter key that carries the reason for a takeover or a switchover.
constexpr char kReasonKey[] = "%HA_FAILOVER_REASON%";

// Gives nullptr when the key is absent, so callers can test the result before reading it as a
// string.
json_object* Field(json_object* obj, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(obj, key, &value) ? value : nullptr;
}

// A node whose ha.conf names both serials.
void SetUpNode(const TempRoot& root) {
  NodeFiles node(root);
  node.StartManager();
  node.SetSerial(kLocalSn);
  node.SetConf("sn0", kLocalSn);
  node.SetConf("sn1", kPartnerSn);
}

// The event ids in the log at `path`, in order.
std::vector<std::string> Logged(const TempRoot& root, const char* path) {
  // Each line of the log is read as one JSON record, and its "event" field is kept as text, for
  // example "0x13450002".
  std::vector<std::string> ids;
  std::istringstream in(root.ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    const Json rec(json_tokener_parse(line.c_str()), &json_object_put);
    // A line that does not parse becomes "<malformed>", so the comparison fails visibly instead of
    // reading a null record.
    ids.push_back(rec ? json_object_get_string(Field(rec.get(), "event")) : "<malformed>");
  }
  return ids;
}

// The spooled notification records.
std::vector<Json> Spooled(const TempRoot& root) {
  std::vector<Json> records;
  // A spool directory that does not exist gives an empty list, which the tests read as "nothing
  // was notified".
  DIR* d = opendir(root.Path(KIVO_NOTIFY_SPOOL_DIR).c_str());
  if (d == nullptr) return records;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // readdir also returns the "." and ".." entries, which are not records.
    if (name == "." || name == "..") continue;
    const std::string text = root.ReadFile(std::string(KIVO_NOTIFY_SPOOL_DIR) + "/" + name);
    // A file that does not parse is stored as a null Json, so callers check the record before they
    // use it.
    records.emplace_back(json_tokener_parse(text.c_str()), &json_object_put);
  }
  closedir(d);
  return records;
}

// The parameter `key` of the one spooled record; nullopt when absent.
std::optional<std::string> Param(const TempRoot& root, const char* key) {
  const auto records = Spooled(root);
  // This is EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
  // value. A wrong record count is still reported, and then nullopt is returned.
  EXPECT_EQ(records.size(), 1u);
  if (records.size() != 1 || !records[0]) return std::nullopt;
  json_object* value = Field(Field(records[0].get(), "params"), key);
  if (value == nullptr) return std::nullopt;
  return std::string(json_object_get_string(value));
}

class Events : public ::testing::Test {
 protected:
  // Every test in the fixture starts from a fresh TempRoot that holds a configured node.
  void SetUp() override { SetUpNode(root_); }
  TempRoot root_;
};

TEST_F(Events, AnEventIsLoggedTwiceAndNotifiedWithBothSerials) {
  // A switchover at level 3 with the reason "Manual Trigger". Both logs must hold exactly one
  // record, with the id written in hexadecimal.
  EXPECT_EQ(DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER, kPartnerSn, "Manual Trigger", nullptr, nullptr), 0);
  EXPECT_EQ(Logged(root_, KIVO_DYO_EVENT_LOG_PATH), std::vector<std::string>{"0x13450002"});
  EXPECT_EQ(Logged(root_, KIVO_SYSTEM_EVENT_LOG_PATH), std::vector<std::string>{"0x13450002"});

  const auto records = Spooled(root_);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0]);
  // The mail tag comes from the event table entry for DYO_EVENT_SWITCHOVER.
  EXPECT_STREQ(json_object_get_string(Field(records[0].get(), "mail_tag")), "dyo_switchover");
  json_object* params = Field(records[0].get(), "params");
  EXPECT_STREQ(json_object_get_string(Field(params, "%HA_LOCAL_HOST_SN%")), kLocalSn);
  EXPECT_STREQ(json_object_get_string(Field(params, "%HA_REMOTE_HOST_SN%")), kPartnerSn);
  // The title and class name are fixed strings, which DYOSendNotification sets for every event.
  EXPECT_STREQ(json_object_get_string(Field(params, "DESKTOP_NOTIFY_TITLE")), "uicommon:name");
  EXPECT_STREQ(json_object_get_string(Field(params, "DESKTOP_NOTIFY_CLASSNAME")), "KIVO.UIX.DYO.Instance");
  // For a switchover, text2 is passed on as the reason without change.
  EXPECT_STREQ(json_object_get_string(Field(params, kReasonKey)), "Manual Trigger");
}

// Each case blocks exactly one step by putting a regular file where that step's directory should
// be. The call must then return -1 and log that step's message, and the other two steps must still
// produce their output.
TEST(EventSteps, EachFailingAloneStillRunsTheOthers) {
  struct Case {
    const char* blocked;  // replaced by a regular file
    const char* message;
    bool cluster_logged, system_logged, notified;
  };
  // For example, blocking /var/log/kivodyo fails only the cluster log, so the expected flags are
  // false, true, true.
  const Case cases[] = {
      {"/var/log/kivodyo", "Failed to set 13450005 to kivodyo log", false, true, true},
      {"/var/log/kivo", "Failed to set 13450005 to kivosys log", true, false, true},
      {KIVO_NOTIFY_SPOOL_DIR, "Failed to notification", true, true, false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh root, so a file left by one case cannot block the next one.
    TempRoot root;
    SetUpNode(root);
    root.WriteFile(c.blocked, "in the way");

    EXPECT_EQ(DYOKivoLogSet(1, DYO_EVENT_SHUTDOWN, kPartnerSn, nullptr, nullptr, nullptr), -1) << c.blocked;
    EXPECT_NE(root.Log().find(c.message), std::string::npos) << c.blocked;
    EXPECT_EQ(root.Exists(KIVO_DYO_EVENT_LOG_PATH), c.cluster_logged) << c.blocked;
    EXPECT_EQ(root.Exists(KIVO_SYSTEM_EVENT_LOG_PATH), c.system_logged) << c.blocked;
    // The spool counts as notified only when it exists and is no longer the blocking file.
    EXPECT_EQ(root.Exists(KIVO_NOTIFY_SPOOL_DIR) && root.ReadFile(KIVO_NOTIFY_SPOOL_DIR) != "in the way",
              c.notified)
        << c.blocked;
    // The blocking file must be left byte for byte unchanged, so no step wrote into it or replaced
    // it.
    EXPECT_EQ(root.ReadFile(c.blocked), "in the way") << "nothing partial left: " << c.blocked;
  }
}

// 0x1345000A is not in the event table. It is still written to both logs, in lowercase
// hexadecimal, but it has no mail tag. As a result nothing is spooled, and the call returns -1.
TEST_F(Events, AnIdOutsideTheTableIsLoggedButNotNotified) {
  // The id after ...09 in plain hexadecimal counting names no event.
  EXPECT_EQ(DYOKivoLogSet(3, 0x1345000A, kPartnerSn, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Logged(root_, KIVO_DYO_EVENT_LOG_PATH), std::vector<std::string>{"0x1345000a"});
  EXPECT_EQ(Logged(root_, KIVO_SYSTEM_EVENT_LOG_PATH), std::vector<std::string>{"0x1345000a"});
  EXPECT_TRUE(Spooled(root_).empty());
  EXPECT_NE(root_.Log().find("No mailtag in mailtag mapping. EvnetID: 0x1345000a"), std::string::npos);
}

// Only a takeover or a switchover gets the reason parameter. A takeover always sends "Active Host
// Failed" and ignores the reason it is given. A switchover sends its reason cut to 1023
// characters, because the buffer is 1024 bytes including the NUL. A switchover with no reason
// sends no parameter and logs an error. Any other event gets no reason parameter even when one is
// passed.
TEST(EventNotification, TheReasonGoesWithTakeoverAndSwitchoverOnly) {
  // 2000 characters is longer than the 1024-byte reason buffer, so the text must come out cut to
  // 1023 characters.
  const std::string long_reason(2000, 'r');
  struct Case {
    unsigned long event;
    const char* reason;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {DYO_EVENT_TAKEOVER, nullptr, "Active Host Failed"},
      {DYO_EVENT_TAKEOVER, "ignored", "Active Host Failed"},
      {DYO_EVENT_SWITCHOVER, "Volume crashed", "Volume crashed"},
      {DYO_EVENT_SWITCHOVER, long_reason.c_str(), std::string(1023, 'r')},
      {DYO_EVENT_SWITCHOVER, nullptr, std::nullopt},
      {DYO_EVENT_SWITCHOVER_FAIL, "not a reason", std::nullopt},
  };
  for (const Case& c : cases) {
    TempRoot root;
    SetUpNode(root);
    // The call returns 0 in every case, because a missing reason is only logged and does not count
    // as a failure.
    EXPECT_EQ(DYOSendNotification(c.event, kPartnerSn, c.reason, nullptr, nullptr), 0) << std::hex << c.event;
    EXPECT_EQ(Param(root, kReasonKey), c.sent) << std::hex << c.event;
    const bool warned = root.Log().find("Error: No switchover reason here.") != std::string::npos;
    // The warning must appear only for a switchover that has a null reason.
    EXPECT_EQ(warned, c.event == DYO_EVENT_SWITCHOVER && c.reason == nullptr) << std::hex << c.event;
  }
}

TEST_F(Events, UnreadableSerialsAreSentEmpty) {
  // An empty ha.conf leaves both serials unreadable. The notification is still sent, with both
  // serial parameters set to empty strings, and only the local read logs a failure.
  root_.WriteFile("/usr/kivo/etc/kivodyo/ha.conf", "");
  EXPECT_EQ(DYOSendNotification(DYO_EVENT_WELCOME, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Param(root_, "%HA_LOCAL_HOST_SN%"), "");
  EXPECT_EQ(Param(root_, "%HA_REMOTE_HOST_SN%"), "");
  EXPECT_NE(root_.Log().find("Get local sn failed"), std::string::npos);
}

// Role 1 picks the active event and role 2 the passive one. Any other value, including 0, 4 and
// -1, picks the third.
TEST(EventForRole, ActiveAndPassiveHaveTheirOwnEventsAndEveryOtherRoleTheThird) {
  struct Case {
    int role;
    unsigned long expected;
  };
  const Case cases[] = {{1, DYO_EVENT_REBOOT_ACTIVE},
                        {2, DYO_EVENT_REBOOT_PASSIVE},
                        {0, DYO_EVENT_REBOOT_REMOTE},
                        {4, DYO_EVENT_REBOOT_REMOTE},
                        {-1, DYO_EVENT_REBOOT_REMOTE}};
  for (const Case& c : cases) {
    EXPECT_EQ(DYOGetEventIDByRoleStatus(c.role, DYO_EVENT_REBOOT_ACTIVE, DYO_EVENT_REBOOT_PASSIVE,
                                        DYO_EVENT_REBOOT_REMOTE),
              c.expected)
        << c.role;
  }
}

}  // namespace
}  // namespace dyo
