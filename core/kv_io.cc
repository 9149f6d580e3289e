/*
 * Reads a key/value file whole and rewrites it from its old text. RewriteFile reads the old file,
 * asks the edit for new text, writes that text to a mkostemp file beside the target, syncs it,
 * copies the owner and mode onto it, and renames it over the target. TempFile's destructor unlinks
 * the temporary on each early return, so the temporary stays only after CommitAs succeeds.
 * WriteEdited is the form the writers call: it always writes and turns a code into a recorded
 * error.
 */
#include "core/kv_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "platform/unique_fd.h"

namespace dyo::kv {
namespace {

int ReadAll(int fd, std::string* out) {
  out->clear();
  char chunk[8192];
  for (;;) {
    // A short read is not an error: the loop keeps appending until read returns 0 at end of file,
    // and a call cut off by a signal is retried.
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return KLIBC_ERR_OPEN;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data, so the rest is sent again until nothing is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The process's file-creation mask, read without changing it (umask(2) can
// only be read by setting it, which would race with other threads).
mode_t CurrentUmask() {
  FILE* f = fopen("/proc/self/status", "re");
  if (f == nullptr) return 022;
  char line[256];
  unsigned mask = 022;
  while (fgets(line, sizeof line, f) != nullptr) {
    // Only the "Umask:" line is parsed; when the file cannot be opened or has no such line, 022 is
    // used.
    if (sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  fclose(f);
  return static_cast<mode_t>(mask & 0777);
}

// The temporary file; removed on destruction unless committed.
class TempFile {
 public:
  // Returns 0 or KLIBC_ERR_OPEN.
  int Create(const char* path) {
    const int n = snprintf(name_, sizeof name_, "%s.XXXXXX", path);
    // A path that would not fit with its suffix in 4096 bytes is refused rather than cut short,
    // since a cut name would land somewhere else.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name_) return KLIBC_ERR_OPEN;
    fd_.reset(mkostemp(name_, O_CLOEXEC));
    if (!fd_.valid()) return KLIBC_ERR_OPEN;
    created_ = true;
    return 0;
  }
  ~TempFile() {
    // Runs on every early return of RewriteFile, so a failed rewrite leaves no temporary behind.
    if (created_) unlink(name_);
  }
  int fd() const { return fd_.get(); }
  // Closes and renames over `path`. Returns 0 or an error code.
  int CommitAs(const char* path) {
    // The close happens before the rename so that a failing close stops the commit while the old
    // file is still in place.
    if (close(fd_.release()) != 0) return KLIBC_ERR_WRITE;
    if (rename(name_, path) != 0) return KLIBC_ERR_RENAME;
    created_ = false;
    return 0;
  }

 private:
  char name_[4096] = "";
  UniqueFd fd_;
  bool created_ = false;
};

}  // namespace

bool ReadWholeFile(const char* path, std::string* out) {
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ReadAll(fd.get(), out) != 0) {
    KLIBC_SET_ERR(KLIBC_ERR_OPEN);
    return false;
  }
  return true;
}

int RewriteFile(const char* path, bool create, const EditFn& edit) {
  const UniqueFd old_fd(open(path, O_RDONLY | O_CLOEXEC));
  const bool existed = old_fd.valid();
  // Without the file, old_text stays empty and existed false; this is allowed only when the open
  // failed with ENOENT and create is set.
  if (!existed && (errno != ENOENT || !create)) return KLIBC_ERR_OPEN;

  struct stat st {};
  std::string old_text;
  if (existed) {
    if (fstat(old_fd.get(), &st) != 0) return KLIBC_ERR_STAT;
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) return KLIBC_ERR_OPEN;
    if (const int rc = ReadAll(old_fd.get(), &old_text); rc != 0) return rc;
  }

  std::string new_text;
  // kKeep returns before any temporary exists, so the target is left exactly as it was.
  if (edit(old_text, existed, &new_text) == Edit::kKeep) return 0;

  TempFile temp;
  if (const int rc = temp.Create(path); rc != 0) return rc;
  if (!WriteAll(temp.fd(), new_text) || fsync(temp.fd()) != 0) return KLIBC_ERR_WRITE;
  if (existed) {
    // st_mode & 07777 also copies the setuid, setgid and sticky bits, not only the permissions.
    if (fchown(temp.fd(), st.st_uid, st.st_gid) != 0 || fchmod(temp.fd(), st.st_mode & 07777) != 0) {
      return KLIBC_ERR_WRITE;
    }
  } else if (fchmod(temp.fd(), 0666 & ~CurrentUmask()) != 0) {
    return KLIBC_ERR_WRITE;
  }
  return temp.CommitAs(path);
}

int WriteEdited(const char* path, const std::function<std::string(std::string_view)>& edit) {
  const int rc = RewriteFile(path, true, [&](std::string_view old_text, bool, std::string* out) {
    *out = edit(old_text);
    return Edit::kWrite;
  });
  if (rc != 0) {
    KLIBC_SET_ERR(rc);
    return -1;
  }
  return 1;
}

}  // namespace dyo::kv
