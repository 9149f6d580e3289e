/*
 * Packs the given program twice, under the manager and comm copy names, into a gzip tar, and
 * unpacks such an archive into a new directory. Packing copies into a temporary directory beside
 * the archive, runs tar and removes that directory on every path. Unpacking lists the archive,
 * requires exactly the two copy names, creates the target, extracts, and compares the two files
 * byte for byte.
 */
#include "node/daemon_archive.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "node/archive_unpack.h"
#include "platform/exec.h"
#include "platform/log.h"

namespace dyo::version {
namespace {

namespace fs = std::filesystem;

constexpr char kTar[] = "/bin/tar";

// Exactly the two daemon copies.
bool HasTheTwoCopies(const std::vector<archive::Member>& members) {
  const bool ok = members.size() == 2 && members[0].name != members[1].name &&
                  std::all_of(members.begin(), members.end(), [](const archive::Member& m) {
                    return m.name == kMgrCopyName || m.name == kCommCopyName;
                  });
  if (!ok) DYO_ERR("The daemon archive must hold exactly the two daemon copies, refused");
  return ok;
}

bool SameContent(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

}  // namespace

bool PackDaemonArchive(const std::string& program, const std::string& archive) {
  // The temporary directory sits beside the archive: "/x/a.tgz" gives
  // "/x/.dyo_daemon_pack.XXXXXX"; with no '/', npos + 1 is 0 and it is made relative to the
  // working directory.
  std::string dir = archive.substr(0, archive.rfind('/') + 1) + ".dyo_daemon_pack.XXXXXX";
  std::vector<char> buf(dir.begin(), dir.end());
  buf.push_back('\0');
  // mkdtemp rewrites the XXXXXX in place, so it needs this writable, terminated copy.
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
  // Runs whether packing succeeded or not.
  fs::remove_all(dir, ec);
  if (ec) DYO_ERR("Failed to remove file: %s", dir.c_str());
  return ok;
}

bool UnpackDaemonArchive(const std::string& archive, const std::string& dir, unsigned long long max_member) {
  // Allows at most 2 members; HasTheTwoCopies then requires both names, each once.
  const auto members = archive::ListPlainMembers(archive, max_member, 2);
  if (!members || !HasTheTwoCopies(*members)) {
    DYO_ERR("Failed to decompress file");
    return false;
  }
  // mkdir fails on an existing path, so extraction always goes into a directory made here with
  // mode 0700.
  if (mkdir(dir.c_str(), 0700) != 0) {
    DYO_ERR("Failed to make directory %s", dir.c_str());
    return false;
  }
  if (!archive::ExtractPlainMembers(archive, dir, {kMgrCopyName, kCommCopyName})) {
    DYO_ERR("Failed to decompress file");
    return false;
  }
  const std::string mgr = dir + "/" + kMgrCopyName, comm = dir + "/" + kCommCopyName;
  // Files of different lengths compare unequal, since std::equal is given both ends.
  if (!SameContent(mgr, comm)) {
    DYO_ERR("Content of files %s and %s is not the same by exec /usr/bin/diff", mgr.c_str(), comm.c_str());
    return false;
  }
  return true;
}

}  // namespace dyo::version
