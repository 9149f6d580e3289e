/*
 * Decides whether an update may go on and records the verdict for the administration interface as
 * the quoted key/value pairs `reason` and `can_continue` in the reason file under the root.
 * RunPrecheck empties that file first and then runs its checks in a fixed order: installed build
 * too old, a low-space volume holding block-storage targets, the directory server on a
 * package-cluster member, and package rules. Each of the first three stops at its first hit with
 * can_continue "no". The package check can end with a reason shown and "yes". Reason texts come
 * from the patch's string table for the chosen language.
 */
#include "updater/precheck.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "core/kv_file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "updater/analysis.h"
#include "updater/codes.h"
#include "updater/file_ops.h"
#include "updater/kv.h"
#include "updater/model_info.h"
#include "updater/package_rules.h"
#include "updater/progress.h"
#include "updater/service_conf.h"
#include "updater/version_info.h"

namespace dyo::updater {
namespace {

// Builds below this number are blocked: 7320 is refused and 7321 passes this check.
constexpr long long kDirectUpdateFirstBuild = 7321;
constexpr long long kLunFreeLimitKiB = 104857600;
// Inclusive bound: the directory-server check applies up to and including this build, so 15017
// skips it.
constexpr long long kLdapCheckLastBuild = 15016;
constexpr char kLdapService[] = "ldap-server";

// A failed write is only logged and callers carry on, so the file may lack a key the caller meant
// to set.
void SetReason(const char* key, const std::string& value) {
  if (KLIBCFileSetKeyValue(RootPath(kReasonPath).c_str(), key, value.c_str(), kQuotedFormat) < 0)
    KLIB_LOG(LOG_ERR, "Failed to set %s [0x%04X %s:%d]", key, static_cast<unsigned>(KLIBCErrGet()),
             KLIBCErrorGetFile(), KLIBCErrorGetLine());
}

std::string Text(const std::string& table, const char* key) {
  // A missing key is logged and yields an empty text, so a reason may then consist only of the
  // parts appended to it.
  const auto v = ReadKey(table, key, 1024);
  if (!v)
    KLIB_LOG(LOG_ERR, "Failed to find key [0x%04X %s:%d]", static_cast<unsigned>(KLIBCErrGet()),
             KLIBCErrorGetFile(), KLIBCErrorGetLine());
  return v.value_or("");
}

bool HasLunSection(const std::string& path) {
  // A file that cannot be opened reads as having no lines, so a volume without a target
  // configuration never counts; any line starting with '[' counts as a section.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '[') return true;
  return false;
}

// A volume with little room left that holds block-storage targets.
bool LunVolumeTooFull() {
  for (const std::string& mp : MountedVolumes()) {
    const std::string root = RootPath(mp);
    struct statvfs st {};
    if (statvfs(root.c_str(), &st) != 0) continue;
    // Space available to unprivileged users is block size times available blocks, in KiB; volumes
    // whose statvfs fails are skipped.
    const long long free_kib =
        static_cast<long long>(st.f_bsize) * static_cast<long long>(st.f_bavail) / 1024;
    if (free_kib > kLunFreeLimitKiB) continue;
    // Either of the two configuration locations on the volume is enough to count.
    if (HasLunSection(root + "/@iSCSITrg/iscsi_lun.conf") ||
        HasLunSection(root + "/@iSCSI/LUN/iscsi_lun.conf")) {
      KLIB_LOG(LOG_ERR, "Out of free space for iSCSI LUN updater. root path: %s", mp.c_str());
      return true;
    }
  }
  return false;
}

// Has the same effect as the inline blocking branches of RunPrecheck: the reason is set first,
// then can_continue "no".
int Block(const std::string& reason) {
  SetReason("reason", reason);
  SetReason("can_continue", "no");
  return kPrecheckBlocked;
}

}  // namespace

bool InPackageCluster() { return false; }

int RunPrecheck(const std::string& update_dir, const Options& opt, const PrecheckEnv& env) {
  // `opt.lang` was checked to be a plain word before it goes into this path.
  const std::string table = update_dir + "/texts/" + opt.lang + "/strings";
  // Emptying the file first means keys from an earlier run never leak into this verdict, because
  // the package path sets `reason` only when there is something to show.
  WriteFreshFile(RootPath(kReasonPath), "");
  SystemDescription installed;
  ReadSystemDescription("/", &installed);
  // Example: for 6.0-7320 the not_enough_version text is followed by IntermediateVersion's output,
  // and the test expects "Please update to 6.0-7321".
  if (installed.build_number < kDirectUpdateFirstBuild) {
    SetReason("reason", Text(table, "not_enough_version") +
                            IntermediateVersion(installed.version, installed.build_number));
    SetReason("can_continue", "no");
    return kPrecheckBlocked;
  }
  if (LunVolumeTooFull()) {
    SetReason("reason", Text(table, "full_volume_desc"));
    SetReason("can_continue", "no");
    KLIB_LOG(LOG_ERR, "Failed to pass free volume space hard check for iSCSI LUN updater.");
    return kPrecheckBlocked;
  }
  // The directory server of a package-cluster member does not survive an
  // update from these builds.
  if (installed.build_number <= kLdapCheckLastBuild && env.in_package_cluster() &&
      ServiceEnabled(kLdapService)) {
    // All three conditions must hold: the build is at most kLdapCheckLastBuild, env reports
    // membership, and the service is enabled. Tests stub env to try each one.
    KLIB_LOG(LOG_ERR, "Failed to check ldap server enable state.");
    return Block(Text(table, kLdapTextKey));
  }
  // Packages the new version drops block the update; packages it runs only in
  // a newer version are shown, and the administrator may go on.
  const PackageVerdict packages = CheckPackageRules(update_dir);
  // Each non-empty list adds its text, an HTML list of names and a trailing <br>, with the
  // incompatible list first.
  std::string reason;
  if (!packages.incompatible.empty())
    reason += Text(table, "incompatible_desc") + PackageList(packages.incompatible) + "<br>";
  if (!packages.never_support.empty())
    reason += Text(table, "never_support_desc") + PackageList(packages.never_support) + "<br>";
  // Only dropped packages block, and the blocking reason still includes the incompatible list
  // built above.
  if (!packages.never_support.empty()) return Block(reason);
  if (!reason.empty()) SetReason("reason", reason);
  SetReason("can_continue", "yes");
  return 0;
}

}  // namespace dyo::updater
