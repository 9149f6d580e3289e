/*
 * Adds data disks, data arrays over the p3 partition and storage spaces to the shared chassis
 * state, and can build the whole data volume in one go. Each public function hands a
 * checking-and-changing lambda to ChangeState, which runs it under the chassis Update; when the
 * lambda returns false, the reason it leaves in why is reported in *error. The AddDiskTo,
 * AddArrayTo and AddSpaceTo helpers hold all the checks, and AddDataVolume chains them inside a
 * single change. Array content directories are created afterwards by MakeArrayRoots, outside the
 * change.
 */
#include "sim/chassis_data_volume.h"

#include <filesystem>
#include <functional>
#include <set>

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_storage.h"

namespace dyo::sim::chassis {
namespace {

using dyo::chassis::Array;
using dyo::chassis::Disk;
using dyo::chassis::Enclosure;
using dyo::chassis::State;

// A disk in the first free slot of `e`; false with `*why` when the
// enclosure is full or every disk name is taken.
bool AddDiskTo(State& state, const Enclosure& e, std::string* name, std::string* why) {
  const int slot = dyo::chassis::FreeSlot(state, e);
  // FreeSlot returns 0 when every slot of the enclosure is taken.
  if (slot == 0) {
    *why = "the enclosure has no free slot";
    return false;
  }
  // Names are tried in order, so with sasa to sasd in use the next disk is sase; only 26 names
  // exist in all.
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string candidate = std::string("sas") + c;
    if (state.FindDisk(candidate) != nullptr) continue;
    state.disks.emplace_back(candidate, e.unique_id).slot = slot;
    *name = candidate;
    return true;
  }
  *why = "every disk name is taken";
  return false;
}

// A data array is md2, md3, ...
bool DataArrayName(const std::string& name) {
  // The name must be exactly "md" followed by its number, so "md02" fails the round trip and md0
  // and md1 fail the lower bound.
  return dyo::chassis::ArrayNumber(name) >= 2 &&
         name == "md" + std::to_string(dyo::chassis::ArrayNumber(name));
}

bool AddArrayTo(State& state, const std::string& name, int tolerance, const std::vector<std::string>& disks,
                std::string* why) {
  if (!DataArrayName(name)) {
    *why = "a data array is named md2, md3, ..., not " + name;
    return false;
  }
  if (state.FindArray(name) != nullptr) {
    *why = name + " exists already";
    return false;
  }
  // At least one member must survive: 4 disks allow a tolerance of 0 to 3, and a single disk
  // allows only 0.
  if (disks.empty() || tolerance < 0 || tolerance >= static_cast<int>(disks.size())) {
    *why = "an array of " + std::to_string(disks.size()) + " disks may lose 0 to " +
           std::to_string(static_cast<int>(disks.size()) - 1) + " of them";
    return false;
  }
  std::set<std::string> seen;
  for (const std::string& d : disks) {
    // The set catches a disk listed twice, which FindDisk alone would accept.
    if (state.FindDisk(d) == nullptr || !seen.insert(d).second) {
      *why = "no disk " + d + " (or given twice)";
      return false;
    }
    // Only other p3 arrays count here, since the system arrays span every disk.
    for (const Array& other : state.arrays)
      if (other.member == kDataPartition && dyo::chassis::IsMemberDisk(state, other, d)) {
        *why = d + " is in " + other.name + " already";
        return false;
      }
  }
  // The uuid is drawn only after every check has passed; an empty uuid means no random numbers
  // were available.
  const std::string uuid = NewArrayUuid();
  if (uuid.empty()) {
    *why = "no random numbers for the array uuid";
    return false;
  }
  Array a(name, uuid, kDataPartition);
  a.disks = disks;
  a.tolerance = tolerance;
  state.arrays.push_back(std::move(a));
  return true;
}

bool AddSpaceTo(State& state, const std::string& name, int type, const std::vector<std::string>& arrays,
                std::string* why) {
  // A space name must be non-empty, free of blanks and line breaks, and not used by another space.
  if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos ||
      state.FindSpace(name) != nullptr) {
    *why = "no new space name: " + name;
    return false;
  }
  if (type != dyo::chassis::kSpaceVolume && type != dyo::chassis::kSpaceFlashCache) {
    *why = "a space is a volume (1) or a flash cache (8)";
    return false;
  }
  if (arrays.empty()) {
    *why = "a space needs an array";
    return false;
  }
  // Each array must be an existing data array; md0 and md1 are refused by the name rule before the
  // lookup.
  for (const std::string& a : arrays)
    if (!DataArrayName(a) || state.FindArray(a) == nullptr) {
      *why = "no data array " + a;
      return false;
    }
  state.spaces.push_back({name, type, arrays, {}});
  return true;
}

// The content directories of the arrays.
void MakeArrayRoots(const std::string& dir) {
  // Runs after the change is stored: it reads the state afresh and creates roots for every array,
  // not only the new one. Directory errors are ignored, and directories that already exist are
  // left as they are.
  const auto state = dyo::chassis::Chassis(dir).Read();
  if (!state) return;
  std::error_code ec;
  for (const Array& a : state->arrays)
    std::filesystem::create_directories(dyo::chassis::Chassis(dir).ArrayRoot(a.name), ec);
}

}  // namespace

bool AddDisk(const std::string& dir, const std::string& enc, std::string* name, std::string* error) {
  return ChangeState(
      dir,
      [&](State& state, std::string* why) {
        const Enclosure* e = NamedEnclosure(state, enc);
        if (e == nullptr) {
          *why = "no enclosure " + enc;
          return false;
        }
        return AddDiskTo(state, *e, name, why);
      },
      error);
}

bool CreateDataArray(const std::string& dir, const std::string& name, int tolerance,
                     const std::vector<std::string>& disks, std::string* error) {
  const bool ok = ChangeState(
      dir, [&](State& state, std::string* why) { return AddArrayTo(state, name, tolerance, disks, why); },
      error);
  if (ok) MakeArrayRoots(dir);
  return ok;
}

bool CreateSpace(const std::string& dir, const std::string& name, int type,
                 const std::vector<std::string>& arrays, std::string* error) {
  return ChangeState(
      dir, [&](State& state, std::string* why) { return AddSpaceTo(state, name, type, arrays, why); }, error);
}

bool AddDataVolume(const std::string& dir, std::string* error) {
  bool exists = false;
  const bool ok = ChangeState(
      dir,
      [&](State& state, std::string* why) {
        // Returning false aborts the change; exists then makes the whole call succeed with nothing
        // written.
        if (state.FindArray(kDataArray) != nullptr) {
          exists = true;
          return false;
        }
        if (state.disks.empty()) {
          *why = "the chassis has no system disks yet";
          return false;
        }
        // Only the new enclosure's id is kept, and the enclosure is looked up again by that id for
        // each disk.
        const uint64_t enc = AddEnclosureTo(state).unique_id;
        std::vector<std::string> disks;
        for (int i = 0; i < kDataVolumeDisks; ++i) {
          std::string name;
          if (!AddDiskTo(state, *state.Find(enc), &name, why)) return false;
          disks.push_back(name);
        }
        // Disks, array and space are all added inside one change, so a failure at any step leaves
        // none of them.
        return AddArrayTo(state, kDataArray, 1, disks, why) &&
               AddSpaceTo(state, kDataVolume, dyo::chassis::kSpaceVolume, {kDataArray}, why);
      },
      error);
  if (ok) MakeArrayRoots(dir);
  return ok || exists;
}

}  // namespace dyo::sim::chassis
