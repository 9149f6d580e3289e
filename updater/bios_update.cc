/*
 * Flashes the board BIOS from a directory holding bios.ROM and the flasher. UpdateBios takes the
 * EFI path on EFI boards: load the drivers and run H2OFFT-Lx64. Otherwise it takes the legacy
 * path: prepare the afulnx flasher and its module, then read the old and new ROM IDs through
 * ParseBiosVersion. The legacy path flashes only within the same hundreds of the ID, and only when
 * the image is newer or a group update forces it. On dual-head boards it is bracketed by the
 * manager notice's Start and End, and results are 1 written, 0 skipped, -1 failed.
 */
#include "updater/bios_update.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "updater/file_ops.h"
#include "updater/model_info.h"
#include "updater/version_info.h"

namespace dyo::updater {
namespace {

// Number of attempts for each version read and for the flash itself.
constexpr int kFlasherTries = 3;

// Creates a character device node (mode 0640); an existing one is accepted.
bool MakeCharNode(const char* abs_path, unsigned major_no, unsigned minor_no) {
  // An existing entry at that path counts as success, so a repeated run does not fail here.
  if (mknod(RootPath(abs_path).c_str(), S_IFCHR | 0640, makedev(major_no, minor_no)) == 0 || errno == EEXIST)
    return true;
  KLIB_LOG(LOG_ERR, "fail to mknod %s, errno=%d", abs_path, errno);
  return false;
}

// Runs the flasher in `dir` with `args`; its output when it succeeded.
bool RunFlasher(const std::string& dir, const std::string& tool, std::vector<std::string> args,
                std::string* output) {
  // The tool's full path in `dir` becomes argv[0]; resolve_in_root is off because `dir` is already
  // a real path.
  args.insert(args.begin(), dir + "/" + tool);
  ExecOptions o;
  o.capture_output = true;
  o.resolve_in_root = false;
  ExecResult r;
  const int rc = Exec(args, &r, o);
  // The output is handed back even when the run failed.
  if (output != nullptr) *output = r.output;
  return rc == 0;
}

int ReadVersion(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                const char* key, const char* retry_msg) {
  // A run that succeeds but yields no readable version is retried too; the warning is logged only
  // when another try follows.
  for (int i = 1; i <= kFlasherTries; ++i) {
    std::string out;
    if (RunFlasher(dir, tool, args, &out)) {
      const int v = ParseBiosVersion(out, key);
      if (v >= 0) return v;
    }
    if (i < kFlasherTries) KLIB_LOG(LOG_WARNING, "%s", retry_msg);
  }
  return -1;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int EfiUpdate(const BiosParams& p) {
  if (!Exists(p.dir + "/bios.ROM")) {
    KLIB_LOG(LOG_INFO, "No image provided, skip BIOS updating. System updating sequence continue...\n");
    return 0;
  }
  const std::string release = KernelRelease();
  const std::string moddir = RootPath("/lib/modules/" + release);
  std::string isfl = "isfl_drv_x64.ko", lfdd = "lfdd_drv.ko";
  // If the release's module directory lacks either driver, kernel 3.2.40 switches to its own
  // driver builds, and the patch's driver modules are copied to /lib/modules.
  if (!Exists(moddir + "/" + isfl) || !Exists(moddir + "/" + lfdd)) {
    if (release == "3.2.40") {
      isfl = "isfl_drv_x64_3_2_40.ko";
      lfdd = "lfdd_drv_3_2_40.ko";
    } else {
      KLIB_LOG(LOG_INFO, "Can't find correct isfl and lfdd driver, insert current isfl and lfdd");
    }
    // A module missing from the patch is not copied, and a failed copy is only logged.
    for (const std::string& m : {isfl, lfdd}) {
      if (Exists(p.dir + "/" + m) && !DefaultFileOps().Copy(p.dir + "/" + m, RootPath("/lib/modules/" + m)))
        KLIB_LOG(LOG_ERR, "driver module copy fail");
    }
  }
  // All four files must be in the patch directory before any node is made or module inserted.
  for (const std::string& f : {std::string("platform.ini"), std::string("H2OFFT-Lx64"), isfl, lfdd}) {
    if (!Exists(p.dir + "/" + f)) {
      KLIB_LOG(LOG_ERR, "Bios upgrade needed file is not exist");
      return -1;
    }
  }
  // Either node failing ends the update with -1 before any module is inserted.
  if (!MakeCharNode("/dev/mem", 1, 1) || !MakeCharNode("/dev/isfl", 100, 0)) return -1;
  for (const std::string& m : {isfl, lfdd}) {
    ExecResult r;
    if (Exec({"/sbin/insmod", p.dir + "/" + m}, &r) != 0) {
      KLIB_LOG(LOG_ERR, "insert module failed!");
      return -1;
    }
  }
  ExecOptions o;
  o.resolve_in_root = false;
  ExecResult r;
  // "bios.ROM" is passed without a directory, as the tool's argument.
  Exec({p.dir + "/H2OFFT-Lx64", "bios.ROM", "-BIOS", "-ALL", "-N"}, &r, o);
  // Exit codes 0, 5 and 7 all count as a written BIOS and return 1.
  if (r.exit_code == 0 || r.exit_code == 5 || r.exit_code == 7) return 1;
  KLIB_LOG(LOG_ERR, "%s failed!", "H2OFFT-Lx64");
  return -1;
}

// Picks the flasher and its kernel module and moves the module to
// "amifldrv_mod.o" in the directory. The flasher name, or "" on failure.
std::string PrepareLegacyFlasher(const std::string& dir) {
  const std::string release = KernelRelease(), machine = MachineType();
  KLIB_LOG(LOG_INFO, "Kernel Version: %s\n", release.c_str());
  if (machine.empty()) {
    KLIB_LOG(LOG_ERR, "fail to get architecture type");
    return "";
  }
  std::string tool = "afulnx_26_64", module;
  // Any machine other than x86_64 takes the 32-bit tool and module, whatever the kernel release.
  if (machine != "x86_64") {
    tool = "afulnx_26_32";
    module = "amifldrv_mod32.o";
  } else {
    for (const char* known : {"2.6.32", "3.2.11", "3.2.40", "3.10.35", "3.10.77"}) {
      if (release != known) continue;
      module = "amifldrv_mod64_" + release + ".o";
      // Every dot but the one before "o" becomes an underscore: release "3.10.35" gives
      // "amifldrv_mod64_3_10_35.o".
      for (char& c : module)
        if (c == '.' && &c != &module[module.size() - 2]) c = '_';
    }
    // An unlisted release prefers the module installed for that kernel, copied into `dir`, and
    // otherwise takes the generic 64-bit module from the patch.
    if (module.empty()) {
      const std::string installed = RootPath("/lib/modules/" + release + "/amifldrv_mod.o");
      if (Exists(installed)) {
        if (!DefaultFileOps().Copy(installed, dir + "/amifldrv_mod.o")) {
          KLIB_LOG(LOG_ERR, "Bios upgrade needed kernel module is not exist [%s]", installed.c_str());
          return "";
        }
        module = "amifldrv_mod.o";
      } else {
        module = "amifldrv_mod64.o";
      }
    }
  }
  for (const std::string& f : {tool, module}) {
    if (!Exists(dir + "/" + f)) {
      KLIB_LOG(LOG_ERR, "Bios upgrade needed file is not exist for %s", f.c_str());
      return "";
    }
  }
  // Any other chosen module is renamed in place to "amifldrv_mod.o", so one name holds the chosen
  // module in every case.
  if (module != "amifldrv_mod.o" &&
      rename((dir + "/" + module).c_str(), (dir + "/amifldrv_mod.o").c_str()) != 0) {
    KLIB_LOG(LOG_ERR, "fail to rename bios module");
    return "";
  }
  return tool;
}

bool SkipForOldInstaller(const BiosParams& p, int old_version) {
  // Only network installs whose old ROM ID lies outside 100–199 can be skipped.
  if (!p.network_install || (old_version >= 100 && old_version <= 199)) return false;
  SystemDescription installed;
  // An unreadable installed description, or an installed build above 2378, means no skip.
  if (ReadSystemDescription("/", &installed) != 0 || installed.build_number > 2378) return false;
  for (const char* m : kBiosSkipModels)
    if (installed.unique == m) return true;
  return false;
}

int LegacyFlash(const BiosParams& p) {
  if (!MakeCharNode("/dev/mem", 1, 1)) return -1;
  const std::string tool = PrepareLegacyFlasher(p.dir);
  if (tool.empty()) return -1;
  // With "/s", the ID is read after "System ROM ID" in the flasher's output.
  const int old_version =
      ReadVersion(p.dir, tool, {"/s"}, "System ROM ID", "retried to get old BIOS version");
  if (old_version < 0) {
    KLIB_LOG(LOG_ERR, "failed to get old BIOS version");
    return -1;
  }
  // Boards with IDs 100–199 take bios100.ROM, renamed over bios.ROM so the later steps use one
  // name.
  if (old_version >= 100 && old_version <= 199) {
    if (!Exists(p.dir + "/bios100.ROM")) {
      KLIB_LOG(LOG_ERR, "Bios upgrade needed file is not exist");
      return -1;
    }
    if (rename((p.dir + "/bios100.ROM").c_str(), (p.dir + "/bios.ROM").c_str()) != 0) {
      KLIB_LOG(LOG_ERR, "fail to rename bios image");
      return -1;
    }
  }
  const int new_version =
      ReadVersion(p.dir, tool, {"bios.ROM", "/u"}, "ROM File ROM ID", "retried to get new BIOS version");
  if (new_version < 0) {
    KLIB_LOG(LOG_ERR, "failed to get new BIOS version");
    return -1;
  }
  // The hundreds must match: old 150 and new 212 give 1 and 2, so nothing is flashed and 0 is
  // returned.
  if (old_version / 100 != new_version / 100) {
    KLIB_LOG(LOG_ERR, "Platform is not matched, don't upgrade BIOS!! old bios %d, new bios %d", old_version,
             new_version);
    return 0;
  }
  // An image that is not newer is flashed only for a group update.
  if (old_version >= new_version && !p.group) return 0;
  if (SkipForOldInstaller(p, old_version)) {
    KLIB_LOG(LOG_INFO, "Skip BIOS upgrade, this version will cause Assistant timeout");
    return 0;
  }
  for (int i = 1; i <= kFlasherTries; ++i) {
    if (RunFlasher(p.dir, tool, {"bios.ROM", "/p", "/b", "/n", "/x"}, nullptr)) {
      KLIB_LOG(LOG_NOTICE, "BIOS upgrade finished!");
      return 1;
    }
    if (i < kFlasherTries) KLIB_LOG(LOG_WARNING, "retried to execute %s %s", tool.c_str(), "bios.ROM");
  }
  KLIB_LOG(LOG_ERR, "fail execute %s %s", tool.c_str(), "bios.ROM");
  return -1;
}

}  // namespace

int ParseBiosVersion(const std::string& output, const std::string& key) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    // Everything after the key up to the first digit is skipped: "System ROM ID = 150" gives 150.
    const char* p = line.c_str() + at + key.size();
    while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
    if (*p == '\0') return -1;
    const long v = strtol(p, nullptr, 10);
    // Values from 0 to 99999 are kept; only the first line holding the key is read, so a first
    // match without digits gives -1.
    return v >= 0 && v < 100000 ? static_cast<int>(v) : -1;
  }
  return -1;
}

int UpdateBios(const BiosParams& p) {
  // EFI boards go straight to EfiUpdate, without the manager notices.
  if (IsEfiBoard()) return EfiUpdate(p);
  // A patch without a BIOS image has nothing to flash on these boards either.
  if (!Exists(p.dir + "/bios.ROM")) {
    KLIB_LOG(LOG_INFO, "No image provided, skip BIOS updating. System updating sequence continue...\n");
    return 0;
  }
  // The image check above runs first, so a patch without a BIOS never sends the start notice.
  const bool dual = IsDualHead();
  if (dual && p.notice->Start() != 0) {
    KLIB_LOG(LOG_ERR, "Failed to notify ha mgr of bios upgrade start");
    return -1;
  }
  const int result = LegacyFlash(p);
  // These files in `dir` are removed whatever LegacyFlash returned.
  unlink((p.dir + "/old_bios_ver").c_str());
  unlink((p.dir + "/new_bios_ver").c_str());
  // A failed end notice is only logged; the flash result is still returned.
  if (dual && p.notice->End() != 0) KLIB_LOG(LOG_ERR, "Failed to notify ha mgr of bios upgrade end");
  return result;
}

}  // namespace dyo::updater
