// The updater's result codes: its exit status, also written negated into the
// progress record with the stage letter.
#pragma once

namespace dyo::updater {

enum Code : int {
  kOk = 0,
  kBadParam = -1,         // bad option or parameter, failed recover-patch check
  kOpenCwd = 1,           // current directory cannot be opened
  kRestoreCwd = 2,        // starting directory cannot be restored at the end
  kChdir = 3,             // update directory cannot be entered
  kMountRoot = 5,         // system partition cannot be mounted at "/tmpRoot"
  kBadSystemVersion = 6,  // installed VERSION missing or malformed
  kPatchVersion = 7,      // patch VERSION missing or malformed
  kNoSystemUnique = 8,    // installed model identity missing
  kNoPatchUnique = 9,     // patch VERSION has no `unique`
  kNotNewer = 10,         // patch not newer than the installed system
  kUniqueDiffers = 12,    // model identity differs
  kTooOldMajor = 13,      // installed or patch major version below 2
  kBackupFailed = 15,     // backup of the boot images failed
  kInstallFailed = 16,    // installing boot images failed, or not enough space
  kPatchInfo = 19,        // patch information or boot-loader check failed
  kTooOldForDirect = 20,  // installed version too old for a direct update
  kVerifyFailed = 21,     // verification, factory-partition or BIOS update failed
  kStagingFailed = 26,    // staging of the root archive failed
  kCccRefused = 56,       // cluster-compatibility analysis refused (kind 2)
  kCccError = 57,         // cluster-compatibility analysis failed
  kCccRefused2 = 58,      // cluster-compatibility analysis refused (kind 3)
  kMigrationBackup = 61,  // mandatory boot-image backup failed on a dual-controller model
  kPrecheckBlocked = 62,  // compatibility pre-check blocks the update
};

// Stage letters of the progress record.
inline constexpr char kStageAnalysis = 'A';
inline constexpr char kStagePartition = 'P';
inline constexpr char kStageStaging = 'C';
inline constexpr char kStageDone = 'R';
inline constexpr char kStageDoneS = 'S';

}  // namespace dyo::updater
