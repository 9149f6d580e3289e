// Building and serving the recover archive: the update directory's files
// (except its own kernel images) plus the kernel archive taken from the boot
// partition, built under private names and renamed into place.
#include "node/recover_archive.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "node/archive_unpack.h"
#include "node/file_transfer.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "updater/bootpart/boot_lock.h"
#include "updater/bootpart/boot_mount.h"

namespace dyo::recover {
namespace {

namespace fs = std::filesystem;

// The archive is built by this tar path through Exec. The tests link a host tar at this path under
// their root.
constexpr char kTar[] = "/bin/tar";
constexpr char kRunDir[] = "/tmp/dyo";
// The lock file sits inside the run directory, and TryLockFile is given both.
constexpr char kLockFile[] = "/tmp/dyo/.dyo_recover.lock";

// The regular files of the update directory that travel, sorted; the
// directory's own kernel images travel only inside the kernel archive.
std::optional<std::vector<std::string>> PatchFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Passing an error_code makes the loop stop at the first error. The check after the loop then
  // fails the whole listing instead of returning a partial one.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename();
    // The kernel images and any leftover kernel archive are dropped here, because the kernel
    // archive is rebuilt from the boot partition on every build.
    if (name == "rd.gz" || name == "zImage" || name == kKernelArchiveName) continue;
    // is_regular_file follows links, so is_symlink is also checked to keep a link to a regular
    // file out. Subdirectories are skipped here too.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
      DYO_WARN("Skipping %s of the update directory: not a regular file", name.c_str());
      continue;
    }
    names.push_back(name);
  }
  if (ec) {
    DYO_ERR("Failed to glob '%s'", (dir + "/*").c_str());
    return std::nullopt;
  }
  // The iteration order is unspecified, and sorting fixes the order of the names on the tar
  // command line.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Busy and failed both give nullopt but log different messages. The lock is held for as long as
// the returned HeldLock lives.
std::optional<HeldLock> TakeRecoverLock() {
  FILE* stream = nullptr;
  switch (TryLockFile(kLockFile, kRunDir, &stream)) {
    case LockAttempt::kTaken:
      return std::optional<HeldLock>(std::in_place, stream);
    case LockAttempt::kBusy:
      DYO_ERR("Another recovery of the boot device is running on this node");
      return std::nullopt;
    case LockAttempt::kFailed:
      break;
  }
  DYO_ERR("Failed to take the recover lock");
  return std::nullopt;
}

bool BuildRecoverArchive(const std::string& out) {
  // The archive is built inside this private folder, so a failed build never touches `out`.
  PrivateDir work(RootPath("/tmp/dyo/.dyo_recover_build.XXXXXX"));
  if (!work.ok()) {
    DYO_ERR("Failed to create the recover build folder");
    return false;
  }
  // Once the partition is mounted, every failure only clears `ok` instead of returning, so that
  // the unlock below always runs.
  if (KIVOBootLockPartition() != 0) {
    DYO_ERR("Failed to mount boot partition");
    return false;
  }
  bool ok = true;
  const std::string kernel = work.path() + "/" + kKernelArchiveName;
  // Running tar from the mount point stores the kernel files under bare names, in kKernelFiles
  // order.
  std::vector<std::string> argv = {kTar, "-zcf", kernel, "-C", RootPath(bootpart::kBootMountPoint)};
  argv.insert(argv.end(), std::begin(kKernelFiles), std::end(kKernelFiles));
  if (Exec(argv) != 0) {
    DYO_ERR("Failed to execute tar kernel command");
    ok = false;
  }
  const std::string patch = RootPath(kPatchDir);
  // The update directory is not listed at all once the kernel tar has failed.
  const auto files = ok ? PatchFiles(patch) : std::nullopt;
  const std::string built = work.path() + "/dyo_recover.tgz";
  if (files) {
    argv = {kTar, "-zcf", built, "-C", patch};
    argv.insert(argv.end(), files->begin(), files->end());
    // The second -C makes the kernel archive a bare-named member beside the update files.
    argv.insert(argv.end(), {"-C", work.path(), kKernelArchiveName});
    if (Exec(argv) != 0) {
      DYO_ERR("Failed to execute tar command");
      ok = false;
    }
  } else {
    ok = false;
  }
  KIVOBootUnlockPartition();
  if (!ok) return false;
  // The new archive replaces `out` in one step. A reader that already opened an older archive at
  // `out` keeps reading it.
  if (std::rename(built.c_str(), out.c_str()) != 0) {
    DYO_ERR("Failed to move the recover archive into place: %s", out.c_str());
    return false;
  }
  return true;
}

}  // namespace dyo::recover

extern "C" int DYOPrepareRecoverFile(void) {
  // The lock covers the whole build, so no override or other build runs at the same time.
  const auto lock = dyo::recover::TakeRecoverLock();
  if (!lock) return -1;
  return dyo::recover::BuildRecoverArchive(dyo::RootPath(dyo::recover::kRecoverArchive)) ? 0 : -1;
}

extern "C" int SendRecoverFileToRemoteNoWait(void) {
  // Each send uses its own folder, so the archive being served is not the shared one at
  // kRecoverArchive.
  dyo::PrivateDir serve(dyo::RootPath("/tmp/dyo/.dyo_recover_send.XXXXXX"));
  if (!serve.ok()) {
    DYO_ERR("Failed to create the recover send folder");
    return -1;
  }
  const std::string archive = serve.path() + "/dyo_recover.tgz";
  {
    // Released before the fork: the serving child must not keep it.
    const auto lock = dyo::recover::TakeRecoverLock();
    // The lock is held only across the build and is released when this block ends.
    if (!lock || !dyo::recover::BuildRecoverArchive(archive)) {
      DYO_ERR("Failed to prepare recover file");
      return -1;
    }
  }
  const std::string dir = serve.path();
  // The child's callback removes the folder whatever the outcome it reports.
  if (dyo::transfer::ServeFileInDetachedChild(archive, [dir](bool) { dyo::PrivateDir::Remove(dir); }) != 0)
    return -1;
  // Ownership of the folder passes to the child's callback only after the child started. On the
  // early returns above, the folder is still owned here.
  serve.Release();
  return 0;
}
