/*
 * Checks and runs the update verb. RunUpdate refuses a malformed path, a node that is not active
 * or a package whose VERSION yields no version. It then calls upgrade, install and restart through
 * the UpdateDeps callbacks, in that order, and calls upgrade_fail after a failed install so the
 * manager can end the update. NodeUpdateDeps binds those callbacks to the node's core calls and to
 * Exec. FormatUpdate reads the package's version again for its message.
 */
#include "tools/update.h"

#include <filesystem>
#include <string_view>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/status_queries.h"
#include "node/version_readers.h"
#include "platform/exec.h"
#include "platform/paths.h"
#include "platform/storage.h"
#include "tools/status_view.h"

namespace dyo::tools {
namespace {

namespace fs = std::filesystem;

// The staging volume's path is kept in 31 characters by the updater.
constexpr size_t kMaxVolume = 31;
// The restart of the power-off sequence.
constexpr int kPowerOffRestart = 1;
// What is kept of the updater's words for the reason.
constexpr size_t kReasonTail = 200;

// True only for 1 to `max` ASCII digits: "7343" passes with max 9, while "", "4x" and a ten-digit
// build fail.
bool Digits(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The last line the updater printed, bounded and printable.
std::string LastWords(const std::string& output) {
  // Trailing newlines and spaces are cut first, so the last printed line is kept rather than the
  // empty text after a final newline: "analysis...\nPlease upgrade first.\n" gives "Please upgrade
  // first.".
  std::string_view text(output);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (const size_t nl = text.rfind('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  // A longer line keeps only its last kReasonTail (200) characters, so its end survives.
  if (text.size() > kReasonTail) text.remove_prefix(text.size() - kReasonTail);
  return Printable(std::string(text));
}

std::string VersionOf(const std::string& package) {
  std::string why;
  // The reason is dropped; an unreadable package gives an empty version inside the message.
  return PackageFlashVersion(package, &why);
}

}  // namespace

std::string PackageFlashVersion(const std::string& package, std::string* why) {
  const std::string file = RootPath(package) + "/VERSION";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    *why = package + " holds no update (no VERSION)";
    return "";
  }
  // The buffers bound what is read, and Digits then caps the build at 9 digits and the small fix
  // at 3.
  char build[16] = {}, smallfix[8] = {};
  if (KLIBCFileGetKeyValue(file.c_str(), "buildnumber", build, sizeof build, 0) <= 0 || !Digits(build, 9)) {
    *why = package + "/VERSION names no build";
    return "";
  }
  // A package without a small fix carries none.
  if (KLIBCFileGetKeyValue(file.c_str(), "smallfixnumber", smallfix, sizeof smallfix, 0) <= 0)
    smallfix[0] = '0';
  if (!Digits(smallfix, 3)) {
    *why = package + "/VERSION names no valid small fix";
    return "";
  }
  // With the tests' VERSION, build "7343" and small fix "1" give FlashVersionText("7343", "1").
  return version::FlashVersionText(build, smallfix);
}

CommandOutcome RunUpdate(const std::string& package, const UpdateDeps& deps) {
  if (package.empty() || package[0] != '/') return {false, "PACKAGE must be an absolute path"};
  // lexically_normal folds "." and ".." segments; a trailing slash leaves an empty filename, which
  // the next check refuses.
  const fs::path dir = fs::path(package).lexically_normal();
  // The parent directory is the staging volume: "/volume1/upd@te" gives "/volume1", while
  // "/upd@te" gives "/" and is refused.
  const std::string volume = dir.parent_path().string();
  if (!dir.has_filename() || volume.empty() || volume == "/" || volume.size() > kMaxVolume)
    return {false, "PACKAGE must be a directory on a volume of at most 31 characters"};
  // Checked before the package is read, so a node that is not active never opens the VERSION file.
  if (deps.local_role() != DYO_ROLE_ACTIVE)
    return {false, "this node is not the active one: the pair is updated from the active node"};
  std::string why;
  const std::string version = PackageFlashVersion(dir.string(), &why);
  if (version.empty()) return {false, why};
  // Only 0 lets the install go on; -2 gets its own reason, and every other code gets the generic
  // one.
  switch (deps.upgrade(version.c_str())) {
    case 0:
      break;
    case -2:
      return {false, "the partner is seen on the expander but not on the network: the manager refused"};
    default:
      return {false, "the manager refused to start the update"};
  }
  std::string output;
  // The updater gets the package's path through RootPath, which the tests show lands under their
  // temporary root; the volume stays a system path.
  const int code = deps.install(RootPath(dir.string()), volume, &output);
  if (code != 0) {
    std::string reason = "the updater failed (code " + std::to_string(code) + ")";
    if (const std::string words = LastWords(output); !words.empty()) reason += ": " + words;
    // upgrade_fail runs after every failed install; its own failure only lengthens the reason.
    if (deps.upgrade_fail() != 0) reason += "; the manager was not told (the update marks may stay)";
    return {false, reason};
  }
  // Reached only after a successful install, so a failed restart request still leaves the update
  // installed.
  if (deps.restart() != 0)
    return {false, "the update is installed but this node's restart could not be asked; restart it"};
  return {true, ""};
}

std::string FormatUpdate(const CommandOutcome& outcome, const std::string& package, bool json) {
  return FormatOutcome("update",
                       package + " (" + VersionOf(package) +
                           ") is installed; this node restarts into it and the partner follows",
                       outcome, json);
}

UpdateDeps NodeUpdateDeps() {
  UpdateDeps d;
  d.local_role = [] { return DYOGetLocalRoleIfRunning(); };
  d.upgrade = [](const char* version) { return KIVODYOUpgrade(version); };
  d.upgrade_fail = [] { return KIVODYOUpgradeFail(); };
  d.install = [](const std::string& real_dir, const std::string& volume, std::string* output) {
    // The installed program runs under the package's name: the updater
    // takes its update directory from the name it was started under.
    ExecOptions o;
    o.program = kInstalledUpdater;
    o.capture_output = true;
    // The tests show the installed program's path being found under their temporary root.
    o.resolve_in_root = true;
    ExecResult r;
    Exec({real_dir + "/updater", "-v", volume}, &r, o);
    *output = r.output;
    // Exit 0 counts as success only without a signal; a positive exit code is passed on, and a
    // signal or a program that never ran gives -1.
    return r.exit_code == 0 && r.term_signal == 0 ? 0 : (r.exit_code > 0 ? r.exit_code : -1);
  };
  // Any negative return of the power-off request becomes -1; every other value means the restart
  // was asked.
  d.restart = [] { return KIVOPowerOffSystemInit(kPowerOffRestart, 0) < 0 ? -1 : 0; };
  return d;
}

}  // namespace dyo::tools
