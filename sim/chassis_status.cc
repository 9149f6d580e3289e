/*
 * Gathers the state of the whole simulated chassis into a ChassisStatus and renders it as text, as
 * single fields or as JSON. ReadStatus combines the supervisor's pid record and the chassis
 * settings record. It adds the shared chassis state (disks, arrays, spaces, heartbeat cuts, failed
 * parts) and each board's power record, agent state file, status store and hardware-monitor
 * record. A node counts as powered only while the chassis is up and its recorded first process
 * still runs with its recorded start time; agent and status-store data are read only for powered
 * nodes. FormatText, NodeField and FormatJson work only from the ChassisStatus they are given.
 */
#include "sim/chassis_status.h"

#include <json-c/json.h>

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/status_keys.h"
#include "core/status_names.h"
#include "core/status_store.h"
#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "sim/chassis_boot_flash.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_hwmon.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_storage.h"
#include "sim/process_record.h"
#include "sim/record_file.h"

namespace dyo::sim::chassis {
namespace {

// Status keys are walked from 0 through this one, so a key numbered above it is never read.
constexpr int kLastStatusKey = DYO_STATUS_BLOCKING_TASKS;
// The node's status store, below its root.
constexpr char kStatusStore[] = "/tmp/dyo/ha.status";

// The name of a coded value ("-" when absent; a value that is not one of
// the codes shows as it stands).
std::string CodeWord(const std::string& value, const char* (*name)(long)) {
  if (value.empty()) return "-";
  long code = 0;
  // The whole value must parse as a decimal long, or it falls through to the raw text: "3x" or "
  // 3" show as they stand, as does a number the name table returns null for.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), code);
  const char* word = ec == std::errc() && end == value.data() + value.size() ? name(code) : nullptr;
  return word != nullptr ? word : value;
}

std::string RoleWord(const std::string& value) { return CodeWord(value, status::RoleName); }
std::string BootStageWord(const std::string& value) { return CodeWord(value, status::BootStageName); }

// Every key of the node's status store under `root`, by its name. The file
// is read by its path below the node root, not through DYO_ROOT: the
// environment is the process's, and a test reads the chassis from several
// threads (the pair audit beside the scenario).
std::map<std::string, std::string> StatusKeys(const std::string& root) {
  std::map<std::string, std::string> keys;
  const std::string store = root + kStatusStore;
  for (int key = 0; key <= kLastStatusKey; ++key) {
    // Each key number is tried for the pair, local and remote node in turn; a null name or one
    // already seen is skipped, so when two node kinds share a name the first one found wins.
    for (int node : {DYO_NODE_HA, DYO_NODE_LOCAL, DYO_NODE_REMOTE}) {
      const char* name = DYOGetStatusKey(node, key);
      if (name == nullptr || keys.count(name) != 0) continue;
      char buf[1024] = {};
      // Only values the reader reports with a positive result are kept, so an absent key leaves no
      // entry in the map.
      if (KLIBCFileGetKeyValue(store.c_str(), name, buf, sizeof buf, 0) > 0) keys[name] = buf;
    }
  }
  return keys;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  // Joins with commas and no trailing separator: {"sasa","sasb"} gives "sasa,sasb", and an empty
  // list gives "".
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

std::string Key(const std::map<std::string, std::string>& keys, const std::string& name) {
  const auto it = keys.find(name);
  // A missing key reads as "", which callers replace with "-" or a default where they need one.
  return it == keys.end() ? "" : it->second;
}

}  // namespace

std::optional<ProcessRecord> Supervisor(const std::string& dir) {
  const auto rec = ReadRecord(SupervisorPidFile(dir));
  if (!rec) return std::nullopt;
  // A missing pid or start field falls back to -1 or 0, and text that does not parse becomes 0
  // under atol and strtoull.
  const ProcessRecord proc{static_cast<pid_t>(std::atol(Field(*rec, "pid", "-1").c_str())),
                           std::strtoull(Field(*rec, "start", "0").c_str(), nullptr, 10)};
  // A pid at or below 1, or one that StillRunning rejects for the recorded start time, yields no
  // supervisor.
  if (proc.pid <= 1 || !StillRunning(proc)) return std::nullopt;
  return proc;
}

int SupervisorPid(const std::string& dir) {
  const auto proc = Supervisor(dir);
  return proc ? proc->pid : -1;
}

ChassisStatus ReadStatus(const std::string& dir) {
  ChassisStatus st;
  st.dir = dir;
  st.supervisor_pid = SupervisorPid(dir);
  // The chassis counts as up exactly when a live supervisor was found, and every node's power
  // state below depends on it.
  st.up = st.supervisor_pid > 0;
  if (auto settings = ReadRecord(SettingsFile(dir))) {
    st.network_cut = Field(*settings, "network_cut") == "yes";
    st.lan_cut = Field(*settings, "lan_cut") == "yes";
  }
  const auto shared = dyo::chassis::Chassis(dir).Read();
  if (shared)
    for (const auto& d : shared->disks) {
      const auto* e = shared->Find(d.enclosure);
      st.disks.push_back({d.name, d.present, d.holder >= 0 ? kNodes[d.holder].name : "-",
                          e != nullptr ? static_cast<int>(e - shared->enclosures.data()) + 1 : 0, d.slot});
    }
  for (const NodeSpec& def : kNodes) {
    NodeStatus n;
    n.name = def.name;
    n.serial = BoardSerial(dir, def);
    n.board = def.board;
    n.sas_connected = SasPathConnected(dir, def.board);
    // The heartbeat shows as connected whenever the shared state cannot be read.
    n.heartbeat_cut = shared && shared->heartbeat_cut[def.board];
    const auto power = ReadRecord(NodePowerFile(dir, def));
    // Power needs the chassis up, a power record and power=on. The recorded first process must
    // then still run with its recorded start time, or the node shows as unpowered.
    if (st.up && power && Field(*power, "power") == "on") {
      const ProcessRecord init{static_cast<pid_t>(std::atol(Field(*power, "init_pid", "-1").c_str())),
                               std::strtoull(Field(*power, "init_start", "0").c_str(), nullptr, 10)};
      n.powered = init.pid > 1 && StillRunning(init);
      // boot names this power cycle as pid@start, e.g. 4242@98765, so a changed value shows that
      // the node booted again.
      if (n.powered) n.boot = std::to_string(init.pid) + "@" + std::to_string(init.start);
    }
    const std::string root = NodeRoot(dir, def);
    // The flash word is read for every node, powered or not.
    n.flash = FlashStatusWord(root);
    if (n.powered) {
      if (auto agent = ReadRecord(root + kAgentStateFile)) {
        // manager keeps its prior value when the agent record lacks the field; root defaults to
        // "flash".
        n.manager = Field(*agent, "manager", n.manager);
        n.stage = Field(*agent, "stage");
        n.manager_starts = std::atoi(Field(*agent, "manager_starts", "0").c_str());
        n.root = Field(*agent, "root", "flash");
      }
      n.keys = StatusKeys(root);
    } else {
      // An unpowered node's status keys stay empty, so its role and boot stage show "-" below.
      n.manager = "off";
    }
    if (shared) {
      for (const auto& d : shared->disks)
        if (d.holder == def.board && d.registered[def.board]) n.disks_held.push_back(d.name);
      for (const auto& m : shared->arrays) {
        // Only arrays this board assembled are listed, each with its state word as this board sees
        // it.
        if (m.assembled_by != def.board) continue;
        n.arrays.push_back(m.name);
        n.array_states[m.name] = ArrayStateWord(*shared, m, def.board);
      }
      for (const auto& sp : shared->spaces)
        if (const std::string word = SpaceStateWord(*shared, sp, def.board); word != "-")
          n.space_states[sp.name] = word;
      n.failed_hardware = dyo::chassis::FailedParts(*shared, def.board);
    }
    // The monitor word is set only for a powered node, but the buzzer, fan mode and setting counts
    // come from the record either way. A missing record marks the monitor "damaged" even on an
    // unpowered node.
    if (const auto daemon = ReadHwmon(dir, def.board)) {
      if (n.powered) n.hwmon = HwmonWord(*daemon);
      n.buzzer = BuzzerWord(*daemon);
      n.fan_mode = FanModeWord(*daemon);
      n.buzzer_setting_changes = daemon->setting_changes;
      n.buzzer_setting_seen = daemon->setting_seen;
    } else {
      n.hwmon = "damaged";
    }
    // Role and boot stage are coded numbers from the local status keys, turned into names; a
    // missing key shows "-" through CodeWord.
    n.role = RoleWord(Key(n.keys, "local_role"));
    n.boot_stage = BootStageWord(Key(n.keys, "local_boot_stage"));
    n.runtime_status = Key(n.keys, "ha_runtime_status");
    if (n.runtime_status.empty()) n.runtime_status = "-";
    st.nodes.push_back(std::move(n));
  }
  return st;
}

std::string FormatText(const ChassisStatus& st) {
  std::ostringstream out;
  out << "chassis " << st.dir << ": "
      << (st.up ? "up (supervisor pid " + std::to_string(st.supervisor_pid) + ")" : "down") << "\n";
  out << "cluster link " << kLinkIf << ": " << (st.network_cut ? "cut" : "connected") << "   LAN " << kLanIf
      << ": " << (st.lan_cut ? "cut" : "connected") << "\n";
  // Both disk lines are left out when the shared state listed no disks.
  if (!st.disks.empty()) {
    out << "disks:";
    for (const DiskStatus& d : st.disks)
      out << " " << d.name << (d.present ? "" : "(pulled)") << "=" << d.holder;
    out << "   (reservation holder)\n";
    out << "slots:";
    for (const DiskStatus& d : st.disks) out << " " << d.name << "=" << d.enclosure << ":" << d.slot;
    out << "   (enclosure:slot)\n";
  }
  for (const NodeStatus& n : st.nodes) {
    out << "node " << n.name << " (board " << n.board << ", serial " << n.serial
        << "): " << (n.powered ? "power on" : "power off") << ", SAS path "
        << (n.sas_connected ? "connected" : "cut") << ", expander heartbeat "
        << (n.heartbeat_cut ? "cut" : "connected") << ", flash " << n.flash << "\n";
    // An unpowered node gets only its summary line. Manager, role, disks, hardware and status keys
    // are printed for powered nodes alone.
    if (!n.powered) continue;
    out << "  manager: " << n.manager << (n.stage.empty() ? "" : ", started in " + n.stage) << " ("
        << n.manager_starts << (n.manager_starts == 1 ? " start" : " starts") << ")\n";
    out << "  role: " << n.role << "   boot stage: " << n.boot_stage
        << "   runtime status: " << n.runtime_status << "\n";
    out << "  root: " << n.root << "   disks held: " << (n.disks_held.empty() ? "-" : Join(n.disks_held))
        << "   arrays running: " << (n.arrays.empty() ? "-" : Join(n.arrays)) << "\n";
    out << "  arrays:" << (n.array_states.empty() ? " -" : "");
    for (const auto& [name, word] : n.array_states) out << " " << name << "=" << word;
    out << "   spaces:" << (n.space_states.empty() ? " -" : "");
    for (const auto& [name, word] : n.space_states) out << " " << name << "=" << word;
    out << "   failed hardware: " << (n.failed_hardware.empty() ? "-" : Join(n.failed_hardware)) << "\n";
    out << "  hardware monitor: " << n.hwmon << "   buzzer: " << n.buzzer << "   fan mode: " << n.fan_mode
        << "   buzzer setting changes: " << n.buzzer_setting_changes
        << (n.buzzer_setting_changes > 0 ? " (last read " + n.buzzer_setting_seen + ")" : "") << "\n";
    // Every status-store key follows, indented, as name=value in the map's sorted order.
    for (const auto& [k, v] : n.keys) out << "    " << k << "=" << v << "\n";
  }
  return out.str();
}

// The holder's name of the named disk, "-" when unreserved, or "" when no disk of that name is
// listed.
std::string DiskHolder(const ChassisStatus& st, const std::string& disk) {
  for (const DiskStatus& d : st.disks)
    if (d.name == disk) return d.holder;
  return "";
}

// The fixed field names are tried first, then the "array:", "space:" and "assembled:" prefixes,
// and any other name is read as a status-store key ("" when absent). A status key that shares one
// of the fixed names therefore cannot be reached here.
std::string NodeField(const NodeStatus& n, const std::string& field) {
  if (field == "power") return n.powered ? "on" : "off";
  if (field == "boot") return n.boot;
  if (field == "running") return n.running() ? "true" : "false";
  if (field == "manager") return n.manager;
  if (field == "stage") return n.stage;
  if (field == "role") return n.role;
  if (field == "boot_stage") return n.boot_stage;
  if (field == "runtime_status") return n.runtime_status;
  if (field == "sas_path") return n.sas_connected ? "connected" : "cut";
  if (field == "heartbeat") return n.heartbeat_cut ? "cut" : "connected";
  if (field == "root") return n.root;
  if (field == "flash") return n.flash;
  if (field == "disks_held") return Join(n.disks_held);
  if (field == "failed_hardware") return Join(n.failed_hardware);
  if (field == "hwmon") return n.hwmon;
  if (field == "buzzer") return n.buzzer;
  if (field == "fan_mode") return n.fan_mode;
  if (field == "buzzer_setting_changes") return std::to_string(n.buzzer_setting_changes);
  if (field == "buzzer_setting_seen") return n.buzzer_setting_seen;
  for (const auto& [prefix, states] :
       {std::pair{"array:", &n.array_states}, std::pair{"space:", &n.space_states}})
    if (field.rfind(prefix, 0) == 0) {
      // The text after the prefix is the name: "array:md0" looks up "md0", and an unknown name
      // gives "-".
      const auto it = states->find(field.substr(std::string_view(prefix).size()));
      return it == states->end() ? "-" : it->second;
    }
  if (field.rfind("assembled:", 0) == 0) {
    // 10 is the length of "assembled:"; the answer is "yes" only when this node assembled that
    // array.
    const std::string array = field.substr(10);
    for (const auto& m : n.arrays)
      if (m == array) return "yes";
    return "no";
  }
  return Key(n.keys, field);
}

namespace {

json_object* StringArray(const std::vector<std::string>& items) {
  json_object* a = json_object_new_array();
  for (const auto& i : items) json_object_array_add(a, json_object_new_string(i.c_str()));
  return a;
}

json_object* StringMap(const std::map<std::string, std::string>& items) {
  json_object* o = json_object_new_object();
  for (const auto& [k, v] : items) json_object_object_add(o, k.c_str(), json_object_new_string(v.c_str()));
  return o;
}

}  // namespace

std::string FormatJson(const ChassisStatus& st) {
  json_object* root = json_object_new_object();
  json_object_object_add(root, "dir", json_object_new_string(st.dir.c_str()));
  json_object_object_add(root, "up", json_object_new_boolean(st.up));
  json_object_object_add(root, "supervisor_pid", json_object_new_int(st.supervisor_pid));
  json_object_object_add(root, "cluster_link", json_object_new_string(st.network_cut ? "cut" : "connected"));
  json_object_object_add(root, "lan", json_object_new_string(st.lan_cut ? "cut" : "connected"));
  json_object* nodes = json_object_new_array();
  for (const NodeStatus& n : st.nodes) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "name", json_object_new_string(n.name.c_str()));
    json_object_object_add(o, "board", json_object_new_int(n.board));
    json_object_object_add(o, "serial", json_object_new_string(n.serial.c_str()));
    json_object_object_add(o, "power", json_object_new_string(n.powered ? "on" : "off"));
    // An unpowered node gets a JSON null for boot.
    json_object_object_add(o, "boot", n.powered ? json_object_new_string(n.boot.c_str()) : nullptr);
    json_object_object_add(o, "running", json_object_new_boolean(n.running()));
    json_object_object_add(o, "manager", json_object_new_string(n.manager.c_str()));
    json_object_object_add(o, "stage", json_object_new_string(n.stage.c_str()));
    json_object_object_add(o, "manager_starts", json_object_new_int(n.manager_starts));
    json_object_object_add(o, "sas_path", json_object_new_string(n.sas_connected ? "connected" : "cut"));
    json_object_object_add(o, "heartbeat", json_object_new_string(n.heartbeat_cut ? "cut" : "connected"));
    json_object_object_add(o, "root", json_object_new_string(n.root.c_str()));
    json_object_object_add(o, "flash", json_object_new_string(n.flash.c_str()));
    json_object_object_add(o, "disks_held", StringArray(n.disks_held));
    json_object_object_add(o, "arrays", StringArray(n.arrays));
    json_object_object_add(o, "array_states", StringMap(n.array_states));
    json_object_object_add(o, "space_states", StringMap(n.space_states));
    json_object_object_add(o, "failed_hardware", StringArray(n.failed_hardware));
    json_object_object_add(o, "hwmon", json_object_new_string(n.hwmon.c_str()));
    json_object_object_add(o, "buzzer", json_object_new_string(n.buzzer.c_str()));
    json_object_object_add(o, "fan_mode", json_object_new_string(n.fan_mode.c_str()));
    json_object_object_add(o, "buzzer_setting_changes", json_object_new_int(n.buzzer_setting_changes));
    json_object_object_add(o, "buzzer_setting_seen", json_object_new_string(n.buzzer_setting_seen.c_str()));
    json_object_object_add(o, "role", json_object_new_string(n.role.c_str()));
    json_object_object_add(o, "boot_stage", json_object_new_string(n.boot_stage.c_str()));
    json_object_object_add(o, "runtime_status", json_object_new_string(n.runtime_status.c_str()));
    // All status-store keys go under "status", an empty object for an unpowered node.
    json_object_object_add(o, "status", StringMap(n.keys));
    json_object_array_add(nodes, o);
  }
  json_object_object_add(root, "nodes", nodes);
  json_object* disks = json_object_new_array();
  for (const DiskStatus& d : st.disks) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "name", json_object_new_string(d.name.c_str()));
    json_object_object_add(o, "present", json_object_new_boolean(d.present));
    json_object_object_add(o, "holder", json_object_new_string(d.holder.c_str()));
    json_object_object_add(o, "enclosure", json_object_new_int(d.enclosure));
    json_object_object_add(o, "slot", json_object_new_int(d.slot));
    json_object_array_add(disks, o);
  }
  json_object_object_add(root, "disks", disks);
  // The text is copied into a std::string before json_object_put frees the tree, which also frees
  // every nested object added above. Slashes are not escaped, so paths in "dir" read as written.
  std::string text =
      json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(root);
  return text + "\n";
}

}  // namespace dyo::sim::chassis
