// "mount DEVICE DIR [-t TYPE] [-o OPTS]" and "umount DIR|DEVICE" in a node
// root. A mount replaces the empty directory DIR by a symlink to what the
// device holds: an array's content dir (only while this board runs the
// array) or a stand-in device directory ("/dev/kivoboot3"). The mount table
// "<root>/proc/mounts" gets "DEVICE DIR TYPE rw 0 0" with both paths below
// the root, the form the updater's stand-ins and readers use.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "sim/storage/array_rules.h"
#include "sim/storage/standin_tools.h"

namespace dyo::sim::storage {
namespace {

// Failures of the mount itself exit 32, and command-line errors exit 1.
constexpr int kMountFailure = 32;
constexpr int kUsage = 1;

int Fail(const char* tool, int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return code;
}

// The node's mount table, locked while this object lives.
class MountTable {
 public:
  // Creates the directory and file when missing, then holds an exclusive flock until fd_ closes
  // with the object. Separate mount and umount processes therefore read, change and save the table
  // one at a time.
  bool Open() {
    const std::string path = RootPath("/proc/mounts");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd_.valid()) return false;
    // A signal during the wait retries the lock, and any other error fails the open.
    while (flock(fd_.get(), LOCK_EX) != 0)
      if (errno != EINTR) return false;
    std::string text;
    char buf[4096];
    for (;;) {
      // Reads the whole file from its current offset. The file was just opened, so that offset is
      // 0.
      const ssize_t n = read(fd_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    std::istringstream in(text);
    // Blank lines are dropped, so removing the last entry and saving leaves an empty file.
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines_.push_back(line);
    return true;
  }
  // Index of the line whose device or mount point is `rooted`, -1 none.
  int Find(const std::string& rooted, bool device, bool dir) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::istringstream fields(lines_[i]);
      std::string d, m;
      if (fields >> d >> m && ((device && d == rooted) || (dir && m == rooted))) return static_cast<int>(i);
    }
    return -1;
  }
  // i must be a non-negative index from Find.
  const std::string& Line(int i) const { return lines_[static_cast<size_t>(i)]; }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Remove(int i) { lines_.erase(lines_.begin() + i); }
  // Truncates first so a shorter table leaves no old tail. Then it writes from offset 0 with
  // explicit offsets, independent of where the read left the file position.
  bool Save() {
    std::string text;
    for (const auto& l : lines_) text += l + "\n";
    if (ftruncate(fd_.get(), 0) != 0) return false;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as failure, so the loop cannot spin forever.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
  std::vector<std::string> lines_;
};

// lstat keeps a symlink left by a mount from counting as a directory, and an error from is_empty
// counts as not empty.
bool EmptyRealDir(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) && !ec;
}

// What device `dev` (machine path) mounts: the directory the mount point
// becomes a link to. "" with `*why` set when it cannot be mounted.
std::string MountSource(const std::string& dev, std::string* why) {
  // An array device resolves through the chassis state and mounts only while this board is the one
  // that assembled it.
  if (const std::string array = ArrayOfDevice(dev); !array.empty()) {
    auto chassis = chassis::Chassis::FromEnv();
    const int board = chassis::BoardLocationFromEnv();
    auto state = chassis ? chassis->Read() : std::nullopt;
    const chassis::Array* m = state ? state->FindArray(array) : nullptr;
    if (m == nullptr || board < 0) {
      *why = "special device " + dev + " does not exist.";
      return "";
    }
    if (m->assembled_by != board) {
      *why = "can't read superblock on " + dev + ".";
      return "";
    }
    // The array's content directory is created if missing, so the new link has a target.
    const std::string dir = chassis->ArrayRoot(array);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
  }
  // Any other device must be a directory below the root. A regular file, such as a raw member
  // partition, gets the wrong-fs-type refusal.
  struct stat st {};
  const std::string rooted = RootPath(dev);
  if (stat(rooted.c_str(), &st) != 0) {
    *why = "special device " + dev + " does not exist.";
    return "";
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "wrong fs type, bad option, bad superblock on " + dev + ", missing codepage or helper program.";
    return "";
  }
  return rooted;
}

}  // namespace

// Returns false when the table cannot be opened. Opening also creates the table and waits for its
// lock.
bool DeviceMounted(std::string_view device) {
  MountTable table;
  return table.Open() && table.Find(RootPath(MachinePath(device)), true, false) >= 0;
}

int MountMain(const std::vector<std::string>& args) {
  std::string type = "auto";
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    // -t and -o each take the next argument. The -o value is ignored, and the last -t wins.
    if (args[i] == "-t" || args[i] == "-o") {
      if (i + 1 == args.size()) return Fail("mount", kUsage, "option " + args[i] + " requires an argument");
      if (args[i] == "-t") type = args[i + 1];
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Fail("mount", kUsage, "unrecognized option '" + args[i] + "'");
    } else {
      positional.push_back(MachinePath(args[i]));
    }
  }
  if (positional.size() != 2) return Fail("mount", kUsage, "usage: mount DEVICE DIR [-t TYPE] [-o OPTIONS]");
  if (RootPrefix().empty()) return Fail("mount", kMountFailure, "no node root here (DYO_ROOT)");
  const std::string& dev = positional[0];
  const std::string& dir = positional[1];
  const std::string rooted_dev = RootPath(dev), rooted_dir = RootPath(dir);

  MountTable table;
  if (!table.Open()) return Fail("mount", kMountFailure, "cannot read /proc/mounts");
  // The table is checked before the directory, so a mounted point (now a symlink) is reported as
  // busy rather than as a missing directory.
  if (table.Find(rooted_dir, false, true) >= 0)
    return Fail("mount", kMountFailure, dir + ": " + dev + " already mounted or mount point busy.");
  if (!EmptyRealDir(rooted_dir))
    return Fail("mount", kMountFailure, dir + ": mount point does not exist or is not an empty directory.");
  std::string why;
  const std::string source = MountSource(dev, &why);
  if (source.empty()) return Fail("mount", kMountFailure, dir + ": " + why);
  // The mount point stops being a directory and becomes a link to the source, so files written
  // through it land in the array or device directory.
  if (rmdir(rooted_dir.c_str()) != 0 || symlink(source.c_str(), rooted_dir.c_str()) != 0)
    return Fail("mount", kMountFailure, dir + ": cannot mount " + dev);
  // Only an "auto" type is derived: /dev/md0 gives ext4 and /dev/kivoboot3 gives ext2.
  if (type == "auto") type = ArrayOfDevice(dev).empty() ? "ext2" : "ext4";
  // Both paths are stored below the root, which is the form Find and DeviceMounted compare
  // against.
  table.Add(rooted_dev + " " + rooted_dir + " " + type + " rw 0 0");
  if (!table.Save()) return Fail("mount", kMountFailure, "cannot write /proc/mounts");
  return 0;
}

int UmountMain(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (const std::string& a : args) {
    // No options are accepted, so any argument starting with '-' is refused.
    if (!a.empty() && a[0] == '-') return Fail("umount", kUsage, "unrecognized option '" + a + "'");
    positional.push_back(MachinePath(a));
  }
  if (positional.size() != 1) return Fail("umount", kUsage, "usage: umount DIR|DEVICE");
  if (RootPrefix().empty()) return Fail("umount", kMountFailure, "no node root here (DYO_ROOT)");
  MountTable table;
  if (!table.Open()) return Fail("umount", kMountFailure, "cannot read /proc/mounts");
  const std::string rooted = RootPath(positional[0]);
  // The argument may be either the device or the mount point, and the first matching line is used.
  const int i = table.Find(rooted, true, true);
  if (i < 0) return Fail("umount", kMountFailure, positional[0] + ": not mounted.");
  std::istringstream fields(table.Line(i));
  std::string dev, dir;
  // The mount point in the table is already below the root, so it is used without RootPath.
  fields >> dev >> dir;
  struct stat st {};
  // Only a link is turned back into a directory. If the mount point is not a link, the entry is
  // still removed.
  if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The empty directory is recreated with mode 0755, so a later mount of the same point passes
    // EmptyRealDir.
    if (unlink(dir.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0)
      return Fail("umount", kMountFailure, MachinePath(dir) + ": target is busy.");
  }
  table.Remove(i);
  if (!table.Save()) return Fail("umount", kMountFailure, "cannot write /proc/mounts");
  return 0;
}

}  // namespace dyo::sim::storage
