/*
 * Maps fixed machine paths below the prefix taken from DYO_ROOT and back again, and checks a
 * directory below that root. RootPath prepends the prefix, MachinePath strips it, and IsTrustedDir
 * resolves through RootPath before it inspects the directory.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/log.h"

namespace dyo {

std::string RootPrefix() {
  const char* root = std::getenv("DYO_ROOT");
  if (root == nullptr) return {};
  std::string prefix(root);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

std::string RootPath(std::string_view abs_path) {
  if (abs_path.empty() || abs_path.front() != '/') return std::string(abs_path);
  return RootPrefix() + std::string(abs_path);
}

std::string MachinePath(std::string_view path) {
  const std::string prefix = RootPrefix();
  // The prefix must be followed by '/'. With prefix "/r", the path "/rx/a" stays whole, and "/r"
  // alone is not stripped.
  if (!prefix.empty() && path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
      path[prefix.size()] == '/')
    return std::string(path.substr(prefix.size()));
  return std::string(path);
}

bool IsTrustedDir(std::string_view abs_path) {
  const std::string path = RootPath(abs_path);
  struct stat st {};
  // lstat does not follow links, so a symlink fails the directory check below.
  if (lstat(path.c_str(), &st) != 0) {
    DYO_ERR("Cannot stat %s: %m", path.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    DYO_ERR("%s is not a directory (symlink or other file refused)", path.c_str());
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    DYO_ERR("%s is owned by uid %u, refused", path.c_str(), static_cast<unsigned>(st.st_uid));
    return false;
  }
  // A world-writable directory passes only with the sticky bit, as /tmp has.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
    DYO_ERR("%s is writable by others, refused", path.c_str());
    return false;
  }
  return true;
}

}  // namespace dyo
