/*
 * Builds a disposable chassis for storage tests and reads or changes its state afterwards. The
 * constructor makes the chassis directory under the system temp directory, outside the TempRoot,
 * and points DYO_CHASSIS_DIR and DYO_BOARD_LOCATION at it and at the rig's board. It then records
 * the enclosure, disks and the arrays md0 and md1 in the chassis state, and writes the matching
 * device files, md_uuid, ha.conf and tool links into the TempRoot. Later methods each open the
 * chassis anew, with Read to query and Update to change. The destructor deletes the chassis
 * directory and puts back the environment saved at the start.
 */
#include "sim/testing/storage_rig.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/kv_file.h"
#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "platform/storage.h"
#include "sim/storage/array_rules.h"

namespace dyo::sim::testing {
namespace {

namespace fs = std::filesystem;
using chassis::Chassis;
using chassis::State;

// SetEnclosureAttached maps enclosure 1 to this id and enclosure 2 to kDataEnclosureId.
constexpr uint64_t kEnclosureId = 0x5000c50000a1b2c3;
constexpr uint64_t kDataEnclosureId = 0x5000c50000a1b2c4;
// These uuids go into both the chassis arrays and "/dev/kivoboot3/md_uuid", so the two always
// agree.
constexpr char kMd2Uuid[] = "3a9d5c71:e2f40b68:7c1d93a5:04b8e6f2";
constexpr char kMd0Uuid[] = "6c1e9a2f:0d4b7e31:a95c2b80:3f7d1e64";
constexpr char kMd1Uuid[] = "b2f0c7d9:5e8a1436:c0d29f7b:81e4a6d5";

// Records whether the variable was set, so RestoreEnv can tell an unset variable from one set to
// an empty string.
void SaveEnv(const char* name, bool* had, std::string* value) {
  const char* v = std::getenv(name);
  *had = v != nullptr;
  if (v != nullptr) *value = v;
}

void RestoreEnv(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}

// Runs `fn` with DYO_BOARD_LOCATION set to `board`.
template <typename Fn>
auto AsBoard(int board, Fn fn) {
  const std::string saved = std::getenv("DYO_BOARD_LOCATION") ? std::getenv("DYO_BOARD_LOCATION") : "";
  setenv("DYO_BOARD_LOCATION", std::to_string(board).c_str(), 1);
  // Calls made inside `fn` see `board` as the board location.
  auto result = fn();
  setenv("DYO_BOARD_LOCATION", saved.c_str(), 1);
  return result;
}

// 0 gives "sasa" and 25 gives "sasz", which is why disk counts are capped at 26 in all.
std::string DiskName(int i) { return std::string("sas") + static_cast<char>('a' + i); }

}  // namespace

std::string StorageRig::ToolPath() { return DYO_STORAGE_TOOL; }

StorageRig::StorageRig(const dyo::testing::TempRoot& root, StorageRigOptions options)
    : root_(root), options_(std::move(options)) {
  // Both variables are saved before the options are checked, so the destructor can restore them
  // even when construction stops early.
  SaveEnv("DYO_CHASSIS_DIR", &had_dir_, &saved_dir_);
  SaveEnv("DYO_BOARD_LOCATION", &had_board_, &saved_board_);
  if (options_.board < 0 || options_.board >= chassis::kBoards || options_.disks < 0 || options_.disks > 26) {
    error_ = "bad rig options";
    return;
  }
  // The chassis lies outside the node root, as in the chassis tool.
  std::string templ = fs::temp_directory_path().string() + "/dyo-rig-chassis-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why the template is passed through
  // data().
  if (mkdtemp(templ.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  // Set only once the directory exists; the destructor removes it only when this is non-empty.
  chassis_dir_ = templ;
  setenv("DYO_CHASSIS_DIR", chassis_dir_.c_str(), 1);
  setenv("DYO_BOARD_LOCATION", std::to_string(options_.board).c_str(), 1);

  const Chassis c(chassis_dir_);
  // Update runs only if Create succeeds. md0 takes the "p1" partitions and md1 the "p2" ones.
  const bool made = c.Create() && c.Update([&](State& s) {
    chassis::Enclosure e;
    e.unique_id = kEnclosureId;
    e.eeprom = "RIG-ENCLOSURE";
    s.enclosures.push_back(e);
    for (int i = 0; i < options_.disks; ++i) s.disks.push_back(chassis::Disk(DiskName(i), kEnclosureId));
    s.arrays.push_back(chassis::Array("md0", kMd0Uuid, "p1"));
    s.arrays.push_back(chassis::Array("md1", kMd1Uuid, "p2"));
    return true;
  });
  if (!made) {
    error_ = "cannot create the chassis state";
    return;
  }
  // For example, two disks give "/dev/sasa", "/dev/sasap1", "/dev/sasap2" and the same three for
  // "sasb".
  for (int i = 0; i < options_.disks; ++i)
    for (const char* part : {"", "p1", "p2"}) root_.WriteFile("/dev/" + DiskName(i) + part, "");
  root_.MakeDir("/dev/kivoboot3");
  const std::string md_uuid = root_.Path("/dev/kivoboot3/md_uuid");
  const std::string ha_conf = ArrayRoot("md0") + "/usr/kivo/etc/kivodyo/ha.conf";
  // Errors from create_directories are not checked here; a missing directory shows up as a failed
  // write just below.
  std::error_code ec;
  fs::create_directories(fs::path(ha_conf).parent_path(), ec);
  fs::create_directories(ArrayRoot("md1"), ec);
  // Each call writes a line such as md0="<uuid>". sn_ha and sn0 both take options_.sn0.
  if (KLIBCFileSetKeyValue(md_uuid.c_str(), "md0", kMd0Uuid, "%s=\"%s\"\n") < 0 ||
      KLIBCFileSetKeyValue(md_uuid.c_str(), "md1", kMd1Uuid, "%s=\"%s\"\n") < 0 ||
      KLIBCFileSetKeyValue(ha_conf.c_str(), "sn_ha", options_.sn0.c_str(), "%s=\"%s\"\n") < 0 ||
      KLIBCFileSetKeyValue(ha_conf.c_str(), "sn0", options_.sn0.c_str(), "%s=\"%s\"\n") < 0 ||
      KLIBCFileSetKeyValue(ha_conf.c_str(), "sn1", options_.sn1.c_str(), "%s=\"%s\"\n") < 0) {
    error_ = "cannot write md_uuid or ha.conf";
    return;
  }
  root_.WriteFile("/proc/mounts", "");
  root_.WriteFile("/proc/sys/kernel/kivo_install_flag", "");
  // Any existing file is removed first, because create_symlink fails when the link path already
  // exists. ec is tested only after create_symlink, which overwrites it.
  for (const char* tool : {"/sbin/mdadm", "/bin/mount", "/bin/umount"}) {
    const fs::path link = root_.Path(tool);
    fs::create_directories(link.parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(ToolPath(), link, ec);
    if (ec) {
      error_ = std::string("cannot link ") + tool + ": " + ec.message();
      return;
    }
  }
  // The data array is added last, once the rest of the rig exists.
  if (options_.data_disks != 0 && !AddDataArray(options_.data_disks)) error_ = "cannot add the data array";
}

// New disks continue the lettering after the existing ones. For example, 4 disks plus 3 gives
// "sase", "sasf" and "sasg" in slots 1 to 3 of the second enclosure.
bool StorageRig::AddDataArray(int disks) {
  const int first = static_cast<int>(Disks().size());
  if (disks < 2 || first + disks > 26) return false;
  const bool made = Chassis(chassis_dir_).Update([&](State& s) {
    // A second call is rejected while md2 is present.
    if (s.FindArray("md2") != nullptr) return false;
    std::vector<std::string> data;
    chassis::Enclosure e;
    e.unique_id = kDataEnclosureId;
    e.eeprom = "RIG-DATA-ENCLOSURE";
    s.enclosures.push_back(e);
    for (int i = 0; i < disks; ++i) {
      data.push_back(DiskName(first + i));
      s.disks.push_back(chassis::Disk(data.back(), kDataEnclosureId));
      s.disks.back().slot = i + 1;
    }
    chassis::Array md2("md2", kMd2Uuid, "p3");
    md2.disks = data;
    md2.tolerance = 1;
    s.arrays.push_back(md2);
    // "volume1" is a volume-kind space that lies on md2 alone.
    s.spaces.push_back({"volume1", chassis::kSpaceVolume, {"md2"}, {}});
    return true;
  });
  if (!made) return false;
  // Data disks also get a "p3" device file, for md2's members.
  for (int i = first; i < first + disks; ++i)
    for (const char* part : {"", "p1", "p2", "p3"}) root_.WriteFile("/dev/" + DiskName(i) + part, "");
  return true;
}

StorageRig::~StorageRig() {
  if (!chassis_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(chassis_dir_, ec);
  }
  RestoreEnv("DYO_CHASSIS_DIR", had_dir_, saved_dir_);
  RestoreEnv("DYO_BOARD_LOCATION", had_board_, saved_board_);
}

// Returns an empty list when the chassis state cannot be read.
std::vector<std::string> StorageRig::Disks() const {
  std::vector<std::string> out;
  if (auto s = Chassis(chassis_dir_).Read())
    for (const auto& d : s->disks) out.push_back(d.name);
  return out;
}

// Returns "" for an unknown array or an unreadable state.
std::string StorageRig::Uuid(std::string_view array) const {
  auto s = Chassis(chassis_dir_).Read();
  const chassis::Array* m = s ? s->FindArray(array) : nullptr;
  return m != nullptr ? m->uuid : "";
}

std::string StorageRig::ArrayRoot(std::string_view array) const {
  return Chassis(chassis_dir_).ArrayRoot(array);
}

// Each disk's sequence runs under AsBoard, so the calls act as `board`. The results of reset and
// register are ignored, and preempt is tried only when reserve fails.
bool StorageRig::ReserveAllFor(int board, const std::array<uint8_t, 8>& key) {
  if (board < 0 || board >= chassis::kBoards) return false;
  for (const std::string& name : Disks()) {
    const std::string path = "/dev/" + name;
    AsBoard(board, [&] {
      PRReset(path.c_str());
      PRRegister(path.c_str(), key.data());
      if (PRReserve(path.c_str(), key.data()) < 0) PRPreempt(path.c_str(), key.data(), key.data());
      return 0;
    });
  }
  // A holder of -1 also fails the check. With no disks at all, the result is true.
  for (int holder : Holders())
    if (holder != board) return false;
  return true;
}

// Only present member disks are passed to Assemble. For example, md0 with member "p1" on "sasa"
// gives "/dev/sasap1". Success means Assemble returned an empty result.
bool StorageRig::AssembleFor(std::string_view array, int board) {
  const Chassis c(chassis_dir_);
  auto s = c.Read();
  const chassis::Array* m = s ? s->FindArray(array) : nullptr;
  if (m == nullptr) return false;
  std::vector<std::string> members;
  for (const std::string& name : chassis::MemberDisks(*s, *m))
    if (const chassis::Disk* d = s->FindDisk(name); d != nullptr && d->present)
      members.push_back("/dev/" + name + m->member);
  return storage::Assemble(c, array, m->uuid, members, true, board).empty();
}

// Clears assembled_by directly in the state, without going through the storage tool.
bool StorageRig::StopArray(std::string_view array) {
  return Chassis(chassis_dir_).Update([&](State& s) {
    chassis::Array* m = s.FindArray(array);
    if (m == nullptr) return false;
    m->assembled_by = -1;
    return true;
  });
}

// Enclosure 2 fails with false until AddDataArray has created it.
bool StorageRig::SetEnclosureAttached(int board, bool attached, int enclosure) {
  if (board < 0 || board >= chassis::kBoards || (enclosure != 1 && enclosure != 2)) return false;
  return Chassis(chassis_dir_).Update([&](State& s) {
    chassis::Enclosure* e = s.Find(enclosure == 1 ? kEnclosureId : kDataEnclosureId);
    if (e == nullptr) return false;
    e->attached[board] = attached;
    return true;
  });
}

bool StorageRig::SetDiskPresent(std::string_view disk, bool present) {
  return Chassis(chassis_dir_).Update([&](State& s) {
    chassis::Disk* d = s.FindDisk(disk);
    if (d == nullptr) return false;
    d->present = present;
    return true;
  });
}

int StorageRig::Holder(std::string_view disk) const {
  auto s = Chassis(chassis_dir_).Read();
  const chassis::Disk* d = s ? s->FindDisk(disk) : nullptr;
  return d != nullptr ? d->holder : -1;
}

std::vector<int> StorageRig::Holders() const {
  std::vector<int> out;
  if (auto s = Chassis(chassis_dir_).Read())
    for (const auto& d : s->disks) out.push_back(d.holder);
  return out;
}

bool StorageRig::Registered(std::string_view disk, int board) const {
  auto s = Chassis(chassis_dir_).Read();
  const chassis::Disk* d = s ? s->FindDisk(disk) : nullptr;
  // The board is range-checked before it indexes the registration flags.
  return d != nullptr && board >= 0 && board < chassis::kBoards && d->registered[board];
}

int StorageRig::Rereads(std::string_view disk, int board) const {
  auto s = Chassis(chassis_dir_).Read();
  const chassis::Disk* d = s ? s->FindDisk(disk) : nullptr;
  return d != nullptr && board >= 0 && board < chassis::kBoards ? d->rereads[board] : 0;
}

int StorageRig::AssembledBy(std::string_view array) const {
  auto s = Chassis(chassis_dir_).Read();
  const chassis::Array* m = s ? s->FindArray(array) : nullptr;
  return m != nullptr ? m->assembled_by : -1;
}

}  // namespace dyo::sim::testing
