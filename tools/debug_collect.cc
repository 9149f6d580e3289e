/*
 * Fetches the partner's debug archive through the manager into a path on this node.
 * CollectPartnerDebug checks FILE before it sends anything, gives the manager a private directory
 * beside FILE as the destination, and then renames the archive that arrived there onto FILE.
 * FormatDebugCollect turns the outcome into a line of text or a JSON object.
 */
#include "tools/debug_collect.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "node/debug_collect.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "platform/timings.h"

namespace dyo::tools {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kGetPassiveDebugDat = 41;

}  // namespace

CommandOutcome CollectPartnerDebug(const std::string& file, bool force, const RequestSender& send) {
  std::error_code ec;
  // Resolves relative paths against the working directory and removes dot segments. /var/debug/
  // with a trailing slash has no filename and is refused.
  const fs::path machine = fs::absolute(file, ec).lexically_normal();
  if (ec || file.empty() || !machine.has_filename()) return {false, "FILE must name a file"};
  const fs::path real = RootPath(machine.string());
  const fs::path real_parent = real.parent_path();
  if (!fs::is_directory(real_parent, ec))
    return {false, "the directory of " + machine.string() + " does not exist"};
  // symlink_status does not follow links, so a link at FILE counts as an existing file.
  const auto st = fs::symlink_status(real, ec);
  if (fs::exists(st)) {
    if (fs::is_directory(st)) return {false, machine.string() + " is a directory"};
    if (!force) return {false, machine.string() + " exists (--force replaces it)"};
  }
  // The directory sits beside FILE, so the final rename stays within one file system.
  PrivateDir work((real_parent / ".kivodyo-debug.XXXXXX").string());
  if (work.path().empty()) return {false, "cannot make a private directory beside " + machine.string()};
  std::string destination = MachinePath(work.path());
  DYO_MGR_REQ req{};
  req.commandType = kGetPassiveDebugDat;
  req.dataIn = destination.data();
  // The size includes the terminating NUL.
  req.dataInSize = static_cast<uint32_t>(destination.size() + 1);
  req.waitResponse = 1;
  req.timeout = timing::kDebugCollectWait.count();
  CommandOutcome outcome = SendAndClassify(send, &req, "the manager refused the collection");
  if (!outcome.accepted) return outcome;
  const std::string archive = work.path() + "/" + debug::kArchiveName;
  const auto got = fs::symlink_status(archive, ec);
  // A request the manager accepted is still refused when no regular file arrived in the directory.
  if (!fs::is_regular_file(got)) return {false, "no archive came back (the partner is not reachable)"};
  // Without --force a file that appeared meanwhile is not replaced either.
  const unsigned flags = force ? 0 : RENAME_NOREPLACE;
  // With RENAME_NOREPLACE, the rename fails with EEXIST when FILE has appeared since the earlier
  // check.
  if (renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, real.c_str(), flags) != 0)
    return {false, "cannot put the archive at " + machine.string() + ": " + std::strerror(errno)};
  return outcome;
}

std::string FormatDebugCollect(const CommandOutcome& outcome, const std::string& file, bool json) {
  return FormatOutcome("debug-collect", "the partner's debug archive is at " + file, outcome, json);
}

}  // namespace dyo::tools
