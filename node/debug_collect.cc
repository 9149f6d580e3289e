// The pieces of the debug archive command: the requester's destination check
// and its record of the collection in progress, and the partner's collection
// into a private directory served once.
#include "node/debug_collect.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "node/file_transfer.h"
#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"

namespace dyo::debug {
namespace {

namespace fs = std::filesystem;

// DestinationRefusal refuses longer names, and ReadPending's buffer is this size plus 64 bytes,
// enough for the two numbers and separators ahead of the destination line.
constexpr size_t kMaxDestination = 1024;
constexpr char kPrivateTemplate[] = "/tmp/dyo_debug.XXXXXX";
constexpr char kPassiveScript[] = "/usr/kivo/etc.defaults/kivodyo/DYOPassive.sh";
constexpr char kLogCollector[] = "/usr/kivo/bin/log_collector.sh";
constexpr char kDyoDir[] = "/tmp/dyo";
constexpr char kCp[] = "/bin/cp";
constexpr char kTar[] = "/bin/tar";
constexpr char kCollected[] = "debug_dat";

// Creates `path` holding `text`; 0, or the errno of the failure (EEXIST: it
// is there already).
int WriteNew(const std::string& path, const std::string& text) {
  // O_EXCL makes creation fail with EEXIST when the record exists, which is how BeginCollection
  // sees a collection in progress. O_NOFOLLOW refuses a symbolic link in the last component.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno;
  if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // A short write may leave errno at 0, so EIO is returned instead. The partial file is unlinked
    // so a later attempt is not refused as in progress.
    const int err = errno != 0 ? errno : EIO;
    unlink(path.c_str());
    return err;
  }
  return 0;
}

// Parses the record BeginCollection writes, for example "7 1700000000\n/vol/a\n" gives msg_idn 7,
// send_time 1700000000 and destination "/vol/a". Nullopt for a missing, empty or malformed file or
// an empty destination.
std::optional<Pending> ReadPending(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  char buf[kMaxDestination + 64] = {};
  // One byte is held back. A record written for a destination within kMaxDestination fits whole.
  const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::istringstream in(std::string(buf, static_cast<size_t>(n)));
  Pending p;
  in >> p.msg_idn >> p.send_time;
  // Skips the newline after send_time so getline reads the destination line and not an empty rest
  // of the first line.
  in.ignore(1);
  if (!in || !std::getline(in, p.destination) || p.destination.empty()) return std::nullopt;
  return p;
}

// True when the record at `path` is older than the collection's wait.
bool Abandoned(const std::string& path) {
  struct stat st {};
  // A record that cannot be stat'ed counts as abandoned, so BeginCollection goes on to unlink it
  // and retry.
  if (lstat(path.c_str(), &st) != 0) return true;
  // Age in whole seconds from the modification time, compared with the scaled collection wait.
  const double age = static_cast<double>(time(nullptr) - st.st_mtime);
  return age > Scaled(timing::kDebugCollectWait).count();
}

}  // namespace

std::optional<std::string> DestinationRefusal(const std::string& destination) {
  if (destination.empty()) return "no destination directory was named";
  if (destination.size() > kMaxDestination) return "the destination directory's name is too long";
  if (destination[0] != '/') return "the destination directory must be an absolute path";
  // Checks whole path components, so "/a/../b" is refused while "/a..b" passes.
  for (const auto& part : fs::path(destination))
    if (part == "." || part == "..") return "the destination directory must not contain . or ..";
  // Any byte below 0x20 is refused. A newline in particular would split the line-based pending
  // record.
  for (const char c : destination)
    if (static_cast<unsigned char>(c) < 0x20)
      return "the destination directory's name has control characters";
  if (!IsTrustedDir(destination))
    return "the destination is not a directory of root (symbolic links refused)";
  return std::nullopt;
}

bool BeginCollection(const Pending& pending, std::string* reason) {
  // The single pending file per node serves as the lock: its exclusive creation admits one
  // collection at a time.
  const std::string path = RootPath(kPendingFile);
  char head[64];
  // Two int64 values take at most 20 characters each, so with the space, newline and terminator
  // they fit in 64 bytes.
  std::snprintf(head, sizeof head, "%" PRId64 " %" PRId64 "\n", pending.msg_idn, pending.send_time);
  const std::string text = head + pending.destination + "\n";
  int err = WriteNew(path, text);
  if (err == 0) return true;
  // An existing record older than the wait is removed and creation is tried once more. If another
  // one appears in between, the retry gets EEXIST and the request is refused as in progress.
  if (err == EEXIST && Abandoned(path)) {
    DYO_NOTICE("An abandoned debug collection is dropped");
    unlink(path.c_str());
    err = WriteNew(path, text);
    if (err == 0) return true;
  }
  *reason = err == EEXIST ? "another debug collection of this node is in progress"
                          : "the debug collection could not be recorded";
  DYO_ERR("Refused a debug collection: %s", reason->c_str());
  return false;
}

std::optional<Pending> EndCollection(int64_t msg_idn, int64_t send_time) {
  const std::string path = RootPath(kPendingFile);
  auto pending = ReadPending(path);
  // Only an answer matching both msg_idn and send_time ends the collection. Any other answer
  // leaves the record in place for the right one.
  if (!pending || pending->msg_idn != msg_idn || pending->send_time != send_time) return std::nullopt;
  unlink(path.c_str());
  return pending;
}

bool CollectAndServe() {
  PrivateDir dir(RootPath(kPrivateTemplate));
  // An empty path means the private directory could not be made.
  if (dir.path().empty()) {
    DYO_ERR("Failed to create a private folder for the debug data");
    return false;
  }
  const std::string collected = dir.path() + "/" + kCollected;
  const std::string archive = dir.path() + "/" + kArchiveName;
  // A failure of the passive script is only logged, and the collection goes on without it.
  if (Exec({kPassiveScript, "write_log_to_kivoboot3"}) != 0) DYO_ERR("Failed to write log to kivoboot3");
  // The collector is given the path through MachinePath, unlike the cp and tar steps below.
  if (Exec({kLogCollector, MachinePath(collected)}) != 0) {
    DYO_ERR("Failed to collect debug dat");
    return false;
  }
  std::error_code ec;
  // Copying /tmp/dyo is best effort: a failure to make the target folder or to copy is logged and
  // the archive is still packed.
  fs::create_directories(collected + "/tmp", ec);
  if (ec)
    DYO_ERR("Failed to create folder '%s'", (collected + "/tmp").c_str());
  else if (Exec({kCp, "-r", RootPath(kDyoDir), collected + "/tmp/"}) != 0)
    DYO_ERR("Failed to collect '%s'", kDyoDir);
  // Links inside the collection are packed as links, never followed.
  if (Exec({kTar, "-czf", archive, "-C", dir.path(), kCollected}) != 0) {
    DYO_ERR("Failed to compress debug dat");
    return false;
  }
  // The path is captured by value, so the callback does not depend on dir, which is released and
  // destroyed when this function returns.
  const std::string owned = dir.path();
  // The callback's bool is ignored: the directory is removed when serving ends, however it ended.
  const int started =
      transfer::ServeFileInDetachedChild(archive, [owned](bool) { PrivateDir::Remove(owned); });
  if (started != 0) {
    DYO_ERR("Failed to serve the debug data");
    return false;
  }
  // The serving child owns the directory now.
  dir.Release();
  return true;
}

}  // namespace dyo::debug
