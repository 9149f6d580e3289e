/*
 * Keeps the sysfs member directory of md0 open and, on each scan, rewinds and reads it afresh to
 * tell whether any member entry remains. The destructor closes it.
 */
#include "monmd0/member_scan.h"

#include <cstring>

#include "platform/paths.h"

namespace dyo::monmd0 {

MemberDir::~MemberDir() {
  if (dir_ != nullptr) closedir(dir_);
}

bool MemberDir::Open() {
  path_ = RootPath(kMemberDir);
  dir_ = opendir(path_.c_str());
  return dir_ != nullptr;
}

bool MemberDir::HasMember() {
  if (dir_ == nullptr) return false;
  rewinddir(dir_);
  while (const dirent* entry = readdir(dir_)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return true;
  }
  return false;
}

}  // namespace dyo::monmd0
