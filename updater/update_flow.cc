/*
 * Drives the main update from the update directory: it changes into that directory, analyzes the
 * patch (full update) or compares the model's unique (small update), runs the cluster analysis and
 * an optional manutil tool, then skips or performs the flash update of the boot partition, takes
 * the migration backup, stages the root archive and records the finish. Every exit after entering
 * the directory goes through the `finish` lambda, which drops or keeps the boot backup, returns to
 * the starting directory and, on error, calls Fail. Fail takes back the services' upgrade reason,
 * logs, and writes a progress record of the stage letter with the negated code.
 */
#include "updater/update_flow.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "updater/analysis.h"
#include "updater/bios_update.h"
#include "updater/boot_update.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/codes.h"
#include "updater/hooks.h"
#include "updater/kv.h"
#include "updater/model_info.h"
#include "updater/progress.h"
#include "updater/service_conf.h"
#include "updater/staging.h"

namespace dyo::updater {
namespace {

namespace fs = std::filesystem;

// Logged and appended to the update log on success; tests look for "Congratulations!!" there.
constexpr char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
// Installed systems below this build get the database dump; a system whose build number cannot be
// read counts as not below it.
constexpr long long kDumpDatabaseBelowBuild = 5874;
constexpr char kUpgradeReason[] = "kor-upgrade";
constexpr char kNoReasonBuild[] = "7135";

// Runs the database dump before an update from an old build. The script has
// a fixed name and runs from a private directory, so nothing planted in /tmp
// can stand in for it.
void DumpOldDatabase() {
  // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed, and
  // creates the directory for the owner only.
  std::string dir = RootPath("/tmp/.updater-XXXXXX");
  if (mkdtemp(dir.data()) == nullptr) {
    KLIB_LOG(LOG_ERR, "Failed to dump pgsql database.");
    return;
  }
  // A failure to write the script and a non-zero exit from it end in the same log line; the update
  // goes on either way.
  const std::string script = dir + "/.@DDPGDUMP.sh";
  const bool ok = WriteFreshFile(script,
                                 "#!/bin/sh\n"
                                 "/usr/kivo/bin/servicetool --start pgsql || exit 1\n"
                                 "cd /var/services/pgsql || exit 1\n"
                                 "su postgres -s /bin/sh -c '/usr/bin/pg_dumpall > pgsql-32bit.sql' "
                                 "2> pg_upgrade_dump.log\n"
                                 "rc=$?\n"
                                 "/usr/kivo/bin/servicetool --stop pgsql\n"
                                 "exit $rc\n") &&
                  Exec({"/bin/sh", script}) == 0;
  if (!ok) KLIB_LOG(LOG_ERR, "Failed to dump pgsql database.");
  std::error_code ec;
  // Removal uses an error code, so a failed cleanup neither throws nor stops the update.
  fs::remove_all(dir, ec);
}

// The small update's model check: the `unique` of both VERSION files.
bool SameUnique(const std::string& update_dir) {
  // A key missing from either file fails the check; the two values are logged only when both were
  // read.
  const auto mine = ReadKey(RootPath(kSystemVersionPath), "unique", 128);
  const auto theirs = ReadKey(update_dir + "/VERSION", "unique", 128);
  if (mine && theirs && *mine == *theirs) return true;
  if (mine && theirs) KLIB_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", mine->c_str(), theirs->c_str());
  KLIB_LOG(LOG_ERR, "fail to analyze smallupdate Unique");
  return false;
}

// Services stopped for this update carry the reason "kor-upgrade"; a failed
// update takes it back so they are not left waiting for an update that will
// not come. Systems of build 7135 do not keep that reason.
void ResetUpgradeReason() {
  // A missing build number becomes "", which differs from "7135", so the reset still runs.
  const std::string build = ReadKey(RootPath(kSystemVersionPath), "buildnumber", 8).value_or("");
  if (build == kNoReasonBuild) {
    KLIB_LOG(LOG_NOTICE, "No need to reset reason for v.%s", build.c_str());
    return;
  }
  KLIB_LOG(LOG_NOTICE, "Start reset reason for v.%s", build.c_str());
  ResetServiceReason(kUpgradeReason);
}

// Returns `code` unchanged so callers can return it as the exit code; the reason is taken back
// before the failure is logged and written to the progress record as -code.
int Fail(char stage, int code) {
  ResetUpgradeReason();
  const std::string msg = "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
  KLIB_LOG(LOG_ERR, "%s", msg.c_str());
  AppendUpdateLog(msg);
  WriteProgress(stage, -code);
  return code;
}

}  // namespace

// Examples: "/volume1/upd@te/updater" gives "/volume1/upd@te", "/updater" gives "/", and a bare
// "updater" gives "<volume>/upd@te" inside the root. A relative path such as "./updater" gives
// ".", which chdir resolves against the current directory.
std::string UpdateDirFor(const std::string& argv0, const std::string& volume) {
  const size_t slash = argv0.rfind('/');
  if (slash == std::string::npos) return RootPath(volume + "/upd@te");
  return slash == 0 ? "/" : argv0.substr(0, slash);
}

int RunMainUpdate(const std::string& argv0, Options opt, Services& services) {
  // Opened before the chdir so `finish` can fchdir back; O_CLOEXEC keeps the descriptor out of the
  // programs run later.
  UniqueFd start_dir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!start_dir.valid()) {
    KLIB_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, strerror(errno));
    return Fail(kStageAnalysis, kOpenCwd);
  }
  std::string update_dir = UpdateDirFor(argv0, opt.volume);
  if (chdir(update_dir.c_str()) != 0) {
    KLIB_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
    return Fail(kStageAnalysis, kChdir);
  }
  char cwd[256];
  // getcwd turns a relative directory into an absolute one before it reaches the analysis and
  // child programs; a path longer than 255 characters ends in kChdir.
  if (getcwd(cwd, sizeof cwd) == nullptr) return Fail(kStageAnalysis, kChdir);
  update_dir = cwd;

  // The backup directory is considered only after a flash was attempted: removed when disposable,
  // kept and logged otherwise. The return to the start directory is always tried, and an update's
  // own error code wins over a failed return.
  auto finish = [&](char stage, int code, bool flashed, bool backup_disposable) {
    if (flashed) {
      if (backup_disposable) {
        RemoveBackupDir(BackupDir(opt.volume));
      } else {
        KLIB_LOG(LOG_ERR, "keeping %s: it holds the only copy of the old boot images",
                 BackupDir(opt.volume).c_str());
      }
    }
    const bool back = fchdir(start_dir.get()) == 0;
    if (code != 0) return Fail(stage, code);
    if (!back) return Fail(stage, kRestoreCwd);
    return 0;
  };

  PatchDescription patch;
  // Group updates skip both the patch analysis and the unique check.
  if (!opt.small && !opt.group) {
    const int rc = AnalyzePatch(update_dir, opt.network_install, &patch);
    if (rc != 0) {
      KLIB_LOG(LOG_ERR, "fail to analyze, error = %d, %s", rc, "patch refused");
      return finish(kStageAnalysis, rc, false, false);
    }
  } else if (opt.small && !SameUnique(update_dir)) {
    return finish(kStageAnalysis, kUniqueDiffers, false, false);
  }
  // The cluster analysis runs for every kind of update.
  if (const int rc = VmClusterAnalysis(); rc != 0) {
    KLIB_LOG(LOG_ERR, "fail to analyze ccc, error = %d", rc);
    return finish(kStageAnalysis, rc, false, false);
  }
  const std::string manutil = update_dir + "/updater_manutil";
  // A failing manutil tool is only logged; the update continues. It is run by its real path, not
  // resolved inside the root.
  if (IsFile(manutil)) {
    KLIB_LOG(LOG_NOTICE, "%s exist, execute %s", manutil.c_str(), manutil.c_str());
    ExecOptions o;
    o.resolve_in_root = false;
    if (Exec({manutil, update_dir, opt.volume}, nullptr, o) != 0)
      KLIB_LOG(LOG_ERR, "Fail to execute %s", manutil.c_str());
  }

  bool flashed = false;
  // Without a flash update the migration backup counts as in a small update;
  // the root archive is still staged unless this is a small or group update.
  bool small_backup = opt.small;
  // The mere presence of this file skips the whole flash update, including the BIOS callback.
  if (IsFile(update_dir + "/noflashupdate")) {
    KLIB_LOG(LOG_NOTICE, "==== Skip flash update ====");
    small_backup = true;
  } else {
    KLIB_LOG(LOG_NOTICE, "==== Start flash update ====");
    KLIB_LOG(LOG_NOTICE, "This is X86 platform");
    WriteProgress(kStageAnalysis, 10);
    WriteProgress(kStagePartition, 0);
    FlashParams fp;
    fp.update_dir = update_dir;
    fp.volume = opt.volume;
    fp.group = opt.group;
    fp.small = opt.small;
    fp.ops = services.ops;
    SystemDescription installed;
    // installed_build is set only when the installed description can be read; otherwise
    // FlashParams keeps its default.
    if (ReadSystemDescription("/", &installed) == 0) fp.installed_build = installed.build_number;
    // The BIOS update is deferred to the flash code; the lambda captures locals by reference, so
    // it must run before RunMainUpdate returns.
    fp.bios = [&] {
      BiosParams bp;
      bp.dir = update_dir;
      bp.group = opt.group;
      bp.network_install = opt.network_install;
      bp.notice = services.notice;
      return UpdateBios(bp);
    };
    // A failed loader check reports kVerifyFailed in the analysis stage and any other code in the
    // partition stage; nothing was flashed yet, so the backup is not considered.
    if (const int rc = RunBootLoaderCheck(fp); rc != 0)
      return finish(rc == kVerifyFailed ? kStageAnalysis : kStagePartition, rc, false, false);
    // Set before UpdateBootPartition so a failing flash still reaches `finish` with flashed true,
    // where fr.backup_disposable decides whether the old images are kept.
    flashed = true;
    const FlashResult fr = UpdateBootPartition(fp);
    if (fr.code != 0) {
      // Only a full update stages files, so only it has staged files to clean.
      if (!opt.small && !opt.group) CleanStagedFiles(opt.volume);
      return finish(kStagePartition, fr.code, true, fr.backup_disposable);
    }
    KLIB_LOG(LOG_NOTICE, "==== Finish flash update ====");
  }

  // The condition short-circuits: MigrationBackup runs only when a backup is wanted and the model
  // is no usbstation, and its failure stops the update only on a dual-head model; a
  // single-controller model goes on.
  if ((opt.migration_backup || !small_backup) && !ModelFlag("usbstation") &&
      !MigrationBackup(update_dir, *services.ops) && IsDualHead()) {
    KLIB_LOG(LOG_ERR, "Failed to backup image");
    return finish(kStageStaging, kMigrationBackup, flashed, true);
  }
  if (!opt.small && !opt.group) {
    // Staging of the root archive is left out of small and group updates.
    if (const int rc = StageRootArchive(update_dir, opt.volume, opt.decompress, patch); rc != 0)
      return finish(kStageStaging, rc, flashed, true);
  }
  WriteProgress(kStageStaging, 100);
  KLIB_LOG(LOG_NOTICE, "==== Finish updater post-action ====");
  // value_or makes an unreadable build equal to the threshold, which is not below it, so no dump
  // runs.
  if (ReadNumber(RootPath(kSystemVersionPath), "buildnumber").value_or(kDumpDatabaseBelowBuild) <
      kDumpDatabaseBelowBuild)
    DumpOldDatabase();
  // final_s selects the alternate closing stage letter.
  WriteProgress(opt.final_s ? kStageDoneS : kStageDone, 0);
  KLIB_LOG(LOG_NOTICE, "%s", kCongratulations);
  AppendUpdateLog(kCongratulations);
  // A successful update removes the backup when a flash ran, and still returns kRestoreCwd if the
  // return to the start directory failed.
  return finish(kStageDone, 0, flashed, true);
}

}  // namespace dyo::updater
