// Rewriting this node's boot device from the recover archive the partner
// served: the archive and the kernel archive inside it are listed first and
// only the expected regular files are unpacked, into a private directory;
// the new kernel images are verified against their checksum file before the
// updater's boot update (backup, install, verify, roll back on failure, then
// the factory partition) writes them. The updater program that came in the
// archive is never run: this node's own update code does the work.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "node/archive_unpack.h"
#include "node/recover_archive.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "updater/boot_update.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/version_info.h"

namespace dyo::recover {
namespace {

// The update directory's files, without the kernel images (they come from
// the kernel archive) and with the kernel archive.
std::optional<std::vector<std::string>> PatchMembers(const std::string& archive) {
  const auto members = archive::ListPlainMembers(archive, kMaxMemberSize, kMaxPatchMembers);
  if (!members) return std::nullopt;
  std::vector<std::string> names;
  bool kernel = false;
  for (const auto& m : *members) {
    if (m.name == "rd.gz" || m.name == "zImage") {
      DYO_ERR("The recover archive carries %s outside the kernel archive, refused", m.name.c_str());
      return std::nullopt;
    }
    kernel = kernel || m.name == kKernelArchiveName;
    names.push_back(m.name);
  }
  if (!kernel) {
    DYO_ERR("The recover archive holds no kernel archive, refused");
    return std::nullopt;
  }
  return names;
}

// The kernel archive must hold exactly the four boot-partition files.
bool KernelMembersExpected(const std::string& archive) {
  const auto members = archive::ListPlainMembers(archive, kMaxMemberSize, std::size(kKernelFiles));
  if (!members) return false;
  std::set<std::string> names;
  for (const auto& m : *members) names.insert(m.name);
  if (names != std::set<std::string>(std::begin(kKernelFiles), std::end(kKernelFiles))) {
    DYO_ERR("The kernel archive does not hold exactly the boot-partition files, refused");
    return false;
  }
  return true;
}

// Checks the kernel images in `dir` against the lines their checksum file
// there gives for them (each must have one), before anything is written.
bool VerifyKernelImages(const std::string& dir, const std::string& scratch) {
  const std::string sums = dir + "/" + bootpart::kChecksumFileName;
  const auto header = bootpart::ReadChecksumHeader(sums);
  if (!header) {
    DYO_ERR("The recovered checksum file has no header");
    return false;
  }
  std::string text = *header;
  for (const char* name : kKernelFiles) {
    if (std::string(name) == bootpart::kChecksumFileName) continue;
    const auto line = bootpart::FindChecksumLine(sums, name);
    if (!line) {
      DYO_ERR("The recovered checksum file has no line for %s", name);
      return false;
    }
    text += *line;
  }
  const std::string expected = scratch + "/expected.kivo";
  std::ofstream(expected, std::ios::binary | std::ios::trunc) << text;
  if (!bootpart::VerifyImages(dir, expected)) {
    DYO_ERR("The recovered boot images do not match their checksum file");
    return false;
  }
  return true;
}

// The boot partition's checksum file, which replaces the update directory's,
// speaks for the boot images only: the update directory's lines for its other
// files (the boot loader the factory partition gets) are added to it.
bool KeepUpdateDirSums(const std::string& update_sums, const std::string& kernel_sums) {
  bootpart::ChecksumFile kernel, update;
  if (!bootpart::ReadChecksumFile(kernel_sums, &kernel)) return false;
  std::error_code ec;
  if (!std::filesystem::exists(update_sums, ec)) return true;
  if (!bootpart::ReadChecksumFile(update_sums, &update)) {
    DYO_ERR("The recovered update directory's checksum file is unreadable");
    return false;
  }
  std::set<std::string> names;
  for (const auto& e : kernel.entries) names.insert(e.name);
  std::string lines;
  size_t count = 0;
  for (const auto& e : kernel.entries) lines += bootpart::ChecksumLine(e.name, e.crc, e.size), ++count;
  for (const auto& e : update.entries) {
    if (!names.insert(e.name).second) continue;
    lines += bootpart::ChecksumLine(e.name, e.crc, e.size);
    ++count;
  }
  std::ofstream out(kernel_sums, std::ios::binary | std::ios::trunc);
  out << "# Kivocksum " << count << "\n" << lines;
  out.close();
  if (!out) {
    DYO_ERR("Failed to write the recovered checksum file");
    return false;
  }
  return true;
}

bool MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  DYO_ERR("Failed to create recover temp folder");
  return false;
}

// The update directory in `work`/patch with the kernel images in place.
bool Unpack(const std::string& archive, const std::string& work, std::string* update_dir) {
  const std::string patch = work + "/patch", kernel = work + "/kernel";
  if (!MakeDir(patch) || !MakeDir(kernel)) return false;
  const auto names = PatchMembers(archive);
  if (!names || !archive::ExtractPlainMembers(archive, patch, *names)) {
    DYO_ERR("Failed to extract recover file");
    return false;
  }
  const std::string kernel_archive = patch + "/" + kKernelArchiveName;
  if (!KernelMembersExpected(kernel_archive) ||
      !archive::ExtractPlainMembers(
          kernel_archive, kernel,
          std::vector<std::string>(std::begin(kKernelFiles), std::end(kKernelFiles)))) {
    DYO_ERR("Failed to decompress file");
    return false;
  }
  if (!VerifyKernelImages(kernel, work)) return false;
  if (!KeepUpdateDirSums(patch + "/" + bootpart::kChecksumFileName,
                         kernel + "/" + bootpart::kChecksumFileName))
    return false;
  unlink(kernel_archive.c_str());
  for (const char* name : kKernelFiles) {
    if (std::rename((kernel + "/" + name).c_str(), (patch + "/" + name).c_str()) != 0) {
      DYO_ERR("Failed to move %s into the update directory", name);
      return false;
    }
  }
  *update_dir = patch;
  return true;
}

bool Override(const std::string& archive) {
  PrivateDir work(RootPath("/tmp/dyo/.dyo_recover_dir.XXXXXX"));
  if (!work.ok()) {
    DYO_ERR("Failed to create recover temp folder");
    return false;
  }
  updater::FlashParams p;
  if (!Unpack(archive, work.path(), &p.update_dir)) return false;
  p.volume = MachinePath(work.path());
  updater::SystemDescription installed;
  if (updater::ReadSystemDescription("/", &installed) == 0) p.installed_build = installed.build_number;
  const updater::FlashResult r = updater::UpdateBootPartition(p);
  if (r.code == 0) return true;
  DYO_ERR("Failed to override image in SATADOM (%d)", r.code);
  if (!r.backup_disposable) {
    // The backup is the only copy of the old images: it stays.
    DYO_ERR("The old boot images stay in %s", updater::BackupDir(p.volume).c_str());
    work.Release();
  }
  return false;
}

}  // namespace

bool OverrideBootDevice(const std::string& archive) { return Override(archive); }

}  // namespace dyo::recover

extern "C" int DYOOverrideSATADOM(void) {
  const std::string archive = dyo::RootPath(dyo::recover::kRecoverArchive);
  int rc = -1;
  if (const auto lock = dyo::recover::TakeRecoverLock())
    rc = dyo::recover::OverrideBootDevice(archive) ? 0 : -1;
  if (unlink(archive.c_str()) != 0 && errno != ENOENT) DYO_ERR("Failed to remove file");
  return rc;
}
