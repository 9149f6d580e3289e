/*
 * Builds and reads a node's boot flash as directories under its root. WriteBootFlash fills the
 * factory loader directory with its images, checksum file and GRUB_VER, then the boot partition
 * with its images and checksum file. ReadBootFlash checks the boot images against that checksum
 * file before taking the build and small-fix number from the ramdisk's key-value text.
 * PowerOnFlash writes a flash only when the boot partition is missing, then reports what
 * ReadBootFlash finds, or build 0. WritePackage assembles an update package from the same image
 * sets in a side directory and renames it into place, and PrepareUpdatePackage writes it and md0's
 * flash version file only when absent.
 */
#include "sim/chassis_boot_flash.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/kv_file.h"
#include "node/version_readers.h"
#include "sim/chassis_node_files.h"
#include "sim/chassis_update.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/testing/patch_files.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using Images = std::map<std::string, std::string>;

// Nine digits keep std::stoi within int: the largest, 999999999, is below 2147483647, while ten
// digits could overflow it.
constexpr size_t kMaxBuildDigits = 9;
constexpr char kLoaderDir[] = "/boot/grub";
constexpr char kLoaderVersion[] = "GRUB_VERSION=\"5\"\n";

// For example, {7342, 1} gives "7342-1". The image texts carry it, so images of different builds
// differ in content.
std::string BuildWords(const SystemBuild& b) {
  return std::to_string(b.build) + "-" + std::to_string(b.smallfix);
}

// The boot partition's images of `b`. The ramdisk holds the system, so it
// names the build the way the system's VERSION does.
Images BootImages(const SystemBuild& b) {
  // The ramdisk lines use the key="value" form that ReadBootFlash's lookups of buildnumber and
  // smallfixnumber read back.
  return {{"zImage", "stand-in kernel of build " + BuildWords(b) + "\n"},
          {"rd.gz", "# stand-in ramdisk\nbuildnumber=\"" + std::to_string(b.build) + "\"\nsmallfixnumber=\"" +
                        std::to_string(b.smallfix) + "\"\n"},
          {"vendor", "stand-in vendor image of build " + BuildWords(b) + "\n"},
          {"grub_cksum.kivo", "stand-in loader sums of build " + BuildWords(b) + "\n"}};
}

// The factory partition's loader directory holds only stage2, which WritePartition checksums like
// the boot partition.
Images LoaderImages(const SystemBuild& b) {
  return {{"stage2", "stand-in loader stage 2 of build " + BuildWords(b) + "\n"}};
}

// Writes `images` and their checksum file into `dir`, each replaced whole.
bool WritePartition(const std::string& dir, const Images& images, std::string* error) {
  for (const auto& [name, content] : images)
    if (!WriteNodeFile(dir + "/" + name, content, 0644, error)) return false;
  // The checksum file is computed from the same map and written after every image has been
  // written.
  return WriteNodeFile(dir + "/" + bootpart::kChecksumFileName, updater::testing::ChecksumText(images), 0644,
                       error);
}

}  // namespace

std::optional<SystemBuild> ParseFlashBuild(std::string_view text) {
  // Only plain decimal digits pass the first check: "", "-3", " 41" and "4a" fail it, while "0"
  // and "00" pass it but fail the build > 0 check.
  if (text.empty() || text.size() > kMaxBuildDigits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int build = std::stoi(std::string(text));
  if (build <= 0) return std::nullopt;
  return SystemBuild{build, kChassisBuild.smallfix};
}

std::string FlashVersionOf(const SystemBuild& b) {
  // Both numbers are turned into text and passed to the version reader's own formatter, so {41, 1}
  // hands over "41" and "1".
  return version::FlashVersionText(std::to_string(b.build).c_str(), std::to_string(b.smallfix).c_str());
}

std::string SystemVersionText(const SystemBuild& b) {
  // Only buildnumber and smallfixnumber vary; the major, minor, phase and product lines are the
  // same for every build.
  return "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"GM\"\nproductversion=\"7.1\"\nbuildnumber=\"" +
         std::to_string(b.build) + "\"\nsmallfixnumber=\"" + std::to_string(b.smallfix) + "\"\n";
}

bool WriteBootFlash(const std::string& root, const SystemBuild& b, std::string* error) {
  const std::string factory = root + bootpart::kFactoryDevice;
  // The factory partition comes first, then GRUB_VER, and the boot partition last. The && chain
  // stops at the first failing write, which sets *error.
  return WritePartition(factory + kLoaderDir, LoaderImages(b), error) &&
         WriteNodeFile(factory + "/GRUB_VER", kLoaderVersion, 0644, error) &&
         WritePartition(root + bootpart::kBootDevice, BootImages(b), error);
}

std::optional<SystemBuild> ReadBootFlash(const std::string& root, std::string* why) {
  const std::string boot = root + bootpart::kBootDevice;
  // The error_code overload keeps filesystem errors from throwing; an unreadable path counts as no
  // partition.
  std::error_code ec;
  if (!fs::is_directory(boot, ec)) {
    *why = "no boot partition";
    return std::nullopt;
  }
  // Verification comes before the ramdisk is read, so a build is only ever taken from images that
  // match the checksum file.
  if (!bootpart::VerifyImages(boot, boot + "/" + bootpart::kChecksumFileName)) {
    *why = "the boot images do not match their checksum file";
    return std::nullopt;
  }
  const std::string ramdisk = boot + "/rd.gz";
  // build holds up to 15 characters and smallfix up to 7. The last byte of each is forced to '\0'
  // below, so both strings end inside their buffers whatever the reader wrote.
  char build[16] = {}, smallfix[8] = {};
  if (KLIBCFileGetKeyValue(ramdisk.c_str(), "buildnumber", build, sizeof build, 0) <= 0 ||
      KLIBCFileGetKeyValue(ramdisk.c_str(), "smallfixnumber", smallfix, sizeof smallfix, 0) <= 0) {
    *why = "the ramdisk names no build";
    return std::nullopt;
  }
  build[sizeof build - 1] = '\0';
  smallfix[sizeof smallfix - 1] = '\0';
  // ParseFlashBuild applies the 1-to-9-digit, above-0 rule to the build and its small-fix number
  // is dropped. The ramdisk's own value is used instead and must be 1 to 3 digits, so "001" gives
  // 1.
  const auto parsed = ParseFlashBuild(build);
  const std::string_view fix(smallfix);
  if (!parsed || fix.empty() || fix.size() > 3 ||
      !std::all_of(fix.begin(), fix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    *why = "the ramdisk names no valid build";
    return std::nullopt;
  }
  return SystemBuild{parsed->build, std::stoi(std::string(fix))};
}

bool PowerOnFlash(const std::string& root, SystemBuild* build, std::string* error) {
  std::error_code ec;
  // Only a board with no boot partition at all gets kChassisBuild. A partition that is present but
  // damaged is left as it is, which is why the read below may fail.
  if (!fs::exists(root + bootpart::kBootDevice, ec) && !WriteBootFlash(root, kChassisBuild, error))
    return false;
  std::string why;
  const auto carried = ReadBootFlash(root, &why);
  *build = carried ? *carried : SystemBuild{};
  return true;
}

namespace {

// An update package of `build` in the updater's format at `dir`, when
// missing, with the system's root archive when `with_root` (what the updater
// installs). Built beside its place and moved in whole: a package is never
// seen half written.
bool WritePackage(const std::string& dir, const SystemBuild& build, bool with_root, std::string* error) {
  std::error_code ec;
  // An existing package is kept untouched, even one changed or partly removed since it was
  // written.
  if (fs::exists(dir, ec)) return true;
  fs::create_directories(fs::path(dir).parent_path(), ec);
  // The package is built under "<dir>.new", which is first cleared of anything an earlier failed
  // run left, then renamed in a single step.
  const std::string temp = dir + ".new";
  fs::remove_all(temp, ec);
  Images files = BootImages(build);
  // The package names the vendor image "vender", so the boot image set is renamed on the way in.
  files["vender"] = files["vendor"];
  files.erase("vendor");
  // merge adds stage2 from the loader images; with GRUB_VER added, the package holds the files of
  // both partitions.
  files.merge(LoaderImages(build));
  files["GRUB_VER"] = kLoaderVersion;
  const updater::testing::PatchVersion version{
      .major = 7, .minor = 1, .build = build.build, .smallfix = build.smallfix};
  // Only the call for the next build asks for the root archive; the installed system's update
  // directory is written with with_root false.
  if (!updater::testing::WritePatch(temp, files, version, error) ||
      (with_root && !WriteRootArchive(temp, SystemVersionText(build), error)))
    return false;
  fs::rename(temp, dir, ec);
  if (ec) *error = "cannot install " + dir + ": " + ec.message();
  return !ec;
}

}  // namespace

bool PrepareUpdatePackage(const std::string& md0_root, std::string* error) {
  const std::string version_file = md0_root + kMd0FlashVersionFile;
  // An existing version file is left alone, keeping whatever flash version an update wrote there.
  if (!fs::exists(version_file) &&
      !WriteNodeFile(version_file, "flash_version=\"" + FlashVersionOf(kChassisBuild) + "\"\n", 0644, error))
    return false;
  // The installed system's update directory (what a recover archive of the
  // active node carries) and the next build's package.
  return WritePackage(md0_root + kInstalledPatchDir, kChassisBuild, false, error) &&
         WritePackage(md0_root + kUpdatePackageDir, kPackageBuild, true, error);
}

std::string FlashStatusWord(const std::string& root) {
  std::error_code ec;
  // A root without a boot partition shows "-"; a partition that fails ReadBootFlash shows
  // "damaged".
  if (!fs::exists(root + bootpart::kBootDevice, ec)) return "-";
  std::string why;
  const auto carried = ReadBootFlash(root, &why);
  return carried ? FlashVersionOf(*carried) : "damaged";
}

}  // namespace dyo::sim::chassis
