#include "sim/chassis_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/exec.h"
#include "sim/chassis_node_files.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;

// The files of the system the root archive carries, as tar names them.
constexpr char kVersionMember[] = "etc.defaults/VERSION";
constexpr char kVersionDirMember[] = "etc.defaults/";

// The system disk's table as the partitioning tool dumps it: the system
// partition of 2.4 GiB, swap, and the data partition.
constexpr char kSdaDump[] =
    "label: dos\nlabel-id: 0x8f1a4b21\ndevice: /dev/sda\nunit: sectors\nsector-size: 512\n\n"
    "/dev/sda1 : start=        2048, size=     4980736, type=fd\n"
    "/dev/sda2 : start=     4982784, size=     4194304, type=fd\n"
    "/dev/sda3 : start=     9437184, size=  3897591808, type=fd\n";

// The partitioning tool: it dumps the system disk's table and refuses any
// other request, as the appliance's does for what its updater never asks.
std::string SfdiskScript() {
  return std::string("#!/bin/sh\n# Stand-in for the partitioning tool.\n") +
         "[ \"$*\" = \"-d /dev/sda\" ] || { echo \"sfdisk: unsupported request: $*\" >&2; exit 1; }\n" +
         "cat <<'EOF'\n" + kSdaDump + "EOF\n";
}

ExecOptions MachineRun() {
  ExecOptions o;
  o.resolve_in_root = false;
  o.capture_output = true;
  return o;
}

bool LinkTo(const std::string& link, const std::string& target, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(link).parent_path(), ec);
  fs::remove(link, ec);
  fs::create_symlink(target, link, ec);
  if (ec) *error = "cannot link " + link + " to " + target + ": " + ec.message();
  return !ec;
}

// The members of the tar `archive`, one per line of its listing; nullopt
// when it cannot be listed.
std::optional<std::vector<std::string>> Members(const std::string& archive) {
  ExecResult r;
  if (Exec({"/usr/bin/tar", "-tf", archive}, &r, MachineRun()) != 0) return std::nullopt;
  std::vector<std::string> names;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

}  // namespace

std::string UpdaterBeside(const std::string& daemon) {
  const fs::path updater = fs::path(daemon).parent_path().parent_path() / "updater" / "updater";
  return access(updater.c_str(), X_OK) == 0 ? updater.string() : "";
}

bool InstallUpdaterFiles(const std::string& root, const std::string& updater, std::string* error) {
  std::error_code ec;
  fs::create_directories(root + "/initrd", ec);
  if (ec) {
    *error = "cannot make " + root + "/initrd: " + ec.message();
    return false;
  }
  if (!updater.empty() && !LinkTo(root + kUpdaterPath, updater, error)) return false;
  if (!WriteNodeFile(root + "/sbin/sfdisk", SfdiskScript(), 0755, error)) return false;
  return LinkTo(root + "/usr/bin/xz", "/usr/bin/xz", error);
}

bool WriteRootArchive(const std::string& dir, const std::string& version_text, std::string* error) {
  const std::string work = dir + "/.hda1";
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!WriteNodeFile(work + "/" + kVersionMember, version_text, 0644, error)) return false;
  ExecResult r;
  const bool ok =
      Exec({"/usr/bin/tar", "-cJf", dir + "/hda1.tgz", "-C", work, kVersionMember}, &r, MachineRun()) == 0;
  fs::remove_all(work, ec);
  if (!ok) *error = "cannot make the root archive in " + dir + ": " + r.output;
  return ok;
}

bool ApplyStagedUpdate(const std::string& md0_root, std::string* error) {
  std::error_code ec;
  std::string archive;
  for (const char* staged : {kStagedRootTar, kStagedRootArchive})
    if (fs::is_regular_file(fs::symlink_status(md0_root + staged, ec))) archive = md0_root + staged;
  if (archive.empty()) return true;
  // Only the system's own files are taken; anything else in the archive
  // (a link, a name outside the system) refuses it whole.
  const auto members = Members(archive);
  bool ok = members.has_value();
  for (const std::string& m : members.value_or(std::vector<std::string>{}))
    ok = ok && (m == kVersionMember || m == kVersionDirMember);
  const std::string work = md0_root + "/.configupdate";
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  ExecResult r;
  ok = ok && !ec &&
       Exec({"/usr/bin/tar", "-xf", archive, "-C", work, "--no-same-owner", kVersionMember}, &r,
            MachineRun()) == 0 &&
       fs::is_regular_file(fs::symlink_status(work + "/" + kVersionMember, ec));
  if (ok) {
    fs::create_directories(md0_root + "/etc.defaults", ec);
    fs::rename(work + "/" + kVersionMember, md0_root + "/" + kVersionMember, ec);
    ok = !ec;
  }
  fs::remove_all(work, ec);
  if (!ok) {
    *error = "cannot apply the staged update " + archive;
    return false;
  }
  // The update is in place: the staged archive goes, as after the
  // appliance's configupdate.
  fs::remove(archive, ec);
  return true;
}

}  // namespace dyo::sim::chassis
