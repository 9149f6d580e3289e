/*
 * Runs fixed hook tables around an update. Each table holds one hard row that calls the
 * virtualization package's upgrade_check tool: analyze before the update and rollback after it.
 * The tool runs only when the package's enabled file exists. RunHooks filters rows by the
 * installed build number.
 */
#include "updater/hooks.h"

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "updater/codes.h"
#include "updater/file_ops.h"
#include "updater/kv.h"
#include "updater/model_info.h"

namespace dyo::updater {
namespace {

constexpr char kVmClusterEnabled[] = "/var/packages/Virtualization/enabled";
constexpr char kVmClusterTool[] = "/var/packages/Virtualization/target/bin/upgrade_check";

long long InstalledBuild() {
  const std::string path = RootPath(kSystemVersionPath);
  const auto build = ReadNumber(path, "buildnumber");
  if (!build) KLIB_LOG(LOG_ERR, "Failed to get buildnum from %s", path.c_str());
  // An unreadable build counts as 0, so every row with a non-negative build runs.
  return build.value_or(0);
}

}  // namespace

bool InVmCluster() { return IsFile(RootPath(kVmClusterEnabled)); }

int VmClusterAnalysis() {
  if (!InVmCluster()) return 0;
  ExecResult r;
  Exec({kVmClusterTool, "analyze"}, &r);
  switch (r.exit_code) {
    case 0:
    // Exit codes 0 and 1 both let the update continue. Codes 2 and 3 map to two distinct refusals,
    // and any other code maps to an analysis error.
    case 1:
      return 0;
    case 2:
      return kCccRefused;
    case 3:
      return kCccRefused2;
    default:
      return kCccError;
  }
}

int VmClusterRollback() {
  if (!InVmCluster()) return 0;
  ExecResult r;
  if (Exec({kVmClusterTool, "rollback"}, &r) == 0) return 0;
  KLIB_LOG(LOG_ERR, "Failed to rollback upgrade prepare, ret: %d", r.exit_code);
  return -1;
}

std::vector<HookRow> PreHooks() { return {{0, VmClusterAnalysis, HookType::kHard}}; }

std::vector<HookRow> PostHooks() { return {{0, VmClusterRollback, HookType::kHard}}; }

int RunHooks(const std::vector<HookRow>& table, bool pre) {
  const long long installed = InstalledBuild();
  for (const HookRow& row : table) {
    // A row without an action ends the walk.
    if (!row.action) break;
    // Example: a row with build 42000 is skipped when the installed build is 42218 and runs when
    // it is 41000.
    if (row.build != 0 && row.build < installed) continue;
    if (row.build != 0) KLIB_LOG(LOG_INFO, "execute hook action for version: %lld", row.build);
    const int rc = row.action();
    if (rc == 0) continue;
    KLIB_LOG(LOG_ERR, "failed to execute action: %d", rc);
    // Post-hook failures and soft pre-hook failures are only logged, and the walk continues.
    if (!pre) {
      KLIB_LOG(LOG_ERR, "post-hook of version %lld failed, err=%d", row.build, rc);
    } else if (row.type == HookType::kHard) {
      KLIB_LOG(LOG_ERR, "upgrade flow is interruptted by hard type pre-hook, err=%d", rc);
      return rc;
    }
  }
  return 0;
}

int RunHookTable(bool pre) { return RunHooks(pre ? PreHooks() : PostHooks(), pre); }

}  // namespace dyo::updater
