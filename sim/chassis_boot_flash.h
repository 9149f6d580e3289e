// A node's boot flash in the chassis: the boot partition (kernel, ramdisk,
// vendor image, loader sums and their checksum file) and the factory
// partition (the loader with its checksum file and version), directory
// stand-ins in the node root at the devices the updater mounts. The flash
// keeps its content across power cycles; a power-on reads the system build
// the ramdisk carries and installs that build's VERSION in the node root.
// The chassis writes a flash only for a new board and when told to
// (`up --flash-version NODE=BUILD`); an update or a recovery rewrites it as
// on a real board.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dyo::sim::chassis {

// A system build: its build number and small-fix number.
struct SystemBuild {
  int build = 0;
  int smallfix = 0;
  bool operator==(const SystemBuild&) const = default;
};

// What a new chassis installs: md0's system and each new board's flash. The
// builds are recent enough for the updater to update them directly.
inline constexpr SystemBuild kChassisBuild{7342, 1};
// The build of the update package md0 holds: the next one.
inline constexpr SystemBuild kPackageBuild{7343, 1};
// On md0: the update package (a patch directory the updater reads) and the
// flash version the boot devices should carry (key "flash_version").
inline constexpr char kUpdatePackageDir[] = "/volume1/upd@te";
inline constexpr char kMd0FlashVersionFile[] = "/.flash_version";
// On md0: the update directory of the installed system (kChassisBuild).
inline constexpr char kInstalledPatchDir[] = "/.kivo/patch";

// "BUILD": 1 to 9 digits, above 0 (the small fix stays the chassis' own).
std::optional<SystemBuild> ParseFlashBuild(std::string_view text);

// The flash version text of `build`, as the node's flash version reader
// formats it.
std::string FlashVersionOf(const SystemBuild& build);

// The system's VERSION file text of `build`.
std::string SystemVersionText(const SystemBuild& build);

// Writes the boot and factory partitions of the node root `root` to carry
// `build`, each image replaced whole. False with `*error` set.
bool WriteBootFlash(const std::string& root, const SystemBuild& build, std::string* error);

// The build the boot flash of `root` carries: its images verified against
// the partition's checksum file and the build read from the ramdisk.
// Nothing when the partition is missing, an image does not match its
// checksum line, or the ramdisk names no build (`*why` says which).
std::optional<SystemBuild> ReadBootFlash(const std::string& root, std::string* why);

// At power-on: a board without a boot partition gets a flash of
// kChassisBuild; `*build` is then the build the flash carries, or build 0
// when the flash cannot be read (an empty or damaged flash is older than any
// other). False with `*error` set when the flash cannot be written.
bool PowerOnFlash(const std::string& root, SystemBuild* build, std::string* error);

// md0's update package of kPackageBuild, the installed update directory and
// "/.flash_version" of kChassisBuild, each written only when missing (an
// update changes them).
bool PrepareUpdatePackage(const std::string& md0_root, std::string* error);

// What `status` shows of the flash of `root`: its version text, "-" for a
// board with no flash yet, "damaged" for one that cannot be read.
std::string FlashStatusWord(const std::string& root);

}  // namespace dyo::sim::chassis
