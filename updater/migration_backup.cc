// The migration backup: the update being installed, as its checksum file
// lists it, copied with that list into "/.kivo/patch" on the disk's system
// partition. The partner's boot device is later rewritten from this folder
// (it must hold the program and the boot loader as well as the boot images),
// and "-a" verifies it as a recover patch.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log.h"
#include "platform/paths.h"
#include "updater/analysis.h"
#include "updater/boot_images.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/file_ops.h"
#include "updater/update_flow.h"

namespace dyo::updater {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxImages = 32;
constexpr size_t kMaxImageName = 64;

struct Image {
  std::string src;   // in the update directory
  std::string name;  // in the backup, as the checksum file names it
  std::string line;  // its checksum line
  uint64_t size = 0;
};

// The file of the update directory behind checksum name `name`: the patch
// ships the vendor image as "vender".
std::string PatchFileFor(const std::string& name) {
  for (const PatchRow& row : DefaultPatchTable())
    if (row.boot_name == name) return row.patch_name;
  return name;
}

// The images the update's checksum file lists and the update directory holds.
// A listed file the directory lacks (a staged archive of an earlier run) is
// left out.
bool ListImages(const std::string& update_dir, bootpart::ChecksumFile* sums, std::vector<Image>* out) {
  const std::string path = update_dir + "/" + bootpart::kChecksumFileName;
  if (!bootpart::ReadChecksumFile(path, sums) || sums->entries.size() > kMaxImages) {
    KLIB_LOG(LOG_ERR, "failed to get checksum, file(%s), Error[%d]", path.c_str(), -1);
    return false;
  }
  for (const bootpart::ChecksumEntry& e : sums->entries) {
    if (e.name.size() > kMaxImageName || e.name == bootpart::kChecksumFileName) {
      KLIB_LOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", e.name.c_str(), path.c_str());
      return false;
    }
    Image img{update_dir + "/" + PatchFileFor(e.name), e.name, bootpart::ChecksumLine(e.name, e.crc, e.size),
              0};
    struct stat st {};
    if (stat(img.src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      KLIB_LOG(LOG_NOTICE, "can't stat file %s", img.src.c_str());
      continue;
    }
    img.size = static_cast<uint64_t>(st.st_size);
    out->push_back(std::move(img));
  }
  return true;
}

bool EnoughRoom(const std::string& mount, const std::vector<Image>& images) {
  struct statvfs st {};
  if (statvfs(mount.c_str(), &st) != 0) {
    KLIB_LOG(LOG_ERR, "failed to statfs %s", mount.c_str());
    return false;
  }
  uint64_t need = 0;
  for (const Image& img : images) need += img.size;
  const uint64_t free_bytes = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
  if (need <= free_bytes) return true;
  KLIB_LOG(LOG_ERR, "not enough space.");
  KLIB_LOG(LOG_ERR, "not enough space for backup kivo image.");
  return false;
}

bool RecreateFolder(const std::string& dst) {
  std::error_code ec;
  fs::remove_all(dst, ec);
  if (ec) {
    KLIB_LOG(LOG_ERR, "fail to clear kivo boot folder (%s). WEXITSTATUS()=%d", dst.c_str(), ec.value());
    return false;
  }
  fs::create_directories(dst, ec);
  if (ec || chmod(dst.c_str(), 0755) != 0) {
    KLIB_LOG(LOG_ERR, "fail to make kivo boot folder (%s).", dst.c_str());
    return false;
  }
  return true;
}

bool CopyImages(const bootpart::ChecksumFile& sums, const std::vector<Image>& images, const std::string& dst,
                FileOps& ops) {
  // The backup's checksum file: the update's header, then the lines of the
  // images actually copied.
  std::string text = sums.header + "\n";
  for (const Image& img : images) {
    if (!ops.Copy(img.src, dst + "/" + img.name)) {
      KLIB_LOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", img.src.c_str(), dst.c_str());
      return false;
    }
    text += img.line;
  }
  const std::string tmp = RootPath(std::string("/tmp/") + bootpart::kChecksumFileName + ".recover");
  const bool ok = WriteFreshFile(tmp, text);
  if (!ok) KLIB_LOG(LOG_ERR, "failed to update recover patch checksum");
  const bool copied = ok && ops.Copy(tmp, dst + "/" + bootpart::kChecksumFileName);
  unlink(tmp.c_str());
  if (ok && !copied) KLIB_LOG(LOG_ERR, "fail to back up image to %s", dst.c_str());
  return copied;
}

}  // namespace

bool MigrationBackup(const std::string& update_dir, FileOps& ops) {
  if (!MountDiskRoot()) return false;
  const std::string mount = RootPath(kDiskRootMount);
  const std::string dst = mount + "/.kivo/patch";
  bootpart::ChecksumFile sums;
  std::vector<Image> images;
  const bool ok = ListImages(update_dir, &sums, &images) && EnoughRoom(mount, images) &&
                  RecreateFolder(dst) && CopyImages(sums, images, dst, ops);
  if (ok) KLIB_LOG(LOG_NOTICE, "successfully backup image for System Migration in path (%s).", dst.c_str());
  UnmountDiskRoot();
  return ok;
}

}  // namespace dyo::updater
