// Scenario support for the cluster's events: what a node's cluster event log
// (as `kivodyo events --json` lists it), its system log and its notification
// spool hold since a moment, counted by mail tag, and a bounded wait until
// they hold exactly the events a scenario expects.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "node/event_log.h"
#include "platform/chassis/chassis_state.h"
#include "platform/event_log.h"
#include "platform/notify.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_spool.h"
#include "sim/chassis_status.h"
#include "sim/role_move_testing.h"

namespace dyo::sim::chassis::testing {

// Events by mail tag ("0x..." for an identifier not in the table).
using EventCounts = std::map<std::string, int>;

inline std::string TagOf(unsigned long id) {
  if (const char* tag = DYOEventMailTag(id)) return tag;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%lx", id);
  return hex;
}

inline std::string Describe(const EventCounts& counts) {
  std::string out;
  for (const auto& [tag, n] : counts) out += tag + " x" + std::to_string(n) + " ";
  return out.empty() ? "(none)" : out;
}

class EventLogTest : public RoleMoveTest {
 protected:
  static long long Now() { return static_cast<long long>(std::time(nullptr)); }

  static long long Number(json_object* o, const char* key) {
    json_object* v = Member(o, key);
    return v != nullptr && json_object_is_type(v, json_type_int) ? json_object_get_int64(v) : -1;
  }

  // The root `node`'s manager runs on now (md0's content while it is active).
  std::string RootOf(const std::string& node) {
    const ChassisStatus st = ReadStatus(dir_);
    return ManagerRoot(dir_, st.nodes[FindNode(node)->board]);
  }
  std::string Md0Root() { return dyo::chassis::Chassis(dir_).ArrayRoot("md0"); }

  // `node`'s cluster event log since `since`, as its operator sees it.
  EventCounts ClusterEvents(const std::string& node, long long since, std::string* raw = nullptr) {
    const ToolResult r =
        Tool({"exec", node, "--", "kivodyo", "events", "--json", "--since", std::to_string(since)});
    if (raw != nullptr) *raw = r.output;
    EventCounts counts;
    json_object* all = r.code == 0 ? json_tokener_parse(r.output.c_str()) : nullptr;
    json_object* events = Member(all, "events");
    if (events != nullptr && json_object_is_type(events, json_type_array))
      for (size_t i = 0; i < json_object_array_length(events); ++i) {
        json_object* e = json_object_array_get_idx(events, i);
        const std::string tag = Text(e, "tag");
        ++counts[tag != "null" ? tag : Text(e, "event")];
      }
    if (all != nullptr) json_object_put(all);
    return counts;
  }

  // A log file below `root` (one JSON object per line) since `since`.
  static EventCounts FileEvents(const std::string& root, const char* log, long long since) {
    EventCounts counts;
    std::ifstream in(root + log);
    for (std::string line; std::getline(in, line);) {
      json_object* e = json_tokener_parse(line.c_str());
      if (e == nullptr) continue;
      if (Number(e, "time") >= since) ++counts[TagOf(std::stoul(Text(e, "event"), nullptr, 16))];
      json_object_put(e);
    }
    return counts;
  }

  // The notification records below `root` since `since`, each whole.
  static std::vector<json_object*> SpoolRecords(const std::string& root, long long since) {
    std::vector<json_object*> out;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(root + KIVO_NOTIFY_SPOOL_DIR, ec)) {
      if (f.path().extension() != ".json") continue;
      json_object* r = json_object_from_file(f.path().c_str());
      if (r == nullptr) continue;
      if (Number(r, "time") >= since) {
        out.push_back(r);
      } else {
        json_object_put(r);
      }
    }
    return out;
  }
  static EventCounts SpoolCounts(const std::string& root, long long since) {
    EventCounts counts;
    for (json_object* r : SpoolRecords(root, since)) {
      ++counts[Text(r, "mail_tag")];
      json_object_put(r);
    }
    return counts;
  }
  // The parameter `key` of the one spooled notification `tag` since `since`.
  static std::string SpoolParam(const std::string& root, long long since, const std::string& tag,
                                const char* key) {
    std::string value = "(no record)";
    for (json_object* r : SpoolRecords(root, since)) {
      if (Text(r, "mail_tag") == tag) value = Text(Member(r, "params"), key);
      json_object_put(r);
    }
    return value;
  }

  // Waits until `node`'s cluster log lists exactly `want` since `since`,
  // then expects the same in its system log and, unless `spooled` says
  // otherwise, in its notification spool. Both logs and the spool are read
  // in the root the node's manager runs on.
  void ExpectEvents(const std::string& node, long long since, const EventCounts& want, milliseconds bound,
                    const EventCounts* spooled = nullptr) {
    EventCounts seen;
    std::string raw;
    ASSERT_TRUE(PollUntil(
        "events " + Describe(want) + "on " + node,
        [&] { return (seen = ClusterEvents(node, since, &raw)) == want; }, std::chrono::steady_clock::now(),
        bound))
        << "cluster log: " << Describe(seen) << "\n"
        << raw;
    // The system log and the spool follow the cluster log within the same
    // call; a moment later nothing more has come.
    const std::string root = RootOf(node);
    const EventCounts& want_spooled = spooled != nullptr ? *spooled : want;
    dyo::testing::WaitFor(
        [&] {
          return FileEvents(root, KIVO_SYSTEM_EVENT_LOG_PATH, since) == want &&
                 SpoolCounts(root, since) == want_spooled;
        },
        kSlack);
    EXPECT_EQ(FileEvents(root, KIVO_SYSTEM_EVENT_LOG_PATH, since), want) << "system log of " << node;
    EXPECT_EQ(SpoolCounts(root, since), want_spooled) << "spool of " << node;
    EXPECT_EQ(ClusterEvents(node, since), want) << "cluster log of " << node << ", a moment later";
  }

  static std::string SerialOf(const std::string& node) { return FindNode(node)->serial; }
};

}  // namespace dyo::sim::chassis::testing
