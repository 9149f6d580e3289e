/*
 * Implements the file operations on raw descriptors. Copy streams through a 64 KiB buffer into a
 * truncated destination and fsyncs it. WriteAll loops over partial writes. CreateFreshFile backs
 * WriteFreshFile.
 */
#include "updater/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log.h"

namespace dyo::updater {
namespace {

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin without progress.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool FileOps::Copy(const std::string& src, const std::string& dst) {
  UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(out.get(), buf, static_cast<size_t>(n))) return false;
  }
  // Success requires fsync to succeed. An earlier failure can leave `dst` truncated or partly
  // written.
  return fsync(out.get()) == 0;
}

bool FileOps::Remove(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

FileOps& DefaultFileOps() {
  // A single instance is shared by all callers and built on first use.
  static FileOps ops;
  return ops;
}

UniqueFd CreateFreshFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    KLIB_LOG(LOG_ERR, "fail to remove stale %s [%m]", path.c_str());
    return UniqueFd();
  }
  // With O_EXCL and O_NOFOLLOW, open fails rather than reuse a name recreated after the unlink or
  // follow a symlink.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) KLIB_LOG(LOG_ERR, "fail to create %s [%m]", path.c_str());
  return fd;
}

bool WriteFreshFile(const std::string& path, const std::string& content) {
  UniqueFd fd = CreateFreshFile(path);
  return fd.valid() && WriteAll(fd.get(), content.data(), content.size());
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace dyo::updater
