/*
 * Lists the regular files of a directory in sorted order, reads each file whole, parses it and
 * adds it to the scan's DumpList. Files that cannot be read or parsed are logged, named in the
 * scan and skipped without stopping the loop.
 */
#include "pstore/record_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dyo::pstore {
namespace {

// Names of the regular files of the directory, sorted.
std::vector<std::string> RegularFiles(int dir_fd) {
  std::vector<std::string> names;
  // fdopendir takes ownership of the descriptor and closedir closes it, so working on a duplicate
  // keeps the caller's dir_fd open.
  const int fd = dup(dir_fd);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    // Links are not followed, so a symbolic link to a regular file is left out.
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The whole record, at most kMaxRecordBytes; false when it cannot be read.
bool ReadRecord(int dir_fd, const std::string& name, std::string* content) {
  // O_NONBLOCK keeps the open of a FIFO from blocking; the fstat check then rejects anything that
  // is not a regular file.
  UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  content->clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Stops before the content grows past kMaxRecordBytes; an oversized record counts as
    // unreadable.
    if (content->size() + static_cast<size_t>(n) > kMaxRecordBytes) return false;
    content->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

RecordScan ReadRecords(int dir_fd, const std::string& dir_path) {
  RecordScan scan;
  std::string content;
  for (const std::string& name : RegularFiles(dir_fd)) {
    if (!ReadRecord(dir_fd, name, &content)) {
      KLIB_LOG(LOG_ERR, "Failed to open file: %s%s", dir_path.c_str(), name.c_str());
      scan.unreadable.push_back(name);
      continue;
    }
    DumpPart part;
    if (!ParseRecord(name, content, &part)) {
      KLIB_LOG(LOG_ERR, "Fail to parse partial dmesg attribute of %s", name.c_str());
      scan.unparsable.push_back(name);
      continue;
    }
    scan.dumps.Add(std::move(part));
  }
  return scan;
}

}  // namespace dyo::pstore
