// The text and JSON forms of the operator's view.
#include <json-c/json.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/status_names.h"
#include "tools/status_view.h"

namespace dyo::tools {
namespace {

using status::BootStageName;
using status::HealthName;
using status::OperationName;
using status::RoleName;

// Shown for any value that could not be read, as opposed to "none" for a value that was read as
// empty.
constexpr const char* kUnknown = "unknown";
// Labels are padded to kLabelWidth. The local column is at least kMinColumnWidth wide and grows to
// its longest value plus two spaces.
constexpr int kLabelWidth = 20;
constexpr int kMinColumnWidth = 17;

// The name of a stored code, or nullptr when it is missing or no code.
const char* CodeName(const std::optional<long>& code, const char* (*name)(long)) {
  return code ? name(*code) : nullptr;
}

// Health and Operation mask the same runtime byte differently, so one stored value yields both the
// health row and the operation row.
const char* Health(const std::optional<long>& byte) {
  return byte ? HealthName(*byte & DYO_RUNTIME_HEALTH_MASK) : nullptr;
}

const char* Operation(const std::optional<long>& byte) {
  return byte ? OperationName(*byte & DYO_RUNTIME_OP_MASK) : nullptr;
}

// The healthy word as "0x%08x".
std::string Hex(uint32_t word) {
  // Sixteen bytes hold "0x", eight hex digits and the terminating NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", word);
  return buf;
}

// Names the class healthy::ClassOf derives from the word; nullptr when no word was read, which
// callers show as unknown or null.
const char* HealthyClass(const std::optional<uint32_t>& word) {
  return word ? HealthName(healthy::ClassOf(*word)) : nullptr;
}

// The names of the word's set bits, lowest first; a bit without a name (a
// newer or damaged word) shows as its value, so no set bit is hidden.
std::vector<std::string> HealthyBits(uint32_t word) {
  std::vector<std::string> out;
  // Walks bits from 0 up; for example, word 0x5 yields the entries for 0x1 and then 0x4.
  for (int i = 0; i < 32; ++i) {
    const uint32_t bit = 1u << i;
    if ((word & bit) == 0) continue;
    const char* name = healthy::BitName(bit);
    out.push_back(name != nullptr ? name : Hex(bit));
  }
  return out;
}

// ---- text ----

std::string Word(const char* name) { return name != nullptr ? name : kUnknown; }

// Three cases: unread gives "unknown", read but empty gives "none", and anything else is shown
// with non-printable bytes replaced by '?'.
std::string Word(const std::optional<std::string>& text) {
  if (!text) return kUnknown;
  return text->empty() ? "none" : Printable(*text);
}

// A missing heartbeat reading is "unknown", which is distinct from a reading of "not seen".
std::string Word(const std::optional<bool>& alive) {
  if (!alive) return kUnknown;
  return *alive ? "alive" : "not seen";
}

std::string HealthyStatusWord(const std::optional<uint32_t>& word) {
  if (!word) return kUnknown;
  // The class name is followed by the raw word, so bits the class does not account for remain
  // visible.
  return Word(HealthyClass(word)) + " (" + Hex(*word) + ")";
}

std::string HealthyBitsWord(const std::optional<uint32_t>& word) {
  if (!word) return kUnknown;
  std::string out;
  // Names are joined with commas. A word of 0 produces no names and shows "none", while an unread
  // word shows "unknown".
  for (const std::string& name : HealthyBits(*word)) out += (out.empty() ? "" : ",") + name;
  return out.empty() ? "none" : out;
}

std::string Padded(const std::string& text, size_t width) {
  // Text at or past the width still gets one trailing space, so a value never runs into the next
  // column. For example, "active" at width 17 gets 11 spaces; a 20-character value gets one.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Builds the status text line by line: Row writes a label and one value, and Pair writes a label
// with local and remote columns. The local width is fixed at construction, so the caller must
// measure every Pair value before building the table.
class TextTable {
 public:
  explicit TextTable(size_t local_width) : local_width_(local_width) {}

  void Row(const std::string& label, const std::string& value) {
    out_ += Padded(label, kLabelWidth) + value + "\n";
  }
  void Pair(const std::string& label, const std::string& local, const std::string& remote) {
    out_ += Padded(label, kLabelWidth) + Padded(local, local_width_) + remote + "\n";
  }
  const std::string& str() const { return out_; }

 private:
  size_t local_width_;
  std::string out_;
};

// A bond's member speeds take precedence over its own speed and are joined by colons, with an
// unknown member (stored as -1) shown as "?"; for example, {1000, -1} gives "1000:?". Without
// members, an unknown speed gives "", so LinkWord appends nothing.
std::string SpeedWord(const LinkStatus& link) {
  if (!link.member_speeds.empty()) {
    std::string out;
    for (const long v : link.member_speeds)
      out += (out.empty() ? "" : ":") + (v < 0 ? std::string("?") : std::to_string(v));
    return out;
  }
  return link.speed ? std::to_string(*link.speed) : "";
}

std::string LinkWord(const std::vector<LinkStatus>& links, size_t i) {
  // An index past this node's list, or an entry with no state, is unknown; a speed is appended
  // only after a known state.
  if (i >= links.size() || !links[i].up) return kUnknown;
  const std::string speed = SpeedWord(links[i]);
  return std::string(*links[i].up ? "up" : "down") + (speed.empty() ? "" : " " + speed);
}

std::string LinkLabel(const NodeStatus& local, const NodeStatus& remote, size_t i) {
  // The label comes from the local entry when it exists, else from the remote one. The caller
  // passes only indexes below the longer list, so one of the two has index i.
  const std::string& name = i < local.links.size() ? local.links[i].name : remote.links[i].name;
  return "Link " + Printable(name) + ":";
}

std::string ArrayWord(const ArrayStatus& a) {
  // A status that ArrayStatusName does not name (not 1 and without bit 4 or bit 2) shows as
  // unknown.
  std::string out = Word(a.status ? ArrayStatusName(*a.status) : nullptr);
  out += ", " + (a.disk_count ? std::to_string(*a.disk_count) : std::string(kUnknown)) + " disks";
  std::string members;
  for (const auto& pos : a.members) {
    std::string slots;
    // Each position shows as number[slots]; for example, position 1 with slots 1 and 2 plus
    // position 2 with slot 3 gives "1[1,2] 2[3]".
    for (const int s : pos.slots) slots += (slots.empty() ? "" : ",") + std::to_string(s);
    members += (members.empty() ? "" : " ") + std::to_string(pos.position) + "[" + slots + "]";
  }
  out += ", members " + (members.empty() ? std::string("none") : members);
  out += ", uuid " + Word(a.uuid);
  return out;
}

std::string Count(const std::optional<long>& n) { return n ? std::to_string(*n) : kUnknown; }

std::string SpacesWord(const SpaceStatus& s) {
  return "crashed " + Count(s.crashed) + ", degraded " + Count(s.degraded) + ", flash cache crashed " +
         Count(s.crashed_fcache) + ", degraded " + Count(s.degraded_fcache);
}

std::string SpaceArraysWord(const SpaceStatus& s) {
  if (!s.arrays) return kUnknown;
  std::string out;
  // An unread list is "unknown" and a list read as empty is "none", matching null versus [] in the
  // JSON form.
  for (const auto& u : *s.arrays) out += (out.empty() ? "" : ",") + Printable(u);
  return out.empty() ? "none" : out;
}

// ---- JSON ----

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Each JSON helper returns nullptr for a missing value. json_object_object_add stores that as JSON
// null, so every key is present and a missing value reads as null.
json_object* JsonName(const char* name) { return name != nullptr ? json_object_new_string(name) : nullptr; }

json_object* JsonText(const std::optional<std::string>& text) {
  return text ? json_object_new_string(Printable(*text).c_str()) : nullptr;
}

json_object* JsonFlag(const std::optional<bool>& flag) {
  return flag ? json_object_new_boolean(*flag ? 1 : 0) : nullptr;
}

json_object* JsonHealthy(const std::optional<uint32_t>& word) {
  json_object* o = json_object_new_object();
  // The word, class and bits are each null when no word was read. The object itself is always
  // returned, so the key never disappears.
  json_object_object_add(o, "word", word ? json_object_new_int64(*word) : nullptr);
  json_object_object_add(o, "class", JsonName(HealthyClass(word)));
  json_object* bits = nullptr;
  if (word) {
    bits = json_object_new_array();
    for (const std::string& name : HealthyBits(*word))
      json_object_array_add(bits, json_object_new_string(name.c_str()));
  }
  json_object_object_add(o, "bits", bits);
  return o;
}

json_object* JsonNumber(const std::optional<long>& n) { return n ? json_object_new_int64(*n) : nullptr; }

json_object* JsonLinks(const std::vector<LinkStatus>& links) {
  json_object* a = json_object_new_array();
  for (const auto& link : links) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "name", json_object_new_string(Printable(link.name).c_str()));
    json_object_object_add(o, "link", link.up ? json_object_new_string(*link.up ? "up" : "down") : nullptr);
    json_object_object_add(o, "speed", JsonNumber(link.speed));
    // member_speeds is added only for a bond entry, so a plain link has no such key rather than an
    // empty array.
    if (!link.member_speeds.empty()) {
      json_object* m = json_object_new_array();
      for (const long v : link.member_speeds)
        json_object_array_add(m, v < 0 ? nullptr : json_object_new_int64(v));
      json_object_object_add(o, "member_speeds", m);
    }
    json_object_array_add(a, o);
  }
  return a;
}

json_object* JsonArrays(const std::vector<ArrayStatus>& arrays) {
  json_object* out = json_object_new_array();
  for (const auto& a : arrays) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "name", json_object_new_string(a.name.c_str()));
    json_object_object_add(o, "status", JsonName(a.status ? ArrayStatusName(*a.status) : nullptr));
    json_object_object_add(o, "disk_count", JsonNumber(a.disk_count));
    json_object_object_add(o, "uuid", JsonText(a.uuid));
    json_object* members = json_object_new_array();
    for (const auto& pos : a.members) {
      json_object* p = json_object_new_object();
      json_object_object_add(p, "position", json_object_new_int(pos.position));
      json_object_object_add(p, "enclosure", JsonText(pos.enclosure));
      json_object* slots = json_object_new_array();
      for (const int s : pos.slots) json_object_array_add(slots, json_object_new_int(s));
      json_object_object_add(p, "slots", slots);
      json_object_array_add(members, p);
    }
    json_object_object_add(o, "members", members);
    json_object_array_add(out, o);
  }
  return out;
}

json_object* JsonSpaces(const SpaceStatus& s) {
  json_object* o = json_object_new_object();
  // arrays stays null when the list was not read, and becomes an empty array when it was read as
  // empty.
  json_object* arrays = nullptr;
  if (s.arrays) {
    arrays = json_object_new_array();
    for (const auto& u : *s.arrays)
      json_object_array_add(arrays, json_object_new_string(Printable(u).c_str()));
  }
  json_object_object_add(o, "arrays", arrays);
  json_object_object_add(o, "crashed", JsonNumber(s.crashed));
  json_object_object_add(o, "degraded", JsonNumber(s.degraded));
  json_object_object_add(o, "crashed_fcache", JsonNumber(s.crashed_fcache));
  json_object_object_add(o, "degraded_fcache", JsonNumber(s.degraded_fcache));
  return o;
}

json_object* JsonNode(const NodeStatus& node) {
  json_object* o = json_object_new_object();
  json_object_object_add(o, "role", JsonName(CodeName(node.role, RoleName)));
  json_object_object_add(o, "boot_stage", JsonName(CodeName(node.boot_stage, BootStageName)));
  json_object_object_add(o, "dyo_ip", JsonText(node.dyo_ip));
  json_object_object_add(o, "serial", JsonText(node.serial));
  json_object_object_add(o, "links", JsonLinks(node.links));
  json_object_object_add(o, "failed_hardware", JsonText(node.failed_hardware));
  return o;
}

}  // namespace

// Measures before writing: the local column must fit every local value in the pairs, link rows and
// hardware row, plus two spaces, and never be narrower than kMinColumnWidth. Rows then go out in a
// fixed order: manager, header, per-node pairs, runtime, healthy, heartbeat, address, enclosures,
// arrays and spaces.
std::string FormatStatusText(const StatusView& view) {
  struct {
    const char* label;
    std::string local, remote;
  } pairs[] = {
      {"Role:", Word(CodeName(view.local.role, RoleName)), Word(CodeName(view.remote.role, RoleName))},
      {"Boot stage:", Word(CodeName(view.local.boot_stage, BootStageName)),
       Word(CodeName(view.remote.boot_stage, BootStageName))},
      {"Link address:", Word(view.local.dyo_ip), Word(view.remote.dyo_ip)},
      {"Serial:", Word(view.local.serial), Word(view.remote.serial)},
  };
  std::vector<std::array<std::string, 3>> more;
  // Link rows cover the longer of the two lists; a node with fewer links shows unknown in its
  // column for the extra rows.
  const size_t links = std::max(view.local.links.size(), view.remote.links.size());
  for (size_t i = 0; i < links; ++i)
    more.push_back({LinkLabel(view.local, view.remote, i), LinkWord(view.local.links, i),
                    LinkWord(view.remote.links, i)});
  more.push_back({"Failed hardware:", Word(view.local.failed_hardware), Word(view.remote.failed_hardware)});
  size_t width = kMinColumnWidth;
  // For example, a 20-character local value makes the column 22 wide; with only short values it
  // stays at 17.
  for (const auto& p : pairs) width = std::max(width, p.local.size() + 2);
  for (const auto& p : more) width = std::max(width, p[1].size() + 2);

  TextTable table(width);
  table.Row("Manager:", view.manager_running ? "running" : "not running");
  table.Pair("", "local", "remote");
  for (const auto& p : pairs) table.Pair(p.label, p.local, p.remote);
  for (const auto& p : more) table.Pair(p[0], p[1], p[2]);
  table.Row("Runtime health:", Word(Health(view.runtime_status)));
  table.Row("Runtime operation:", Word(Operation(view.runtime_status)));
  table.Row("Healthy status:", HealthyStatusWord(view.healthy_status));
  table.Row("Healthy bits:", HealthyBitsWord(view.healthy_status));
  table.Row("Heartbeat network:", Word(view.remote_alive_by_net));
  table.Row("Heartbeat expander:", Word(view.remote_alive_by_expander_hb));
  table.Row("Comm address:", Word(view.current_comm_ip));
  table.Row("Failed enclosures:", Word(view.failed_enc_hardware));
  for (const auto& a : view.arrays) table.Row("Array " + a.name + ":", ArrayWord(a));
  table.Row("Spaces:", SpacesWord(view.spaces));
  table.Row("Space arrays:", SpaceArraysWord(view.spaces));
  return table.str();
}

std::string FormatStatusJson(const StatusView& view) {
  // The root owns every object added beneath it. The deleter frees the whole tree once the
  // serialized string has been copied into the returned std::string.
  const JsonPtr root(json_object_new_object(), &json_object_put);
  json_object_object_add(root.get(), "manager_running",
                         json_object_new_boolean(view.manager_running ? 1 : 0));
  json_object_object_add(root.get(), "local", JsonNode(view.local));
  json_object_object_add(root.get(), "remote", JsonNode(view.remote));
  json_object* runtime = json_object_new_object();
  json_object_object_add(runtime, "health", JsonName(Health(view.runtime_status)));
  json_object_object_add(runtime, "operation", JsonName(Operation(view.runtime_status)));
  json_object_object_add(root.get(), "runtime_status", runtime);
  json_object_object_add(root.get(), "remote_alive_by_net", JsonFlag(view.remote_alive_by_net));
  json_object_object_add(root.get(), "remote_alive_by_expander_hb",
                         JsonFlag(view.remote_alive_by_expander_hb));
  json_object_object_add(root.get(), "current_comm_ip", JsonText(view.current_comm_ip));
  json_object_object_add(root.get(), "healthy_status", JsonHealthy(view.healthy_status));
  json_object_object_add(root.get(), "failed_enc_hardware", JsonText(view.failed_enc_hardware));
  json_object_object_add(root.get(), "arrays", JsonArrays(view.arrays));
  json_object_object_add(root.get(), "spaces", JsonSpaces(view.spaces));
  // PLAIN drops whitespace and NOSLASHESCAPE leaves "/" unescaped; the trailing newline ends the
  // output like the text form.
  return std::string(json_object_to_json_string_ext(
             root.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)) +
         "\n";
}

// Each byte outside printable ASCII becomes one '?', so the length is kept. Where char is signed,
// bytes above 0x7f are negative and caught by the first comparison.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return out;
}

}  // namespace dyo::tools
