// Existence tests and creation of the files and directories the stores use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

extern "C" int KLIBCFileTouch(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    KLIB_LOG(LOG_ERR, "Bad parameters");
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  struct stat st {};
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) return 0;  // time stamps left alone
  // No O_TRUNC: whatever is there is opened, never emptied.
  const dyo::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (!fd.valid()) {
    KLIB_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
    KLIBC_SET_ERR(KLIBC_ERR_OPEN);
    return -1;
  }
  return 0;
}

extern "C" int KLIBCFileExist(const char* path) {
  if (path == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return 0;
  }
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" int KLIBCFileCheckDir(const char* path) {
  if (path == nullptr || path[0] != '/') {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return 0;
  }
  struct stat st {};
  if (stat(path, &st) != 0) {
    if (errno != ENOENT) KLIBC_SET_ERR(KLIBC_ERR_STAT);
    return 0;
  }
  return S_ISDIR(st.st_mode) ? 1 : 0;
}
