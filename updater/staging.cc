/*
 * Stages the update's root archive on a data volume for the next boot and records its checksum.
 * StageRootArchive uses the patch's sizes and the volume's free space to choose: decompress with
 * xz, with a polling thread reporting stage progress, or move the archive as it is. It then
 * appends the staged file's checksum line to the update folder's checksum file and moves the
 * optional extras beside it. If the root step fails, every staged name is removed from the volume;
 * extras that fail to move are only logged.
 */
#include "updater/staging.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/bootpart/cksum.h"
#include "updater/codes.h"
#include "updater/file_ops.h"
#include "updater/progress.h"

namespace dyo::updater {
namespace {

namespace fs = std::filesystem;

// Margin added to the extract sizes before they are compared with free space.
constexpr long long kExtractReserveKiB = 10240;

// Renames `src` to `dst`, replacing it; across file systems "/bin/mv -f".
bool MoveReplacing(const std::string& src, const std::string& dst) {
  // On the same file system rename replaces dst in one step. Any error other than EXDEV is
  // returned as failure without the fallback.
  if (rename(src.c_str(), dst.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  return Exec({"/bin/mv", "-f", src, dst}) == 0;
}

long long FileKiB(const std::string& path) {
  std::error_code ec;
  const uintmax_t s = fs::file_size(path, ec);
  // A missing file or any error reads as 0, which is what the poller sees before xz has created
  // the output.
  return ec ? 0 : static_cast<long long>(s / 1024);
}

// Decompresses the archive beside itself ("hda1") with xz, reporting
// progress while it runs, then moves the result to `target`.
bool Decompress(const std::string& archive, const std::string& target, long long extract_kib) {
  // Precondition: archive ends in a four-character suffix. With --suffix=.tgz, xz writes exactly
  // this name.
  const std::string out = archive.substr(0, archive.size() - 4);  // "hda1.tgz" -> "hda1"
  std::atomic<bool> done{false};
  // The poller captures locals by reference, so it is joined before any return. done is atomic
  // because two threads use it.
  std::thread poller([&] {
    while (!done.load()) {
      SleepFor(timing::kStagingPollInterval);
      WriteProgress(kStageStaging, StagingProgress(FileKiB(out), extract_kib));
    }
  });
  ExecResult r;
  // -k keeps the archive in place and -f overwrites any leftover output.
  const bool ok = Exec({"/usr/bin/xz", "-d", "-k", "-f", "--suffix=.tgz", archive}, &r) == 0;
  done = true;
  poller.join();
  if (!ok) {
    KLIB_LOG(LOG_ERR, "xz failed on %s (%d)", archive.c_str(), r.exit_code);
    // Without this, a partial output would remain beside the archive.
    unlink(out.c_str());
    return false;
  }
  if (!MoveReplacing(out, target)) {
    unlink(out.c_str());
    return false;
  }
  return true;
}

bool AppendChecksumLine(const std::string& update_dir, const std::string& staged) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!bootpart::CksumFile(staged, &crc, &size)) return false;
  // The line names only the file, e.g. "KivoUpgrade.tar", not its folder.
  const std::string line = bootpart::ChecksumLine(fs::path(staged).filename().string(), crc, size);
  // No O_CREAT is used, so the checksum file must already exist in update_dir; a short write
  // counts as failure.
  UniqueFd fd(open((update_dir + "/" + bootpart::kChecksumFileName).c_str(),
                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  return fd.valid() && write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

bool ShouldExtract(bool always, long long extract_sum_kib, long long free_kib) {
  // always wins even when the sizes are bad.
  if (always) return true;
  // A zero or negative sum counts as bad input and means move, never extract.
  if (extract_sum_kib <= 0) {
    KLIB_LOG(LOG_ERR, "Bad parameters %lld", extract_sum_kib);
    return false;
  }
  // The room needed is the extract sizes plus the reserve; exactly that much
  // free is not enough.
  if (free_kib > extract_sum_kib + kExtractReserveKiB) return true;
  KLIB_LOG(LOG_NOTICE, "Require %llu KB > free space %llu KB",
           static_cast<unsigned long long>(extract_sum_kib + kExtractReserveKiB),
           static_cast<unsigned long long>(free_kib));
  return false;
}

int StagingProgress(long long written_kib, long long extract_kib) {
  if (extract_kib <= 0) return 0;  // nothing to measure against
  // The percent is truncated first and then scaled: 5000 of 10000 KiB gives 50, then 35. Nothing
  // caps it here, so writing more than extract_kib gives values above 70; WriteProgress clamps
  // only at 100.
  const long long percent = written_kib * 100 / extract_kib;
  return static_cast<int>(0.7 * static_cast<double>(percent));
}

int StageRootArchive(const std::string& update_dir, const std::string& volume, bool always_extract,
                     const PatchDescription& patch) {
  const std::string archive = update_dir + "/hda1.tgz";
  const std::string vol = RootPath(volume);
  // No archive means nothing to stage, which counts as success.
  if (!IsFile(archive)) return 0;
  // The space check counts all four parts, while decompression progress is measured against
  // patch.extract alone.
  const long long sum = patch.extract + patch.package + patch.indexdb + patch.hdpack;
  // -1 marks unknown free space. In that case only always_extract leads to decompression;
  // otherwise the archive is moved.
  long long free_kib = -1;
  struct statvfs st {};
  if (statvfs(vol.c_str(), &st) != 0) {
    KLIB_LOG(LOG_ERR, "Failed to statfs %s [%m]", vol.c_str());
  } else {
    free_kib = static_cast<long long>(st.f_bsize) * static_cast<long long>(st.f_bavail) / 1024;
  }
  const bool extract = always_extract || (free_kib >= 0 && ShouldExtract(false, sum, free_kib));
  std::string staged;
  bool ok;
  if (extract) {
    KLIB_LOG(LOG_NOTICE, "Decompress hda1.tgz to KivoUpgrade.tar");
    staged = vol + "/KivoUpgrade.tar";
    ok = Decompress(archive, staged, patch.extract);
  } else {
    staged = vol + "/KivoUpgrade.tar.gz";
    KLIB_LOG(LOG_NOTICE, "Move hda1.tgz to %s", vol.c_str());
    ok = MoveReplacing(archive, staged);
  }
  // The checksum is part of staging: without it the root step counts as failed.
  if (ok && !AppendChecksumLine(update_dir, staged)) {
    KLIB_LOG(LOG_ERR, "Failed to write checksum of %s under %s", staged.c_str(), update_dir.c_str());
    ok = false;
  }
  if (!ok) {
    // Removes every staged name, including leftovers of an earlier run. It is given the unresolved
    // volume because CleanStagedFiles applies RootPath itself.
    CleanStagedFiles(volume);
    KLIB_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
    return kStagingFailed;
  }
  // 70 marks the end of the root step, which is the top of StagingProgress's normal range.
  WriteProgress(kStageStaging, 70);
  const struct {
    const char* from;
    const char* to;
  } extras[] = {{"packages", "KivoUpgradePackages"},
                {"indexdb.txz", "KivoUpgradeIndexdb.txz"},
                {"kivohdpack_img.txz", "KivoUpgradeKivohdpackImg.txz"},
                {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool"}};
  for (const auto& e : extras) {
    const std::string src = update_dir + "/" + e.from, dst = vol + "/" + e.to;
    std::error_code ec;
    // symlink_status makes a dangling link still count and keeps a link at dst from being
    // followed. An absent source is skipped.
    if (!fs::exists(fs::symlink_status(src, ec))) continue;
    // rename cannot replace a non-empty directory, so an old directory at dst is removed first.
    if (fs::is_directory(fs::symlink_status(dst, ec))) fs::remove_all(dst, ec);
    // A failed extra is only logged, and the function still returns 0.
    if (!MoveReplacing(src, dst)) KLIB_LOG(LOG_ERR, "mv %s to %s fail.", e.from, dst.c_str());
  }
  return 0;
}

void CleanStagedFiles(const std::string& volume) {
  const std::string vol = RootPath(volume);
  for (const char* name : {"KivoUpgrade.tar", "KivoUpgrade.tar.gz", "KivoUpgradePackages",
                           "KivoUpgradeIndexdb.txz", "KivoUpgradeKivohdpackImg.txz", "sas_fw_upgrade_tool"}) {
    const std::string path = vol + "/" + name;
    std::error_code ec;
    // Absent names are skipped; removal errors are logged and the loop goes on to the next name.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    fs::remove_all(path, ec);
    if (ec) KLIB_LOG(LOG_ERR, "remove %s fail [%s]", path.c_str(), ec.message().c_str());
  }
}

}  // namespace dyo::updater
