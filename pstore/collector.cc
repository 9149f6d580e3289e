/*
 * Reassembles pstore crash records into per-kind log files and, when asked, deletes the records
 * that reached them. RunCollector parses the arguments and either prints the usage or runs
 * Collect. Collect makes sure the log directory exists, mounts pstore and scans its records with
 * ReadRecords. It then hands the grouped dumps to WriteDumps and, with --clean, passes the names
 * WriteDumps reports written to Clean. UnmountPstore is called on every path, including the usage
 * path and early failures. Both directories are opened once as descriptors, and those descriptors
 * are what the reader, the writer and the unlinks are given.
 */
#include "pstore/collector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "core/serial_number.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "pstore/record_reader.h"
#include "pstore/record_writer.h"

namespace dyo::pstore {
namespace {

constexpr char kUsage[] =
    "Reassemble the pstore log from /sys/fs/pstore into /var/log/pstore\n"
    "Usage: kivo_pstore_collect [option]\n"
    "option:\n"
    "\t--clean\t Clean the pstore log after reassemble\n";

// Size of the serial buffer, passed whole to DYOGetOriginalSerialNumber.
constexpr int kSerialBytes = 64;

UniqueFd OpenDir(const std::string& path) {
  // O_NOFOLLOW with O_DIRECTORY makes the open fail when the final path component is a symbolic
  // link rather than a real directory.
  return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The path without its trailing "/", so that opening it never follows a link.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool EnsureLogDir(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so any entry at the path counts as present. Any lstat error
  // other than ENOENT also counts as present, and the later open of the directory fails and logs
  // instead. When the parent is missing, mkdir fails and the run ends before mounting.
  if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) return true;
  if (mkdir(path.c_str(), kLogDirMode) == 0) return true;
  KLIB_LOG(LOG_ERR, "Fail to create folder: %s", path.c_str());
  return false;
}

std::string SerialNumber() {
  char serial[kSerialBytes] = {};
  // A nonzero return and an empty serial both fall back to the unknown name; the tests show that a
  // missing, empty or newline-only serial file all end here.
  if (DYOGetOriginalSerialNumber(serial, sizeof serial) != 0 || serial[0] == '\0') {
    KLIB_LOG(LOG_ERR, "Failed to get SN by KLIBGetSerialNumber");
    return "<Unknow SN>";
  }
  return serial;
}

// Writes every dump; returns the records that are now safely in a log file.
std::set<std::string> WriteDumps(const DumpList& dumps, const std::string& log_dir) {
  std::set<std::string> written;
  // With nothing to write, no serial number is looked up and the log directory is never opened.
  if (dumps.dumps().empty()) return written;
  const std::string serial = SerialNumber();
  const UniqueFd dir = OpenDir(WithoutSlash(log_dir));
  if (!dir.valid()) {
    KLIB_LOG(LOG_ERR, "Failed to open dir: %s", log_dir.c_str());
    return written;
  }
  for (const Dump& dump : dumps.dumps()) {
    // A dump counts only as a whole: unless it is fully written, none of its parts is marked, so
    // all of them stay in pstore.
    if (WriteDump(dir.get(), log_dir, dump, serial) != WriteOutcome::kWritten) continue;
    for (const DumpPart& part : dump.parts) written.insert(part.file_name);
  }
  if (!written.empty()) fsync(dir.get());  // new kind files survive a crash too
  return written;
}

// Removes the records that were collected or that are not records at all.
// A record whose dump was not written is kept for the next run: it may be
// the only copy of that crash log.
void Clean(int pstore_fd, const std::string& pstore_dir, const RecordScan& scan,
           const std::set<std::string>& written) {
  // Unparsable records are removed although nothing was written from them; parts of unwritten
  // dumps are in neither set and so survive.
  std::set<std::string> remove(written);
  remove.insert(scan.unparsable.begin(), scan.unparsable.end());
  for (const std::string& name : remove) {
    // A failed unlink is only logged, and the remaining names are still tried.
    if (unlinkat(pstore_fd, name.c_str(), 0) != 0) {
      KLIB_LOG(LOG_ERR, "Failed to remove file: %s%s", pstore_dir.c_str(), name.c_str());
    }
  }
  for (const Dump& dump : scan.dumps.dumps()) {
    for (const DumpPart& part : dump.parts) {
      if (written.count(part.file_name) == 0) {
        KLIB_LOG(LOG_ERR, "Kept %s%s: its dump was not written", pstore_dir.c_str(), part.file_name.c_str());
      }
    }
  }
}

void Collect(bool clean, const CollectorOptions& options) {
  // The log directory is checked before pstore is mounted, so a failure here never leaves a mount
  // behind; RunCollector still calls UnmountPstore afterwards.
  const std::string log_dir = RootPath(kLogDir);
  if (!EnsureLogDir(log_dir)) return;
  if (!MountPstore(options.is_pstore_mounted)) return;
  const std::string pstore_dir = RootPath(kPstoreMountPoint);
  const UniqueFd pstore = OpenDir(WithoutSlash(pstore_dir));
  if (!pstore.valid()) {
    KLIB_LOG(LOG_ERR, "Failed to open dir: %s", pstore_dir.c_str());
    return;
  }
  const RecordScan scan = ReadRecords(pstore.get(), pstore_dir);
  const std::set<std::string> written = WriteDumps(scan.dumps, log_dir);
  if (clean) Clean(pstore.get(), pstore_dir, scan, written);
}

}  // namespace

int RunCollector(int argc, const char* const* argv, const CollectorOptions& options) {
  // Loads the time zone before any dump time is turned into local time.
  tzset();
  // Cleaning needs exactly one argument equal to --clean; no arguments collects without cleaning,
  // and anything else prints the usage.
  const bool clean = argc == 2 && std::strcmp(argv[1], "--clean") == 0;
  if (argc > 2 || (argc == 2 && !clean)) {
    std::fputs(kUsage, options.out);
  } else {
    Collect(clean, options);
  }
  UnmountPstore();
  return 0;
}

}  // namespace dyo::pstore
