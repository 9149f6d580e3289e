// The member list of the system array md0 in sysfs: an open directory that is
// rewound and read again on every scan.
#pragma once

#include <dirent.h>

#include <string>

namespace dyo::monmd0 {

// "/sys/block/md0/slaves": one entry per member disk of md0.
inline constexpr char kMemberDir[] = "/sys/block/md0/slaves";

class MemberDir {
 public:
  MemberDir() = default;
  MemberDir(const MemberDir&) = delete;
  MemberDir& operator=(const MemberDir&) = delete;
  ~MemberDir();

  // Opens the member directory (resolved through the root); false on failure.
  bool Open();
  // The path that Open used.
  const std::string& path() const { return path_; }
  // Reads the directory from its start: true when it names any member, that
  // is any entry other than "." and "..".
  bool HasMember();

 private:
  std::string path_;
  DIR* dir_ = nullptr;
};

}  // namespace dyo::monmd0
