#include "updater/testing/patch_fixture.h"

#include <sys/sem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/bootpart/boot_lock.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/bootpart/testing/standins.h"

namespace dyo::updater::testing {
namespace {

namespace fs = std::filesystem;
using namespace dyo::bootpart::testing;

// An empty tail never matches, so a FaultyOps whose fail_copy_to or corrupt_from is left empty
// injects no fault of that kind.
bool EndsWith(const std::string& s, const std::string& tail) {
  return !tail.empty() && s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// `dir` is a path inside the root, not a real one: each file goes through the root at dir + "/" +
// name.
void WriteAll(const std::string& dir, const std::map<std::string, std::string>& files,
              const dyo::testing::TempRoot& root) {
  for (const auto& [name, content] : files) root.WriteFile(dir + "/" + name, content);
}

}  // namespace

// Errors from the iterator end the walk without being reported, so a missing directory yields an
// empty map rather than an exception.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // Keys are relative to `dir`, so a file in a subdirectory appears as e.g. "boot/grub/stage2";
    // two snapshots of different roots compare equal when their trees match.
    out[fs::relative(it->path(), dir).string()] = s.str();
  }
  return out;
}

PatchNode::PatchNode() {
  InstallMountStandins(root_);
  MakeDevice(root_, bootpart::kBootDevice);
  MakeDevice(root_, bootpart::kFactoryDevice);
  LinkHostTool(root_, "/bin/sh", "/bin/sh");
  const std::map<std::string, std::string> old_boot = {{"zImage", "old kernel"},
                                                       {"rd.gz", "old ramdisk"},
                                                       {"vendor", "old vendor"},
                                                       {"grub_cksum.kivo", "old grub sums"}};
  // The boot partition holds the image under its installed name "vendor", and its checksum file is
  // built over exactly these four files.
  WriteAll(bootpart::kBootDevice, old_boot, root_);
  root_.WriteFile(std::string(bootpart::kBootDevice) + "/checksum.kivo", ChecksumText(old_boot));
  const std::map<std::string, std::string> old_loader = {{"stage2", "old stage2"}};
  // The factory partition keeps the loader under /boot/grub with a checksum file of its own beside
  // it.
  WriteAll(std::string(bootpart::kFactoryDevice) + "/boot/grub", old_loader, root_);
  root_.WriteFile(std::string(bootpart::kFactoryDevice) + "/boot/grub/checksum.kivo",
                  ChecksumText(old_loader));
  root_.WriteFile(std::string(bootpart::kFactoryDevice) + "/GRUB_VER", "GRUB_VERSION=\"5\"\n");
  root_.WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\n");
  // Build 42000 is below the patch's 42100, so a plain run of the fixture is an accepted, newer
  // update.
  SetInstalled(7, 1, 42000);
  root_.MakeDir("/tmp");
  root_.MakeDir("/var/log");
  root_.MakeDir("/initrd");  // an installed system, not the installer
  // "vender" is the patch's name for the vendor image; ImageNameOf maps it to "vendor" and gives
  // "" for the program and GRUB_VER, so those two are written but not recorded in patch_images_.
  for (const auto& [name, content] : std::map<std::string, std::string>{{"zImage", "new kernel"},
                                                                        {"rd.gz", "new ramdisk"},
                                                                        {"vender", "new vendor"},
                                                                        {"grub_cksum.kivo", "new grub sums"},
                                                                        {"updater", "#!/bin/true\n"},
                                                                        {"stage2", "new stage2"},
                                                                        {"GRUB_VER", "GRUB_VERSION=\"5\"\n"}})
    PatchFile(name, content);
  SetPatchVersion(7, 2, 42100);
  // Sealing comes last so the checksum file covers every image written above.
  SealPatch();
}

std::string PatchNode::boot_dir() const { return root_.Path(bootpart::kBootDevice); }
std::string PatchNode::factory_dir() const { return root_.Path(bootpart::kFactoryDevice); }

// Writing the same name again replaces the recorded contents, so the next SealPatch sums the newer
// text.
void PatchNode::PatchFile(const std::string& name, const std::string& content) {
  root_.WriteFile(std::string("/volume1/upd@te/") + name, content);
  if (const std::string image = ImageNameOf(name); !image.empty()) patch_images_[image] = content;
}

void PatchNode::SealPatch() {
  std::map<std::string, std::string> present;
  for (const auto& [name, content] : patch_images_) {
    // Records are keyed by installed name; the on-disk patch file of "vendor" is "vender".
    const std::string file = name == "vendor" ? "vender" : name;
    // An image deleted from the update directory since PatchFile drops out of the checksum file;
    // the sum uses the recorded contents, not what is on disk now.
    if (fs::exists(update_dir() + "/" + file)) present[name] = content;
  }
  root_.WriteFile("/volume1/upd@te/checksum.kivo", ChecksumText(present));
}

// The build phase is always written as "GM"; only numbers and `unique` vary.
void PatchNode::SetInstalled(int major, int minor, int build, const std::string& unique) {
  root_.WriteFile("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
                                               std::to_string(minor) +
                                               "\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
                                               std::to_string(build) + "\"\nunique=\"" + unique + "\"\n");
}

// smallfix keeps its default of -1, so the VERSION text never carries one from here.
void PatchNode::SetPatchVersion(int major, int minor, int build, const std::string& unique, int extract_kib) {
  root_.WriteFile(
      "/volume1/upd@te/VERSION",
      PatchVersionText(
          {.major = major, .minor = minor, .build = build, .unique = unique, .extract_kib = extract_kib}));
}

// Reads the boot semaphore's current value; tests expect 1 once every holder has let it go, and
// semctl gives -1 on error.
int PatchNode::SemValue() const { return semctl(bootpart::BootSemGet(), 0, GETVAL); }

bool PatchNode::Mounted() const { return bootpart::IsMountPoint(bootpart::kBootMountPoint); }

// Partition 2 starts right after partition 1 and has 4194304 sectors; e.g. sectors1 = 131072 puts
// it at 2048 + 131072 = 133120. Numbers are right-aligned in 12 columns like the real dump, and
// the three lines fit the 256-byte buffer.
std::string SdaDump(unsigned long long sectors1, unsigned long long start3) {
  char parts[256];
  snprintf(parts, sizeof parts,
           "/dev/sda1 : start=        2048, size=%12llu, type=fd\n"
           "/dev/sda2 : start=%12llu, size=     4194304, type=fd\n"
           "/dev/sda3 : start=%12llu, size=  3897591808, type=fd\n",
           sectors1, 2048 + sectors1, start3);
  return std::string(
             "label: dos\nlabel-id: 0x8f1a4b21\ndevice: /dev/sda\nunit: sectors\nsector-size: 512\n\n") +
         parts;
}

// The script reads the dump from the root at each run, so calling this again replaces what later
// calls print. An empty dump fails the -s test and every call exits 1, after its arguments are
// recorded.
void InstallSfdisk(const dyo::testing::TempRoot& root, const std::string& dump) {
  root.WriteFile("/sda.dump", dump);
  WriteScript(root, "/sbin/sfdisk",
              "#!/bin/sh\necho \"$*\" >> \"$DYO_ROOT/calls.sfdisk\"\n"
              "if [ ! -s \"$DYO_ROOT/sda.dump\" ]; then\n"
              "  echo \"sfdisk: cannot open /dev/sda: No such file or directory\" >&2; exit 1\nfi\n"
              "[ \"$*\" = \"-d /dev/sda\" ] || { echo \"sfdisk: bad usage\" >&2; exit 1; }\n"
              "cat \"$DYO_ROOT/sda.dump\"\n");
}

// Only copies whose destination matches count down fail_times; once it reaches 0 matching copies
// go through.
bool FaultyOps::Copy(const std::string& src, const std::string& dst) {
  if (EndsWith(dst, fail_copy_to) && fail_times > 0) {
    --fail_times;
    return false;
  }
  if (!FileOps::Copy(src, dst)) return false;
  // The "!" is appended after a successful copy, so the destination's size and checksum differ
  // from the source's.
  if (EndsWith(src, corrupt_from)) std::ofstream(dst, std::ios::app) << "!";
  return true;
}

}  // namespace dyo::updater::testing
