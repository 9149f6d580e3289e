// Test support for code that uses the shared disks: inside a TempRoot, a
// chassis with one enclosure attached to both boards and N disks, this
// board's device stand-ins ("/dev/sasa", "/dev/sasap1", "/dev/sasap2", ...),
// the boot flash partition 3 ("/dev/kivoboot3", a directory holding
// "md_uuid"), the arrays md0 and md1 with md0's content dir holding an
// installed ha.conf, an empty mount table "/proc/mounts", the kernel's
// install flag "/proc/sys/kernel/kivo_install_flag", and the stand-in
// programs "/sbin/mdadm", "/bin/mount" and "/bin/umount" (links to the chassis' storage tool, which behaves
// like the real ones against the chassis state). With `data_disks`, a second
// enclosure holds that many more disks in its slots 1, 2, ..., with the data
// array md2 over their "p3" partitions (losing at most one member; device
// stand-ins "/dev/<disk>p3") and the storage space "volume1" on it; md0 and
// md1 span those disks too. The rig points DYO_CHASSIS_DIR and DYO_BOARD_LOCATION at the
// chassis and its board while it lives, and can act as the other board.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/temp_root.h"

namespace dyo::sim::testing {

struct StorageRigOptions {
  int board = 0;                   // this process's board location
  int disks = 4;                   // "sasa", "sasb", ... in the first enclosure
  int data_disks = 0;              // disks of the second enclosure, with md2 over them
  std::string sn0 = "SNA0000001";  // the pair named in md0's ha.conf
  std::string sn1 = "SNB0000002";
};

class StorageRig {
 public:
  // Builds everything; check ok() (a failure names itself in error()).
  StorageRig(const dyo::testing::TempRoot& root, StorageRigOptions options = {});
  ~StorageRig();
  StorageRig(const StorageRig&) = delete;
  StorageRig& operator=(const StorageRig&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& chassis_dir() const { return chassis_dir_; }
  int board() const { return options_.board; }
  // Adds the second enclosure with `disks` data disks, md2 over them and
  // "volume1" on it (see `data_disks`); false when md2 exists already, for
  // fewer than two disks or more than 26 disks in all.
  bool AddDataArray(int disks);

  // The disk names ("sasa", ...), in the chassis' order.
  std::vector<std::string> Disks() const;
  // The uuid of "md0" / "md1" (as in "/dev/kivoboot3/md_uuid").
  std::string Uuid(std::string_view array) const;
  // The content directory of array `name` (md0's is an installed "/").
  std::string ArrayRoot(std::string_view array) const;
  // The built stand-in program (DYO_STORAGE_TOOL).
  static std::string ToolPath();

  // --- acting as a board (by default the other one) ---
  // The reservation sequence of a board taking the disks: reset, register
  // `key`, reserve, else preempt the holder registered with `key`. True
  // when `board` holds every disk afterwards.
  bool ReserveAllFor(int board, const std::array<uint8_t, 8>& key);
  bool ReserveAllForOther(const std::array<uint8_t, 8>& key) { return ReserveAllFor(1 - board(), key); }
  // Assembles `array` for `board` by the mdadm rules (that board must hold
  // every disk, nobody else may run it). True when it then runs it.
  bool AssembleFor(std::string_view array, int board);
  bool AssembleForOther(std::string_view array = "md0") { return AssembleFor(array, 1 - board()); }
  // Stops `array` whoever runs it.
  bool StopArray(std::string_view array);
  // Attaches/detaches enclosure `enclosure` (1 the system disks', 2 the data
  // disks') from `board` (detached: the board sees none of its disks).
  bool SetEnclosureAttached(int board, bool attached, int enclosure = 1);
  // Pulls a disk out of the enclosure / puts it back.
  bool SetDiskPresent(std::string_view disk, bool present);

  // --- reading the chassis state ---
  // The board holding `disk`'s reservation, -1 none (or unknown disk).
  int Holder(std::string_view disk) const;
  // Holder of every disk, in the chassis' order.
  std::vector<int> Holders() const;
  bool Registered(std::string_view disk, int board) const;
  // Partition-table re-reads of `disk` asked by `board`.
  int Rereads(std::string_view disk, int board) const;
  // The board running `array`, -1 none.
  int AssembledBy(std::string_view array) const;

 private:
  const dyo::testing::TempRoot& root_;
  StorageRigOptions options_;
  std::string chassis_dir_;
  std::string error_;
  std::string saved_dir_, saved_board_;
  bool had_dir_ = false, had_board_ = false;
};

}  // namespace dyo::sim::testing
