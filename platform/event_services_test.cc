// The log writer, the string hash and the notification spool: record
// formats, refusals, and that nothing partial is ever left for a reader.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/kv_file.h"
#include "platform/event_log.h"
#include "platform/notify.h"
#include "platform/sz_hash.h"
#include "platform/testing/temp_root.h"

namespace dyo {
namespace {

using testing::TempRoot;
using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Yields an empty pointer when the text is not valid JSON, which the ASSERT_TRUE checks catch.
Json Parse(const std::string& text) { return Json(json_tokener_parse(text.c_str()), &json_object_put); }

// Splits on newlines. The log's final newline adds no empty entry, so two appended events give
// exactly two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

json_object* Field(json_object* obj, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(obj, key, &value) ? value : nullptr;
}

// A directory that cannot be opened yields an empty list, so a spool never created counts as
// empty.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

TEST(EventLogWriter, EachLogTypeAppendsOneJsonLineToItsOwnFile) {
  struct Case {
    int type;
    const char* path;
    const char* other;
  };
  // Each type is paired with the other log's path to prove the event lands nowhere else. The
  // setting type shares the system log.
  const Case cases[] = {{KIVO_LOG_TYPE_DYO, KIVO_DYO_EVENT_LOG_PATH, KIVO_SYSTEM_EVENT_LOG_PATH},
                        {KIVO_LOG_TYPE_SYSTEM, KIVO_SYSTEM_EVENT_LOG_PATH, KIVO_DYO_EVENT_LOG_PATH},
                        {KIVO_LOG_TYPE_SETTING, KIVO_SYSTEM_EVENT_LOG_PATH, KIVO_DYO_EVENT_LOG_PATH}};
  for (const Case& c : cases) {
    // A new TempRoot per case, so each case's log files hold only that case's two events.
    TempRoot root;
    const time_t before = time(nullptr);
    // Quotes and a newline in a text check that escaping keeps the record on one parseable line.
    // Two texts are null.
    ASSERT_EQ(KIVOLogSet1(c.type, 3, 0x13450002, "SN-B", "Manual \"Trigger\"\n", nullptr, nullptr), 0);
    ASSERT_EQ(KIVOLogSet1(c.type, 1, 0x13450004, nullptr, nullptr, nullptr, "last"), 0);
    EXPECT_FALSE(root.Exists(c.other)) << c.path;

    const auto lines = Lines(root.ReadFile(c.path));
    ASSERT_EQ(lines.size(), 2u) << c.path;
    const Json first = Parse(lines[0]);
    ASSERT_TRUE(first) << lines[0];
    // The stamp must not predate the clock reading taken just before the writes.
    EXPECT_GE(json_object_get_int64(Field(first.get(), "time")), before);
    EXPECT_EQ(json_object_get_int(Field(first.get(), "level")), 3);
    EXPECT_STREQ(json_object_get_string(Field(first.get(), "event")), "0x13450002");
    json_object* texts = Field(first.get(), "texts");
    ASSERT_EQ(json_object_array_length(texts), 4u);
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(texts, 0)), "SN-B");
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(texts, 1)), "Manual \"Trigger\"\n");
    // Null texts come back as JSON null, which the array lookup reports as nullptr.
    EXPECT_EQ(json_object_array_get_idx(texts, 2), nullptr);
    EXPECT_EQ(json_object_array_get_idx(texts, 3), nullptr);

    const Json second = Parse(lines[1]);
    ASSERT_TRUE(second) << lines[1];
    EXPECT_EQ(json_object_get_int(Field(second.get(), "level")), 1);
    texts = Field(second.get(), "texts");
    EXPECT_EQ(json_object_array_get_idx(texts, 0), nullptr);
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(texts, 3)), "last");
  }
}

TEST(EventLogWriter, LongTextsAreCutAndOtherLogTypesRefused) {
  TempRoot root;
  const std::string long_text(5000, 'x');
  ASSERT_EQ(KIVOLogSet1(KIVO_LOG_TYPE_DYO, 3, 1, long_text.c_str(), nullptr, nullptr, nullptr), 0);
  const Json rec = Parse(root.ReadFile(KIVO_DYO_EVENT_LOG_PATH));
  ASSERT_TRUE(rec);
  const char* kept = json_object_get_string(json_object_array_get_idx(Field(rec.get(), "texts"), 0));
  // 5000 bytes in, KIVO_LOG_TEXT_SIZE - 1 = 1023 bytes kept.
  EXPECT_EQ(std::string(kept), std::string(KIVO_LOG_TEXT_SIZE - 1, 'x'));

  // These values sit next to or between the accepted types 1, 2 and 10.
  for (const int type : {0, 3, 9, 11, -1}) {
    EXPECT_EQ(KIVOLogSet1(type, 3, 1, "x", nullptr, nullptr, nullptr), -1) << type;
  }
}

TEST(EventLogWriter, AnUnwritableLogFails) {
  TempRoot root;
  // The log's directory is taken by a file: neither created nor opened.
  root.WriteFile("/var/log/kivodyo", "not a directory");
  EXPECT_EQ(KIVOLogSet1(KIVO_LOG_TYPE_DYO, 3, 1, "x", nullptr, nullptr, nullptr), -1);
  // The blocking file is left untouched by the failed attempt.
  EXPECT_EQ(root.ReadFile("/var/log/kivodyo"), "not a directory");
  // The system log lives under another directory, so the blocked path does not affect it.
  EXPECT_EQ(KIVOLogSet1(KIVO_LOG_TYPE_SYSTEM, 3, 1, "x", nullptr, nullptr, nullptr), 0);
}

// Four forked children each append 40 events carrying four 1000-byte texts, making lines of about
// 4 KB each.
TEST(EventLogWriter, WritersInSeveralProcessesNeverInterleave) {
  TempRoot root;
  constexpr int kWriters = 4;
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each writer repeats its own letter, so a mixed line would show two letters.
      const std::string text(1000, static_cast<char>('a' + w));
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        failed |=
            KIVOLogSet1(KIVO_LOG_TYPE_DYO, 1, i, text.c_str(), text.c_str(), text.c_str(), text.c_str());
      }
      // _exit skips the exit handlers and static destructors the child inherited from the parent.
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = Lines(root.ReadFile(KIVO_DYO_EVENT_LOG_PATH));
  // 4 × 40 = 160 lines: no record lost, and none split across lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kEach));
  for (const auto& line : lines) {
    const Json rec = Parse(line);
    ASSERT_TRUE(rec) << line.substr(0, 80);
    const std::string first = json_object_get_string(json_object_array_get_idx(Field(rec.get(), "texts"), 0));
    const std::string last = json_object_get_string(json_object_array_get_idx(Field(rec.get(), "texts"), 3));
    // Equal first and last texts of a single letter mean each line came whole from one writer.
    EXPECT_EQ(first, last);
    EXPECT_EQ(first, std::string(1000, first[0]));
  }
}

TEST(StringHash, HoldsAtMostItsSizeAndReplacesInPlace) {
  KLIBC_SZ_HASH* hash = KLIBCSzHashAlloc(2);
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(KLIBCSzHashSetValue(hash, "a", "1"), 0);
  EXPECT_EQ(KLIBCSzHashSetValue(hash, "b", "2"), 0);
  // The hash made for two entries is full, so a third key is refused with KLIBC_ERR_LIST_TOO_LONG.
  EXPECT_EQ(KLIBCSzHashSetValue(hash, "c", "3"), -1);
  EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_LIST_TOO_LONG);
  // Replacing an existing key does not count against the size.
  EXPECT_EQ(KLIBCSzHashSetValue(hash, "a", "one"), 0) << "a known key is replaced even when full";
  EXPECT_STREQ(KLIBCSzHashGetValue(hash, "a"), "one");
  EXPECT_EQ(KLIBCSzHashGetValue(hash, "c"), nullptr);
  EXPECT_EQ(KLIBCSzHashCount(hash), 2);
  EXPECT_EQ(KLIBCSzHashSetValue(hash, nullptr, "x"), -1);
  EXPECT_EQ(KLIBCSzHashSetValue(hash, "x", nullptr), -1);
  // A null key or a null value is refused with KLIBC_ERR_BAD_PARAM.
  EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAM);
  KLIBCSzHashFree(hash);
  // Freeing null is accepted.
  KLIBCSzHashFree(nullptr);
  // Zero and negative sizes yield no hash.
  EXPECT_EQ(KLIBCSzHashAlloc(0), nullptr);
  EXPECT_EQ(KLIBCSzHashAlloc(-5), nullptr);
}

class NotificationSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    hash_ = KLIBCSzHashAlloc(8);
    ASSERT_NE(hash_, nullptr);
    // The reason holds a quote, a slash and a newline, to check that escaping survives the round
    // trip through the spool.
    ASSERT_EQ(KLIBCSzHashSetValue(hash_, "%HA_LOCAL_HOST_SN%", "SN-A"), 0);
    ASSERT_EQ(KLIBCSzHashSetValue(hash_, "%HA_FAILOVER_REASON%", "a \"quoted\"/odd\nreason"), 0);
  }
  void TearDown() override { KLIBCSzHashFree(hash_); }
  // The spool directory as it sits inside this test's root.
  std::string Spool() const { return root_.Path(KIVO_NOTIFY_SPOOL_DIR); }

  TempRoot root_;
  KLIBC_SZ_HASH* hash_ = nullptr;
};

TEST_F(NotificationSpool, EachSendIsOneRenamedRecordWithEveryParameter) {
  const time_t before = time(nullptr);
  ASSERT_EQ(KIVOSysNotifySendNotifiction("dyo_switchover", hash_), 0);
  ASSERT_EQ(KIVOSysNotifySendNotifiction("dyo_takeover", hash_), 0);
  auto names = DirEntries(Spool());
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::string> tags;
  for (const auto& name : names) {
    // <epoch-ns>-<pid>-<counter>.json
    ASSERT_EQ(name.find(std::string("-") + std::to_string(getpid()) + "-"), name.find('-')) << name;
    ASSERT_EQ(name.substr(name.size() - 5), ".json") << name;
    // Everything before the first dash must be digits: the time part of the name.
    EXPECT_EQ(name.find_first_not_of("0123456789"), name.find('-')) << name;
    const Json rec = Parse(root_.ReadFile(std::string(KIVO_NOTIFY_SPOOL_DIR) + "/" + name));
    ASSERT_TRUE(rec) << name;
    EXPECT_GE(json_object_get_int64(Field(rec.get(), "time")), before);
    tags.push_back(json_object_get_string(Field(rec.get(), "mail_tag")));
    json_object* params = Field(rec.get(), "params");
    // Exactly the two entries put in the hash by SetUp.
    EXPECT_EQ(json_object_object_length(params), 2);
    EXPECT_STREQ(json_object_get_string(Field(params, "%HA_LOCAL_HOST_SN%")), "SN-A");
    EXPECT_STREQ(json_object_get_string(Field(params, "%HA_FAILOVER_REASON%")), "a \"quoted\"/odd\nreason");
  }
  std::sort(tags.begin(), tags.end());
  // Sorted because directory order is not fixed.
  EXPECT_EQ(tags, (std::vector<std::string>{"dyo_switchover", "dyo_takeover"}));
}

TEST_F(NotificationSpool, ASpoolThatIsNotADirectoryFailsAndLeavesNothing) {
  // A plain file occupies the spool directory's path.
  root_.WriteFile("/var/spool/kivo_notify", "in the way");
  EXPECT_EQ(KIVOSysNotifySendNotifiction("dyo_takeover", hash_), -1);
  EXPECT_EQ(root_.ReadFile("/var/spool/kivo_notify"), "in the way");
  // Nothing, not even a temporary file, is left beside the blocking file.
  EXPECT_EQ(DirEntries(root_.Path("/var/spool")), std::vector<std::string>{"kivo_notify"});
}

TEST_F(NotificationSpool, MissingArgumentsFail) {
  EXPECT_EQ(KIVOSysNotifySendNotifiction(nullptr, hash_), -1);
  EXPECT_EQ(KIVOSysNotifySendNotifiction("dyo_takeover", nullptr), -1);
  EXPECT_EQ(KIVOSysNotifySendNotifictionEx(nullptr, hash_, 0), -1);
  // Refused calls leave no spool entry behind.
  EXPECT_TRUE(DirEntries(Spool()).empty());
}

// The form with options takes a notification without parameters.
TEST_F(NotificationSpool, ExtendedSendSpoolsWithOrWithoutParameters) {
  // Without a hash the call still succeeds; the last argument is 3 here and 0 below.
  ASSERT_EQ(KIVOSysNotifySendNotifictionEx("dyo_plain", nullptr, 3), 0);
  ASSERT_EQ(KIVOSysNotifySendNotifictionEx("dyo_params", hash_, 0), 0);
  std::map<std::string, int> params;
  for (const auto& name : DirEntries(Spool())) {
    const Json rec = Parse(root_.ReadFile(std::string(KIVO_NOTIFY_SPOOL_DIR) + "/" + name));
    ASSERT_TRUE(rec) << name;
    params[json_object_get_string(Field(rec.get(), "mail_tag"))] =
        json_object_object_length(Field(rec.get(), "params"));
  }
  // The record sent without a hash has no parameters; the other has both SetUp entries.
  EXPECT_EQ(params, (std::map<std::string, int>{{"dyo_params", 2}, {"dyo_plain", 0}}));
}

}  // namespace
}  // namespace dyo
