// The files of an update patch as the updater reads them: the images, the
// patch's VERSION and its checksum file over the images it carries. Shared by
// the updater's test fixture and the simulated chassis, which keeps a real
// patch on its system array.
#pragma once

#include <map>
#include <string>

namespace dyo::updater::testing {

// Checksum file text for `images` (name on the boot partition -> contents),
// with its header.
std::string ChecksumText(const std::map<std::string, std::string>& images);

// The boot-partition name of a patch file that the checksum file covers
// ("vender" is installed as "vendor"); "" for the patch's other files
// (VERSION, GRUB_VER, the program, the checksum file itself).
std::string ImageNameOf(const std::string& patch_name);

struct PatchVersion {
  int major = 7;
  int minor = 2;
  int build = 42100;
  int smallfix = -1;  // written only when 0 or above
  std::string unique = "kv_model";
  int extract_kib = 100;
};

// The patch's VERSION file text.
std::string PatchVersionText(const PatchVersion& v);

// Writes a patch into the directory `dir` (created when missing): `files`
// (patch name -> contents), VERSION for `version`, and the checksum file over
// the images among `files`. False with `*error` set.
bool WritePatch(const std::string& dir, const std::map<std::string, std::string>& files,
                const PatchVersion& version, std::string* error);

}  // namespace dyo::updater::testing
