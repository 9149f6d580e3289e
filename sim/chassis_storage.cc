/*
 * Keeps the chassis' shared disks and arrays, and each node's view of them, in step with the
 * chassis state that the Chassis class reads and rewrites through Update. CreateStorage fills an
 * empty or older state once. At each power-on the supervisor calls PrepareNodeStorage, which
 * mirrors the disks a board sees as empty files under the node's /dev through SyncDiskDevices,
 * records the array uuids on the boot flash and empties the mount table. PrepareSystemArray
 * installs md0's content only while no board has md0 assembled, and ReleaseBoard clears a board's
 * claims at power-off. StorageLines and the two state-word functions turn the same state into text
 * per board, with A for 0 and B for 1.
 */
#include "sim/chassis_storage.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/kv_file.h"
#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "sim/chassis_update.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using dyo::chassis::Chassis;
using dyo::chassis::State;

// Partitions of every disk: p1 belongs to md0, p2 to md1.
constexpr const char* kPartitions[] = {"p1", "p2"};

// Any value other than 0 or 1, such as the -1 of an unassembled array, reads "-".
std::string BoardWord(int board) { return board == 0 ? "A" : board == 1 ? "B" : "-"; }

std::string StatusWord(int status) {
  switch (status) {
    case dyo::chassis::kArrayNormal:
      return "normal";
    case dyo::chassis::kArrayDegraded:
      return "degraded";
    case dyo::chassis::kArrayCrashed:
      return "crashed";
    default:
      return "-";
  }
}

// Items are joined with commas and no spaces, and an empty list reads "-", so each field of a
// storage line stays one token: {"sasa","sasb"} gives "sasa,sasb".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out.empty() ? "-" : out;
}

// Whether `name` looks like a disk stand-in of ours: "sas" and letters,
// optionally with a partition suffix.
bool IsDiskDevice(const std::string& name) { return name.rfind("sas", 0) == 0; }

}  // namespace

// Sixteen random bytes are read as four 32-bit words; a short read or an error return gives "",
// which CreateStorage reports as having no random numbers.
std::string NewArrayUuid() {
  uint32_t words[4];
  if (getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) return "";
  char text[40];
  // Each word prints as exactly eight lowercase hex digits with leading zeros, 0x1a as "0000001a",
  // so the text is 35 characters and fits the 40-byte buffer.
  std::snprintf(text, sizeof text, "%08x:%08x:%08x:%08x", words[0], words[1], words[2], words[3]);
  return text;
}

// A board that did not assemble the array gets "-" before anything is counted; otherwise the
// status word is followed by running members over all member disks, three of four reading "(3/4)".
std::string ArrayStateWord(const dyo::chassis::State& state, const dyo::chassis::Array& a, int board) {
  if (a.assembled_by != board) return "-";
  const size_t members = dyo::chassis::MemberDisks(state, a).size();
  const size_t running = dyo::chassis::RunningMembers(state, a.name, board).size();
  return StatusWord(dyo::chassis::StatusOn(state, a, board)) + "(" + std::to_string(running) + "/" +
         std::to_string(members) + ")";
}

// runs is checked first, and crashed before degraded, so a crashed space is never reported as
// degraded.
std::string SpaceStateWord(const dyo::chassis::State& state, const dyo::chassis::Space& space, int board) {
  const dyo::chassis::SpaceView v = dyo::chassis::SpaceOn(state, space, board);
  if (!v.runs) return "-";
  if (v.crashed) return v.lost_path_only ? "crashed-lost-path" : "crashed";
  return v.degraded ? "degraded" : "normal";
}

// why stays empty when the lambda returns false only because nothing was missing, so that case is
// not treated as an error; the Read after the directories are made is what catches an unreadable
// state.
bool CreateStorage(const std::string& dir, std::string* error) {
  std::string why;
  const Chassis shared(dir);
  const bool changed = shared.Update([&](State& state) {
    // A state that already has disks and both arrays is left as it is, so its uuids survive a
    // second call.
    if (!state.disks.empty() && state.FindArray("md0") != nullptr && state.FindArray("md1") != nullptr)
      return false;  // nothing to add
    if (state.enclosures.empty()) {
      why = "the chassis has no enclosure for its disks";
      return false;
    }
    // Disks are only made when there are none, all in the first enclosure: with four disks, i from
    // 0 to 3 gives sasa to sasd in slots 1 to 4.
    if (state.disks.empty())
      for (int i = 0; i < kChassisDisks; ++i)
        state.disks
            .emplace_back(std::string("sas") + static_cast<char>('a' + i), state.enclosures[0].unique_id)
            .slot = i + 1;
    // Each missing array is added on its own, so a state with md0 but no md1 gains only md1; md0
    // takes member p1 and md1 takes p2.
    for (int i = 0; i < 2; ++i) {
      const std::string name = "md" + std::to_string(i);
      if (state.FindArray(name) != nullptr) continue;
      const std::string uuid = NewArrayUuid();
      if (uuid.empty()) {
        why = "no random numbers for the array uuids";
        return false;
      }
      state.arrays.emplace_back(name, uuid, kPartitions[i]);
    }
    return true;
  });
  if (!changed && !why.empty()) {
    *error = why;
    return false;
  }
  std::error_code ec;
  // The array directories are made even when the state did not change, so an older chassis gets
  // them on disk too.
  for (const char* array : {"md0", "md1"}) fs::create_directories(shared.ArrayRoot(array), ec);
  if (ec || !shared.Read()) {
    *error = "cannot create the shared disks in " + dir;
    return false;
  }
  return true;
}

bool SyncDiskDevices(const std::string& dir, const std::string& root, int board) {
  const auto state = Chassis(dir).Read();
  if (!state) return false;
  std::error_code ec;
  const std::string dev = root + "/dev";
  fs::create_directories(dev, ec);
  // Exactly the disks this board sees, with the system partitions and the
  // partitions of the data arrays on them: stale stand-ins go.
  std::set<std::string> wanted;
  // For each disk the board sees, the set holds its name, p1 and p2, and the member partition of
  // every array holding it; the set keeps one copy where these names repeat.
  for (const auto* d : dyo::chassis::DisksSeenBy(*state, board)) {
    wanted.insert(d->name);
    for (const char* part : kPartitions) wanted.insert(d->name + part);
    for (const auto& a : state->arrays)
      if (dyo::chassis::IsMemberDisk(*state, a, d->name)) wanted.insert(d->name + a.member);
  }
  // Only names starting with "sas" are removed, so other files in the node's /dev stay; if /dev
  // cannot be listed, the error-code overload yields an empty range.
  for (const auto& entry : fs::directory_iterator(dev, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsDiskDevice(name) && wanted.count(name) == 0) fs::remove(entry.path(), ec);
  }
  // Existing files are kept and missing ones are created empty; once the read has succeeded, the
  // function returns true.
  for (const std::string& name : wanted) {
    if (fs::exists(dev + "/" + name)) continue;
    std::ofstream(dev + "/" + name).close();
  }
  return true;
}

bool PrepareNodeStorage(const std::string& dir, const std::string& root, int board, bool factory_uuids,
                        std::string* error) {
  const auto state = Chassis(dir).Read();
  if (!state || !SyncDiskDevices(dir, root, board)) {
    *error = "cannot read the chassis state in " + dir;
    return false;
  }
  std::error_code ec;
  // The boot flash keeps the installed arrays' identities.
  fs::create_directories(root + kBootPart3, ec);
  const std::string md_uuid = root + kMdUuidFile;
  char buf[64] = {};
  for (const auto& m : state->arrays) {
    // With factory_uuids false, the supervisor's case for a replaced board, the loop ends at once
    // and partition 3 is left as it is.
    if (!factory_uuids) break;
    // An array already named in md_uuid keeps its value, so a record the installed system wrote
    // survives each boot; only missing names are written.
    if (KLIBCFileExist(md_uuid.c_str()) == 1 &&
        KLIBCFileGetKeyValue(md_uuid.c_str(), m.name.c_str(), buf, sizeof buf, 0) > 0)
      continue;
    if (KLIBCFileSetKeyValue(md_uuid.c_str(), m.name.c_str(), m.uuid.c_str(), "%s=\"%s\"\n") < 0) {
      *error = "cannot write " + md_uuid;
      return false;
    }
  }
  // A fresh boot has nothing mounted: mount points a previous boot left
  // linked become empty directories again.
  const std::string table = root + "/proc/mounts";
  std::ifstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string device, point;
    // Only mount points under the node root that are symlinks, which is how a previous boot's
    // mounts appear, are turned back into empty directories.
    if (!(fields >> device >> point) || point.rfind(root + "/", 0) != 0) continue;
    if (fs::is_symlink(fs::symlink_status(point, ec))) {
      fs::remove(point, ec);
      fs::create_directories(point, ec);
    }
  }
  in.close();
  fs::create_directories(root + "/proc/sys/kernel", ec);
  std::ofstream(table, std::ios::trunc).close();
  // The kernel's flag that lets the boot flash be mounted.
  std::ofstream(root + "/proc/sys/kernel/kivo_install_flag", std::ios::trunc).close();
  return true;
}

bool PrepareSystemArray(const std::string& dir, const NodePrograms& programs,
                        const std::string& link_key_text, std::string* error) {
  const Chassis shared(dir);
  const auto state = shared.Read();
  const dyo::chassis::Array* md0 = state ? state->FindArray("md0") : nullptr;
  if (md0 == nullptr) {
    *error = "the chassis has no md0";
    return false;
  }
  // A board holding md0 (assembled_by 0 or 1) returns true before any file is written.
  if (md0->assembled_by >= 0) return true;  // a node runs on it: leave it be
  // The boot scripts first finish an update the updater staged on md0; one
  // that cannot be applied leaves the system as it was.
  if (std::string why; !ApplyStagedUpdate(shared.ArrayRoot("md0"), &why))
    std::fprintf(stderr, "chassis: %s\n", why.c_str());
  return InstallSystemFiles(shared.ArrayRoot("md0"), programs, link_key_text, error) &&
         PrepareUpdatePackage(shared.ArrayRoot("md0"), error);
}

// Every array the board had assembled is set back to -1; returning false when it held none tells
// Update nothing changed.
void ReleaseBoard(const std::string& dir, int board) {
  Chassis(dir).Update([&](State& state) {
    bool changed = false;
    for (auto& m : state.arrays) {
      if (m.assembled_by != board) continue;
      m.assembled_by = -1;
      changed = true;
    }
    return changed;
  });
}

bool SetDiskPresent(const std::string& dir, const std::string& disk, bool present, std::string* error) {
  std::string why;
  const bool ok = Chassis(dir).Update([&](State& state) {
    auto* d = state.FindDisk(disk);
    if (d == nullptr) {
      why = "no disk " + disk;
      return false;
    }
    d->present = present;
    return true;
  });
  // An unknown disk gives "no disk NAME"; any other false from Update reads as a failure to change
  // the state.
  if (!ok) *error = why.empty() ? "cannot change the shared hardware state in " + dir : why;
  return ok;
}

std::vector<std::string> StorageLines(const std::string& dir) {
  const auto state = Chassis(dir).Read();
  if (!state) return {};
  std::vector<std::string> lines;
  for (const auto& d : state->disks) {
    std::string registered;
    for (int b = 0; b < dyo::chassis::kBoards; ++b)
      if (d.registered[b]) registered += (registered.empty() ? "" : ",") + BoardWord(b);
    const auto* e = state->Find(d.enclosure);
    // The enclosure number is the 1-based position of the disk's enclosure in the state's list,
    // found by pointer difference, and 0 when the state lacks that enclosure.
    const size_t enc = e != nullptr ? static_cast<size_t>(e - state->enclosures.data()) + 1 : 0;
    lines.push_back("disk " + d.name + " " + (d.present ? "present" : "pulled") + " holder=" +
                    BoardWord(d.holder) + " registered=" + (registered.empty() ? "-" : registered) +
                    " enclosure=" + std::to_string(enc) + " slot=" + std::to_string(d.slot));
  }
  for (const auto& m : state->arrays) {
    const int tolerance = dyo::chassis::ToleranceOf(*state, m);
    lines.push_back("array " + m.name + " uuid=" + m.uuid + " assembled_by=" + BoardWord(m.assembled_by) +
                    " member=" + m.member + " disks=" + Join(dyo::chassis::MemberDisks(*state, m)) +
                    " tolerance=" + std::to_string(tolerance) + " A=" + ArrayStateWord(*state, m, 0) +
                    " B=" + ArrayStateWord(*state, m, 1));
  }
  for (const auto& sp : state->spaces)
    lines.push_back("space " + sp.name +
                    " type=" + (sp.type == dyo::chassis::kSpaceFlashCache ? "cache" : "volume") +
                    " arrays=" + Join(sp.arrays) + " A=" + SpaceStateWord(*state, sp, 0) +
                    " B=" + SpaceStateWord(*state, sp, 1));
  return lines;
}

}  // namespace dyo::sim::chassis
