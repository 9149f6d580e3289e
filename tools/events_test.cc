// `kivodyo events`: the times --since accepts, the log lines read back
// (malformed and over-long ones skipped), both output forms, and the round
// trip from the platform's log writer.
#include "tools/events.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/testing/temp_root.h"
#include "tools/cli.h"
#include "tools/cli_run_testing.h"

namespace dyo::tools {
namespace {

using cli_testing::Outcome;
using cli_testing::RunInProcess;

using testing::TempRoot;

constexpr int64_t kDec13 = 1797198601;  // 2026-12-13T21:50:01Z

// Puts the verb first, so callers pass only the verb's options.
Outcome RunEvents(std::vector<const char*> args) {
  args.insert(args.begin(), "events");
  return RunInProcess(std::move(args));
}

// One log line at level 3, with `texts` spliced in as raw JSON, so tests can write nulls, wrong
// types or escapes.
std::string Line(int64_t time, const char* event, const char* texts) {
  return "{\"time\": " + std::to_string(time) + ", \"level\": 3, \"event\": \"" + event +
         "\", \"texts\": " + texts + "}\n";
}

TEST(EventsSince, TakesEpochSecondsOrUtcDateAndTime) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  };
  // Each refusal covers one rule: no sign, no overflow, the exact 19-character layout, and no date
  // that timegm would roll over (February 30, a non-leap February 29, hour 24, month 13).
  const Case cases[] = {
      {"0", 0},
      {"1797198601", kDec13},
      {"2026-12-13T21:50:01", kDec13},
      {"2024-02-29T00:00:00", 1709164800},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"12a", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"2026-12-13 21:50:01", std::nullopt},
      {"2026-12-13T21:50:01Z", std::nullopt},
      {"2026-1-13T21:50:01", std::nullopt},
      {"2026-02-30T00:00:00", std::nullopt},
      {"2025-02-29T00:00:00", std::nullopt},
      {"2026-12-13T24:00:00", std::nullopt},
      {"2026-13-01T00:00:00", std::nullopt},
      {"2026-12-13T21:5x:01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSince(c.text), c.expected) << "\"" << c.text << "\"";
}

// Write puts content at the event log's path inside a temporary root, which the tool reads in
// process.
class EventsLog : public ::testing::Test {
 protected:
  void Write(const std::string& content) { root_.WriteFile(KIVO_DYO_EVENT_LOG_PATH, content); }
  TempRoot root_;
};

TEST_F(EventsLog, ShowsEachEventOnOneLineOldestFirst) {
  // The lines are out of time order to show that the log's order is kept and nothing is sorted.
  // 0x1345000a has no tag and prints "-", and the empty texts array adds nothing after the tag.
  Write(Line(kDec13 + 60, "0x13450003", "[\"SN-B\", null, null, null]") +
        Line(kDec13, "0x13450002", "[\"SN-B\", \"Manual Trigger\", null, null]") +
        Line(kDec13 + 120, "0x1345000a", "[null, null, null, \"tab\\there\\u001b[2J\"]") +
        Line(kDec13 + 180, "0x13450004", "[]"));
  const Outcome r = RunEvents({});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            "2026-12-13 21:51:01  level 3  0x13450003  dyo_switchover_fail  SN-B\n"
            "2026-12-13 21:50:01  level 3  0x13450002  dyo_switchover  SN-B | Manual Trigger\n"
            "2026-12-13 21:52:01  level 3  0x1345000a  -  tab?here?[2J\n"
            "2026-12-13 21:53:01  level 3  0x13450004  dyo_welcome\n")
      << "the log's order is kept; control characters are not passed to the terminal";
}

// The second event has no tag, so its "tag" member must be present with a JSON null, not left out.
TEST_F(EventsLog, JsonListsEveryFieldWithTheTagOrNull) {
  Write(Line(kDec13, "0x13450002", "[\"SN-B\", \"Manual Trigger\", null, null]") +
        Line(kDec13, "0x1345000a", "[\"x\"]"));
  const Outcome r = RunEvents({"--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::unique_ptr<json_object, decltype(&json_object_put)> root(json_tokener_parse(r.out.c_str()),
                                                                      &json_object_put);
  ASSERT_TRUE(root) << r.out;
  json_object* events = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(root.get(), "events", &events));
  ASSERT_EQ(json_object_array_length(events), 2u);
  const auto field = [&](size_t i, const char* key) {
    json_object* v = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(events, i), key, &v);
    return v;
  };
  EXPECT_EQ(json_object_get_int64(field(0, "time")), kDec13);
  EXPECT_STREQ(json_object_get_string(field(0, "time_text")), "2026-12-13T21:50:01Z");
  EXPECT_EQ(json_object_get_int(field(0, "level")), 3);
  EXPECT_STREQ(json_object_get_string(field(0, "event")), "0x13450002");
  EXPECT_STREQ(json_object_get_string(field(0, "tag")), "dyo_switchover");
  json_object* texts = field(0, "texts");
  ASSERT_EQ(json_object_array_length(texts), 4u);
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(texts, 1)), "Manual Trigger");
  // json-c returns nullptr for a JSON null element, so this checks that the third text stays null
  // in its slot.
  EXPECT_EQ(json_object_array_get_idx(texts, 2), nullptr);
  json_object* tag = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(json_object_array_get_idx(events, 1), "tag", &tag));
  EXPECT_EQ(tag, nullptr);
}

// Each bad line is followed by a good one, so a bad line that swallowed its neighbour would lower
// the count. Good lines number bad lines plus one: one at the start and one after each bad line.
// The half line at the end adds none.
TEST_F(EventsLog, MalformedAndOverlongLinesAreSkipped) {
  const std::string good = Line(kDec13, "0x13450001", "[\"SN-B\"]");
  // A NUL in the middle of the record must refuse the line, even though what comes before it looks
  // like JSON.
  static constexpr char kWithNul[] =
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\",\0 \"texts\": []}\n";
  const std::string bad[] = {
      "not json\n",
      "\n",
      "[1, 2]\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\"}\n",
      "{\"time\": \"1\", \"level\": 3, \"event\": \"0x13450001\", \"texts\": []}\n",
      "{\"time\": 1, \"level\": 3, \"event\": 322240513, \"texts\": []}\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"13450001\", \"texts\": []}\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x1345zz01\", \"texts\": []}\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\", \"texts\": [1]}\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\", \"texts\": [\"a\", \"b\", \"c\", \"d\", "
      "\"e\"]}\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\", \"texts\": [[[[\"deep\"]]]]}\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\", \"texts\": []} trailing\n",
      "{\"time\": 1, \"level\": 3, \"event\": \"0x13450001\", \"texts\": [\"" +
          std::string(kMaxEventLineBytes, 'x') + "\"]}\n",
      std::string(kWithNul, sizeof kWithNul - 1),
  };
  std::string content = good;
  for (const auto& line : bad) content += line + good;
  // A last line cut short by a failed write.
  Write(content + good.substr(0, good.size() / 2));

  std::vector<EventRecord> events;
  std::string error;
  ASSERT_TRUE(ReadEvents(root_.Path(KIVO_DYO_EVENT_LOG_PATH), std::nullopt, &events, &error)) << error;
  EXPECT_EQ(events.size(), std::size(bad) + 1);
  for (const auto& e : events) EXPECT_EQ(e.event, "0x13450001");
}

TEST_F(EventsLog, LongTextsAreCutWhenShown) {
  // 3000 bytes go in; reading keeps kMaxEventTextBytes of them and still keeps the record.
  Write(Line(kDec13, "0x13450002", ("[\"SN-B\", \"" + std::string(3000, 'r') + "\"]").c_str()));
  std::vector<EventRecord> events;
  std::string error;
  ASSERT_TRUE(ReadEvents(root_.Path(KIVO_DYO_EVENT_LOG_PATH), std::nullopt, &events, &error));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].texts.at(1), std::string(kMaxEventTextBytes, 'r'));
}

TEST_F(EventsLog, SinceKeepsTheEventsFromThatTimeOn) {
  // The three times sit one second apart around kDec13, so both forms of --since must drop only
  // the earlier one; the bound is inclusive.
  Write(Line(kDec13 - 1, "0x13450001", "[]") + Line(kDec13, "0x13450002", "[]") +
        Line(kDec13 + 1, "0x13450003", "[]"));
  for (const char* since : {"1797198601", "2026-12-13T21:50:01"}) {
    const Outcome r = RunEvents({"--since", since, "--json"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out.find("0x13450001"), std::string::npos) << since;
    EXPECT_NE(r.out.find("0x13450002"), std::string::npos) << since;
    EXPECT_NE(r.out.find("0x13450003"), std::string::npos) << since;
  }
}

// With no log at all, both output forms succeed with empty output.
TEST_F(EventsLog, AMissingLogIsAnEmptyListAndAnUnreadableOneAnError) {
  Outcome r = RunEvents({});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out, "");
  r = RunEvents({"--json"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out, "{\"events\":[]}\n");

  // A directory at the log's path makes reading fail, and the error must name the log's file.
  root_.MakeDir(KIVO_DYO_EVENT_LOG_PATH);
  r = RunEvents({});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_NE(r.err.find("events.log"), std::string::npos) << r.err;
}

TEST_F(EventsLog, BadOptionsAreUsageErrors) {
  // Covers a missing value, an unparsable time, repeated options and extra arguments; each must
  // exit with the usage code and print nothing on stdout.
  const std::vector<std::vector<const char*>> cases = {
      {"--since"}, {"--since", "yesterday"}, {"--since", "1", "--since", "2"}, {"--json", "--json"},
      {"extra"},   {"--json", "extra"},
  };
  for (const auto& args : cases) {
    const Outcome r = RunEvents(args);
    EXPECT_EQ(r.code, kExitUsage) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: "), std::string::npos);
  }
}

// Writes through the platform's logger rather than by hand, so the line format is checked against
// the real writer. The SYSTEM-type event must not appear, because it goes to a different log.
TEST_F(EventsLog, ReadsWhatTheLogWriterWrites) {
  ASSERT_EQ(KIVOLogSet1(KIVO_LOG_TYPE_DYO, 3, 0x13450002, "SN-B", "Manual Trigger", nullptr, nullptr), 0);
  ASSERT_EQ(KIVOLogSet1(KIVO_LOG_TYPE_SYSTEM, 1, 0x13450004, "SN-A", nullptr, nullptr, nullptr), 0);
  const Outcome r = RunEvents({});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("  level 3  0x13450002  dyo_switchover  SN-B | Manual Trigger\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("0x13450004"), std::string::npos) << "the system log is not the cluster's";
}

}  // namespace
}  // namespace dyo::tools
