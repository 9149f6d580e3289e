// The operator's view: a status store written into a node root, read back
// and shown as text (aligned columns, "unknown" for what is missing) and as
// JSON (parsed back, null for what is missing).
#include "tools/status_view.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace dyo::tools {
namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// What one node's columns must show; nullptr: missing (text "unknown", JSON
// null).
struct NodeWant {
  // Shown role name such as "active" or "passive". A stored number that has a name, even "unknown"
  // for 0, is a string here and not a missing value.
  const char* role;
  const char* boot_stage;
  const char* dyo_ip;
  const char* serial;
};

// Expected heartbeat flag. The store's "yes" is matched case-insensitively, so "YES" reads as
// kYes. Any other value that fits the eight-byte flag buffer, including "", reads as kNo. A
// missing key, or one too long for the buffer such as "yesterday" (nine letters plus its NUL),
// reads as kNone.
enum Flag { kNo, kYes, kNone };

// One store and what both forms must show for it. When `serials` is set, the local serial comes
// from the node's own serial and the partner's from ha.conf.
struct Case {
  const char* name;
  bool manager_running;
  bool serials;        // own serial and ha.conf with both nodes' serials
  std::string status;  // the whole ha.status
  NodeWant local, remote;
  // Names decoded from ha_runtime_status. For example, 2 shows healthy/none, 98 (0x62) shows
  // healthy/failover and 52 (0x34) shows error/upgrade. nullptr means the byte is missing, out of
  // 0..255, or holds codes that have no name.
  const char* health;
  const char* operation;
  Flag by_net, by_expander;
  // An empty stored address is a real value: the text form shows it as "none" and the JSON as "".
  const char* comm_ip;
};

// At 400 characters this exceeds the 180-byte address buffer, so a remote address of this length
// reads as missing rather than truncated.
const std::string kLongAddress(400, '1');

// The garbage case traces each rejection. "abc" is not a number. Role 7 has no name. The 20-digit
// stage and -1 are out of range. The ESC byte and the invalid UTF-8 byte 0xc3 each become '?'. A
// line without '=' is skipped without spoiling the keys around it.
const Case kCases[] = {
    {"both nodes known",
     true,
     true,
     "local_role=\"1\"\nremote_role=\"2\"\nlocal_boot_stage=\"3\"\nremote_boot_stage=\"3\"\n"
     "ha_runtime_status=\"2\"\nis_remote_alive_by_net=\"yes\"\nis_remote_alive_by_expander_hb=\"YES\"\n"
     "local_host_dyo_IP=\"169.254.1.1\"\nremote_host_dyo_IP=\"169.254.1.2\"\ncurrent_comm_ip=\"169.254.1."
     "2\"\n",
     {"active", "done", "169.254.1.1", "SNA0001"},
     {"passive", "done", "169.254.1.2", "SNB0002"},
     "healthy",
     "none",
     kYes,
     kYes,
     "169.254.1.2"},
    {"partner unknown",
     true,
     false,
     "local_role=\"4\"\nlocal_boot_stage=\"1\"\nis_remote_alive_by_net=\"no\"\nlocal_host_dyo_IP=\"169.254.1."
     "1\"\n"
     "current_comm_ip=\"\"\nha_runtime_status=\"1\"\n",
     {"junior", "checking", "169.254.1.1", nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     "unknown",
     "none",
     kNo,
     kNone,
     ""},
    {"operation in progress",
     true,
     true,
     "local_role=\"1\"\nremote_role=\"0\"\nlocal_boot_stage=\"2\"\nremote_boot_stage=\"0\"\n"
     "ha_runtime_status=\"98\"\n",
     {"active", "processing", nullptr, "SNA0001"},
     {"unknown", "unknown", nullptr, "SNB0002"},
     "healthy",
     "failover",
     kNone,
     kNone,
     nullptr},
    {"upgrade with an error",
     true,
     false,
     "ha_runtime_status=\"52\"\n",
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     "error",
     "upgrade",
     kNone,
     kNone,
     nullptr},
    {"garbage in the store",
     true,
     false,
     "local_role=\"abc\"\nremote_role=\"7\"\nlocal_boot_stage=\"99999999999999999999\"\nremote_boot_stage=\"-"
     "1\"\n"
     "ha_runtime_status=\"300\"\nis_remote_alive_by_net=\"yesterday\"\nis_remote_alive_by_expander_hb=\"\"\n"
     "local_host_dyo_IP=\"\x1b[2J10.0.0.1\"\nremote_host_dyo_IP=\"" +
         kLongAddress + "\"\ncurrent_comm_ip=\"\xc3(\"\nbroken line without a value\n",
     {nullptr, nullptr, "?[2J10.0.0.1", nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     nullptr,
     nullptr,
     kNone,
     kNo,
     "?("},
    {"codes outside the nibbles",
     true,
     false,
     "ha_runtime_status=\"127\"\n",
     {nullptr, nullptr, nullptr, nullptr},
     {nullptr, nullptr, nullptr, nullptr},
     nullptr,
     nullptr,
     kNone,
     kNone,
     nullptr},
};

// ---- text ----

std::string Trim(const std::string& s) {
  // Only spaces are trimmed. An all-space cell, such as the padding Line returns for a missing
  // row, becomes "".
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The table's rows by label, split at the columns of the "local remote"
// header (so a value out of its column shows up as a wrong value).
class TextView {
 public:
  // The first pass finds the header: a line that starts with a space and contains both "local" and
  // "remote". If several match, the last one wins. Rows are keyed by their text up to and
  // including the first colon.
  explicit TextView(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const std::string& line : lines) {
      const size_t l = line.find("local"), r = line.find("remote");
      if (line.rfind(" ", 0) == 0 && l != std::string::npos && r != std::string::npos) {
        local_col_ = l;
        remote_col_ = r;
      }
    }
    for (const std::string& line : lines) {
      const size_t colon = line.find(':');
      // Lines shorter than the local column are skipped, so the substr calls in Local and Single
      // never start past the end.
      if (colon == std::string::npos || line.size() < local_col_) continue;
      rows_[line.substr(0, colon + 1)] = line;
    }
  }
  // If no header was found, both columns stay 0 and the checks below would compare meaningless
  // slices. The test therefore asserts this first.
  bool ok() const { return local_col_ > 0 && remote_col_ > local_col_; }
  std::string Single(const std::string& label) const { return Trim(Line(label).substr(local_col_)); }
  std::string Local(const std::string& label) const {
    return Trim(Line(label).substr(local_col_, remote_col_ - local_col_));
  }
  std::string Remote(const std::string& label) const { return Trim(Line(label).substr(remote_col_)); }

 private:
  std::string Line(const std::string& label) const {
    const auto it = rows_.find(label);
    // A missing row becomes remote_col_+1 spaces. Every accessor can then slice it, and the label
    // shows up as a failed comparison against "" rather than an exception.
    return it == rows_.end() ? std::string(remote_col_ + 1, ' ') : it->second;
  }
  size_t local_col_ = 0, remote_col_ = 0;
  std::map<std::string, std::string> rows_;
};

// The text form shows a missing value as "unknown" and an empty stored value as "none".
std::string TextWord(const char* want) {
  if (want == nullptr) return "unknown";
  return want[0] == '\0' ? "none" : want;
}

std::string TextFlag(Flag f) { return f == kYes ? "alive" : f == kNo ? "not seen" : "unknown"; }

void CheckText(const Case& c, const std::string& text) {
  SCOPED_TRACE(text);
  const TextView view(text);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view.Single("Manager:"), c.manager_running ? "running" : "not running");
  // Pointers to members let one loop check all four per-node rows in both columns.
  const struct {
    const char* label;
    const char* NodeWant::*field;
  } rows[] = {
      {"Role:", &NodeWant::role},
      {"Boot stage:", &NodeWant::boot_stage},
      {"Link address:", &NodeWant::dyo_ip},
      {"Serial:", &NodeWant::serial},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(view.Local(row.label), TextWord(c.local.*row.field)) << row.label;
    EXPECT_EQ(view.Remote(row.label), TextWord(c.remote.*row.field)) << row.label;
  }
  EXPECT_EQ(view.Single("Runtime health:"), TextWord(c.health));
  EXPECT_EQ(view.Single("Runtime operation:"), TextWord(c.operation));
  EXPECT_EQ(view.Single("Heartbeat network:"), TextFlag(c.by_net));
  EXPECT_EQ(view.Single("Heartbeat expander:"), TextFlag(c.by_expander));
  EXPECT_EQ(view.Single("Comm address:"), TextWord(c.comm_ip));
}

// ---- JSON ----

void ExpectString(json_object* parent, const char* key, const char* want) {
  json_object* value = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(parent, key, &value)) << key << " must always be present";
  if (want == nullptr) {
    EXPECT_EQ(value, nullptr) << key;
  } else {
    ASSERT_TRUE(json_object_is_type(value, json_type_string)) << key;
    EXPECT_STREQ(json_object_get_string(value), want) << key;
  }
}

void ExpectFlag(json_object* parent, const char* key, Flag want) {
  json_object* value = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(parent, key, &value)) << key;
  if (want == kNone) {
    EXPECT_EQ(value, nullptr) << key;
  } else {
    ASSERT_TRUE(json_object_is_type(value, json_type_boolean)) << key;
    EXPECT_EQ(json_object_get_boolean(value), want == kYes ? 1 : 0) << key;
  }
}

// Returns nullptr both for an absent key and for a null value. Callers that need an object assert
// its type, which fails on nullptr.
json_object* Member(json_object* parent, const char* key) {
  json_object* value = nullptr;
  json_object_object_get_ex(parent, key, &value);
  return value;
}

void ExpectNode(json_object* root, const char* key, const NodeWant& want) {
  json_object* node = Member(root, key);
  ASSERT_TRUE(json_object_is_type(node, json_type_object)) << key;
  ExpectString(node, "role", want.role);
  ExpectString(node, "boot_stage", want.boot_stage);
  ExpectString(node, "dyo_ip", want.dyo_ip);
  ExpectString(node, "serial", want.serial);
}

// Two checks make sure the form is one line: the first newline must also be the last character,
// and the tokener must finish with success. Together they reject a truncated object or a value
// whose newline was not escaped.
void CheckJson(const Case& c, const std::string& text) {
  SCOPED_TRACE(text);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  json_tokener* tok = json_tokener_new();
  json_object* root = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
  const bool whole = json_tokener_get_error(tok) == json_tokener_success;
  json_tokener_free(tok);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(json_object_is_type(root, json_type_object));
  json_object* running = Member(root, "manager_running");
  ASSERT_TRUE(json_object_is_type(running, json_type_boolean));
  EXPECT_EQ(json_object_get_boolean(running), c.manager_running ? 1 : 0);
  ExpectNode(root, "local", c.local);
  ExpectNode(root, "remote", c.remote);
  json_object* runtime = Member(root, "runtime_status");
  ASSERT_TRUE(json_object_is_type(runtime, json_type_object));
  ExpectString(runtime, "health", c.health);
  ExpectString(runtime, "operation", c.operation);
  ExpectFlag(root, "remote_alive_by_net", c.by_net);
  ExpectFlag(root, "remote_alive_by_expander_hb", c.by_expander);
  ExpectString(root, "current_comm_ip", c.comm_ip);
  // Releases the whole parsed tree; the member pointers taken above are borrowed from it.
  json_object_put(root);
}

// Each case gets a fresh TempRoot and NodeFiles, so no serial, manager marker or store carries
// over into the next case.
TEST(StatusView, ShowsTheStoreAsTextAndJson) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const NodeFiles node(root);
    if (c.manager_running) node.StartManager();
    if (c.serials) {
      node.SetSerial("SNA0001");
      node.SetConf("sn0", "SNA0001");
      node.SetConf("sn1", "SNB0002");
    }
    // The whole store is written at once, replacing any earlier content. In the garbage case the
    // string includes a line that has no value.
    root.WriteFile("/tmp/dyo/ha.status", c.status);
    const StatusView view = ReadStatusView();
    CheckText(c, FormatStatusText(view));
    CheckJson(c, FormatStatusJson(view));
  }
}

// There is no NodeFiles here, so there is no manager, no serials and no store. Every row must read
// "unknown" and every JSON value null, and "Manager:" must read "not running".
TEST(StatusView, NoStoreAtAllShowsEverythingUnknown) {
  TempRoot root;
  const StatusView view = ReadStatusView();
  const Case nothing{"no store", false, false, "", {}, {}, nullptr, nullptr, kNone, kNone, nullptr};
  CheckText(nothing, FormatStatusText(view));
  CheckJson(nothing, FormatStatusJson(view));
}

TEST(StatusView, ALongValueWidensTheLocalColumn) {
  TempRoot root;
  NodeFiles(root).StartManager();
  // At 35 characters this fits the 180-byte address buffer. It is wider than a single address, so
  // the remote column must start further right for both values to come back whole.
  const std::string ips = "169.254.1.1,169.254.2.1,169.254.3.1";
  root.WriteFile("/tmp/dyo/ha.status",
                 "local_host_dyo_IP=\"" + ips + "\"\nremote_host_dyo_IP=\"169.254.1.2\"\n");
  const TextView text(FormatStatusText(ReadStatusView()));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.Local("Link address:"), ips);
  EXPECT_EQ(text.Remote("Link address:"), "169.254.1.2");
}

// ---- the healthy word and the partner's boot stage ----

// `status` as the whole store, read back: the text rows and the parsed JSON
// (to be released with json_object_put).
struct Shown {
  std::string text;
  json_object* json = nullptr;
};

// The TempRoot is destroyed on return, but the text and JSON have already been formed from the
// view by then. json_tokener_parse yields nullptr on invalid JSON, which callers assert against.
Shown Show(const std::string& status) {
  TempRoot root;
  NodeFiles(root).StartManager();
  root.WriteFile("/tmp/dyo/ha.status", status);
  const StatusView view = ReadStatusView();
  return {FormatStatusText(view), json_tokener_parse(FormatStatusJson(view).c_str())};
}

// Worked words. 32769 is 0x8001, with bits 0 and 15 set. 65536 is 0x10000, whose only bit classes
// the word as unknown. 65544 is 0x10008. -2147483520 is read as signed and cast to uint32 as
// 0x80000080, and its top bit has no name. 4294967296 is 2^32, above UINT32_MAX, so it is rejected
// like "abc".
TEST(StatusView, HealthyWordShowsItsClassAndTheNamesOfItsBits) {
  const struct {
    const char* stored;  // nullptr: no key
    const char* text;    // "Healthy status:"
    const char* bits;    // "Healthy bits:"
    long long word;      // JSON; -1: null
    const char* cls;     // JSON class
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, "unknown", "unknown", -1, nullptr, {}},
      {"0", "healthy (0x00000000)", "none", 0, "healthy", {}},
      {"32769",
       "warning (0x00008001)",
       "passive-part-missing,partner-not-by-network",
       0x8001,
       "warning",
       {"passive-part-missing", "partner-not-by-network"}},
      {"65536", "unknown (0x00010000)", "unreadable-input", 0x10000, "unknown", {"unreadable-input"}},
      {"65544",
       "error (0x00010008)",
       "active-service-failed,unreadable-input",
       0x10008,
       "error",
       {"active-service-failed", "unreadable-input"}},
      // Stored signed: the top bit, which has no name, is shown by value.
      {"-2147483520",
       "warning (0x80000080)",
       "heartbeat-link,0x80000000",
       0x80000080,
       "warning",
       {"heartbeat-link", "0x80000000"}},
      {"abc", "unknown", "unknown", -1, nullptr, {}},
      {"4294967296", "unknown", "unknown", -1, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored == nullptr ? "(no key)" : c.stored);
    // The no-key case still writes a store, holding only local_role. The healthy key is then the
    // only thing missing, and the text must still find its header.
    const Shown shown = Show(c.stored == nullptr ? "local_role=\"1\"\n"
                                                 : std::string("healthy_status=\"") + c.stored + "\"\n");
    const TextView text(shown.text);
    ASSERT_TRUE(text.ok()) << shown.text;
    EXPECT_EQ(text.Single("Healthy status:"), c.text);
    EXPECT_EQ(text.Single("Healthy bits:"), c.bits);

    ASSERT_NE(shown.json, nullptr);
    json_object* healthy = Member(shown.json, "healthy_status");
    ASSERT_TRUE(json_object_is_type(healthy, json_type_object));
    json_object* word = Member(healthy, "word");
    json_object* bits = Member(healthy, "bits");
    // A missing word leaves both "word" and "bits" null, and "class" null as well (checked below).
    if (c.word < 0) {
      EXPECT_EQ(word, nullptr);
      EXPECT_EQ(bits, nullptr);
    } else {
      ASSERT_TRUE(json_object_is_type(word, json_type_int));
      EXPECT_EQ(json_object_get_int64(word), c.word);
      ASSERT_TRUE(json_object_is_type(bits, json_type_array));
      std::vector<std::string> names;
      // The bits are collected in array order, which must be lowest bit first, so the order in the
      // cases above is part of the check.
      for (size_t i = 0; i < json_object_array_length(bits); ++i)
        names.push_back(json_object_get_string(json_object_array_get_idx(bits, i)));
      EXPECT_EQ(names, c.names);
    }
    ExpectString(healthy, "class", c.cls);
    json_object_put(shown.json);
  }
}

// The partner's boot stage: its stored key when there is one, else "done"
// from the boot-done notice the partner sent, unless the partner was lost
// since.
TEST(StatusView, PartnerBootStageComesFromItsKeyOrItsBootDoneNotice) {
  // The stored remote_boot_stage takes precedence: "1" shows "checking" even with a boot-done
  // notice. Notice values 1 and 3 give "done"; 5 and 0 leave the stage missing. A local stage
  // never fills in the partner's.
  const struct {
    const char* status;
    const char* want;  // nullptr: unknown / null
  } cases[] = {
      {"remote_boot_done_status=\"1\"\n", "done"},
      {"remote_boot_done_status=\"3\"\n", "done"},
      {"remote_boot_done_status=\"5\"\n", nullptr},  // lost since
      {"remote_boot_done_status=\"0\"\n", nullptr},
      {"remote_boot_stage=\"1\"\nremote_boot_done_status=\"1\"\n", "checking"},
      {"local_boot_stage=\"3\"\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const Shown shown = Show(c.status);
    const TextView text(shown.text);
    ASSERT_TRUE(text.ok()) << shown.text;
    EXPECT_EQ(text.Remote("Boot stage:"), TextWord(c.want));
    ASSERT_NE(shown.json, nullptr);
    ExpectString(Member(shown.json, "remote"), "boot_stage", c.want);
    json_object_put(shown.json);
  }
}

}  // namespace
}  // namespace dyo::tools
