#include "node/daemon_archive.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/exec.h"
#include "platform/log.h"

namespace dyo::version {
namespace {

namespace fs = std::filesystem;

constexpr char kTar[] = "/bin/tar";

// One line of "tar -tv" output: type and permissions, owner, size, date,
// time, name. The name is the rest of the line (GNU tar escapes control
// characters in it, so a member cannot forge a second line).
bool CheckListing(const std::string& listing, unsigned long long max_member) {
  std::istringstream in(listing);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string mode, owner, size, date, time;
    if (!(fields >> mode >> owner >> size >> date >> time)) return false;
    std::string name;
    std::getline(fields >> std::ws, name);
    if (mode.empty() || mode[0] != '-') {
      DYO_ERR("Daemon archive member '%s' is not a regular file, refused", name.c_str());
      return false;
    }
    if (name != kMgrCopyName && name != kCommCopyName) {
      DYO_ERR("Unexpected member '%s' in the daemon archive, refused", name.c_str());
      return false;
    }
    char* end = nullptr;
    const unsigned long long n = strtoull(size.c_str(), &end, 10);
    if (end == size.c_str() || *end != '\0' || n > max_member) {
      DYO_ERR("Daemon archive member '%s' has a bad size '%s', refused", name.c_str(), size.c_str());
      return false;
    }
    names.push_back(name);
  }
  if (names.size() != 2 || names[0] == names[1]) {
    DYO_ERR("The daemon archive must hold exactly the two daemon copies, refused");
    return false;
  }
  return true;
}

// A regular file, not a link, with one name only, owned by us.
bool PlainFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

bool SameContent(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

}  // namespace

bool PackDaemonArchive(const std::string& program, const std::string& archive) {
  std::string dir = archive.substr(0, archive.rfind('/') + 1) + ".dyo_daemon_pack.XXXXXX";
  std::vector<char> buf(dir.begin(), dir.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    DYO_ERR("Failed to prepare daemon file");
    return false;
  }
  dir = buf.data();
  std::error_code ec;
  bool ok = fs::copy_file(program, dir + "/" + kMgrCopyName, ec) && !ec &&
            fs::copy_file(program, dir + "/" + kCommCopyName, ec) && !ec;
  if (!ok) DYO_ERR("Failed to execute cp command");
  if (ok && Exec({kTar, "-zcf", archive, "-C", dir, kMgrCopyName, kCommCopyName}) != 0) {
    DYO_ERR("Failed to execute tar command");
    ok = false;
  }
  fs::remove_all(dir, ec);
  if (ec) DYO_ERR("Failed to remove file: %s", dir.c_str());
  return ok;
}

bool UnpackDaemonArchive(const std::string& archive, const std::string& dir, unsigned long long max_member) {
  ExecOptions capture;
  capture.capture_output = true;
  capture.output_limit = 4096;
  ExecResult listed;
  if (Exec({kTar, "--quoting-style=escape", "-tvzf", archive}, &listed, capture) != 0 ||
      !CheckListing(listed.output, max_member)) {
    DYO_ERR("Failed to decompress file");
    return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0) {
    DYO_ERR("Failed to make directory %s", dir.c_str());
    return false;
  }
  if (Exec({kTar, "-xzf", archive, "-C", dir, "--no-same-owner", "--no-same-permissions", "--", kMgrCopyName,
            kCommCopyName}) != 0) {
    DYO_ERR("Failed to decompress file");
    return false;
  }
  const std::string mgr = dir + "/" + kMgrCopyName, comm = dir + "/" + kCommCopyName;
  size_t entries = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++entries;
  if (ec || entries != 2 || !PlainFile(mgr) || !PlainFile(comm)) {
    DYO_ERR("The unpacked daemon files are not the two expected regular files, refused");
    return false;
  }
  if (!SameContent(mgr, comm)) {
    DYO_ERR("Content of files %s and %s is not the same by exec /usr/bin/diff", mgr.c_str(), comm.c_str());
    return false;
  }
  return true;
}

}  // namespace dyo::version
