/*
 * Parses the command line into Options and routes the run to one job, in this order: help, BIOS or
 * factory update in their entered directory, disk version check, recover-patch check, precheck or
 * hook on an installed system, otherwise the main update. Services carries file operations and the
 * manager notice into the jobs.
 */
#include "updater/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "updater/analysis.h"
#include "updater/bios_update.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/codes.h"
#include "updater/factory_update.h"
#include "updater/file_ops.h"
#include "updater/hooks.h"
#include "updater/model_info.h"
#include "updater/precheck.h"
#include "updater/progress.h"
#include "updater/update_flow.h"
#include "updater/version_info.h"

namespace dyo::updater {
namespace {

constexpr size_t kMaxVolume = 31;

constexpr const char* kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to KivoUpgrade.tar, default to mv hda1.tgz to KivoUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

// Accepts only an absolute path of at most 31 characters: "/volume1" passes, "volume1" and null
// fail.
bool SetVolume(const char* value, std::string* out) {
  if (value == nullptr || value[0] != '/' || strlen(value) > kMaxVolume) return false;
  *out = value;
  return true;
}

// Reports the failure at the analysis stage with progress -21 before exiting with kBadParam.
int BadOption() {
  WriteProgress(kStageAnalysis, -21);
  return kBadParam;
}

// Changes into `dir` (a path of the system) for "-b" and "-f"; its real path.
bool EnterDir(const std::string& dir, std::string* real) {
  const std::string path = RootPath(dir);
  char cwd[256];
  if (chdir(path.c_str()) != 0 || getcwd(cwd, sizeof cwd) == nullptr) {
    KLIB_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
    return false;
  }
  *real = cwd;
  return true;
}

// Each step runs only when the previous one returned 0: read the disk's installed description,
// then the patch description in the -d volume's upd@te, then gate the versions; the disk is
// unmounted whatever the outcome.
int CheckDiskVersion(const Options& opt) {
  if (!MountDiskRoot()) return kMountRoot;
  SystemDescription on_disk;
  PatchDescription patch;
  int rc = ReadSystemDescription(kDiskRootMount, &on_disk);
  if (rc == 0) rc = ReadPatchDescription(RootPath(opt.d_volume + "/upd@te"), &patch);
  if (rc == 0) rc = VersionGate(on_disk, patch, true);
  UnmountDiskRoot();
  return rc;
}

}  // namespace

bool ValidLanguage(const std::string& lang) {
  // "enu" and "zh_TW" pass; "", "en-US" (hyphen) and "abcdefgh" (8 characters) fail.
  if (lang.empty() || lang.size() > 7) return false;
  for (char c : lang)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* out) {
  Options o;
  // With glibc, optind = 0 restarts getopt fully, so parsing can run more than once in a process;
  // opterr = 0 leaves error reporting to the log.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "hgxspv:ir:d:a:f:b:k:l:")) != -1) {
    switch (c) {
      case 'h':
        o.help = true;
        break;
      case 'g':
        o.group = true;
        break;
      case 'x':
        o.decompress = true;
        break;
      case 's':
        o.final_s = true;
        break;
      case 'p':
        o.precheck = true;
        break;
      case 'i':
        o.migration_backup = true;
        break;
      case 'v':
      case 'r':
        if (!SetVolume(optarg, &o.volume)) {
          KLIB_LOG(LOG_ERR, "updater: invalid option [%c]", c);
          return false;
        }
        // -r sets the volume like -v and also marks the small variant.
        if (c == 'r') o.small = true;
        break;
      case 'd':
        if (!SetVolume(optarg, &o.d_volume)) {
          KLIB_LOG(LOG_ERR, "updater: invalid option [%c]", c);
          return false;
        }
        o.volume = o.d_volume;
        break;
      case 'a':
        o.recover_dir = optarg;
        break;
      case 'f':
        o.factory_dir = optarg;
        break;
      case 'b':
        o.bios_dir = optarg;
        break;
      case 'k':
        if (strcmp(optarg, "pre") != 0 && strcmp(optarg, "post") != 0) {
          KLIB_LOG(LOG_ERR, "updater: invalid option for -k [pre/post]");
          return false;
        }
        o.hook = optarg;
        break;
      case 'l':
        // The code goes into the path of the string table.
        if (!ValidLanguage(optarg)) {
          KLIB_LOG(LOG_ERR, "updater: invalid option [%c]", c);
          return false;
        }
        o.lang = optarg;
        break;
      default:
        KLIB_LOG(LOG_ERR, "updater: invalid option [%c]", optopt);
        return false;
    }
  }
  *out = o;
  return true;
}

int RunUpdater(int argc, char** argv, Services& services) {
  Options opt;
  opt.emmc = SupportsEmmcBoot();
  KLIB_LOG(LOG_NOTICE, "Start of the updater...");
  AppendUpdateLog("Start of the update...");
  if (!ParseOptions(argc, argv, &opt)) return BadOption();
  if (opt.help) {
    for (const char* line : kUsage) printf("%s\n", line);
    return 0;
  }
  // On eMMC-boot models a group update stages in /tmp, overriding -v.
  if (opt.emmc && opt.group) opt.volume = "/tmp";
  // No /initrd under the root marks a network install, which gates -d and keeps precheck and hooks
  // from running.
  if (access(RootPath("/initrd").c_str(), F_OK) != 0) {
    opt.network_install = true;
    const std::string ncq = "/usr/kivo/etc/rc.d/J30DisableNCQ.sh";
    if (IsFile(RootPath(ncq)) && Exec({"/bin/sh", RootPath(ncq)}) == 0)
      KLIB_LOG(LOG_NOTICE, "Disable NCQ done");
  }
  if (!opt.bios_dir.empty() || !opt.factory_dir.empty()) {
    std::string dir;
    // -b wins when both -b and -f are given.
    if (!EnterDir(!opt.bios_dir.empty() ? opt.bios_dir : opt.factory_dir, &dir)) return kChdir;
    if (!opt.bios_dir.empty()) {
      BiosParams bp;
      bp.dir = dir;
      bp.group = opt.group;
      bp.network_install = opt.network_install;
      bp.notice = services.notice;
      // Any negative result of the BIOS step exits as kVerifyFailed.
      return UpdateBios(bp) < 0 ? kVerifyFailed : 0;
    }
    SystemDescription installed;
    ReadSystemDescription("/", &installed);
    return UpdateFactoryPartition(dir, installed.build_number, opt.group, *services.ops).code;
  }
  if (!opt.d_volume.empty()) {
    // The disk check applies only to network installs; elsewhere it is a parameter error.
    if (!opt.network_install) {
      KLIB_LOG(LOG_ERR, "Bad parameters: is network install: %d", 0);
      return kBadParam;
    }
    return CheckDiskVersion(opt);
  }
  if (!opt.recover_dir.empty()) {
    // The folder MigrationBackup fills: its images are checked against the checksum file beside
    // them.
    const std::string dir = RootPath(opt.recover_dir + "/.kivo/patch");
    if (!bootpart::VerifyImages(dir, dir + "/" + bootpart::kChecksumFileName)) {
      KLIB_LOG(LOG_ERR, "fail to verify recover patch at %s", dir.c_str());
      return kBadParam;
    }
    return 0;
  }
  if (!opt.network_install) {
    if (opt.precheck) return RunPrecheck(UpdateDirFor(argc > 0 ? argv[0] : "updater", opt.volume), opt);
    if (!opt.hook.empty()) return RunHookTable(opt.hook == "pre");
  }
  // Everything else, including a network install with -p or -k, falls through to the main update.
  return RunMainUpdate(argc > 0 ? argv[0] : "updater", opt, services);
}

}  // namespace dyo::updater
