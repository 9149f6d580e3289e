// The update hooks ("-k pre", "-k post"): fixed tables of actions that let
// other components prepare for an update and clean up after it.
#pragma once

#include <functional>
#include <vector>

namespace dyo::updater {

enum class HookType { kSoft = 1, kHard = 2 };

struct HookRow {
  long long build;  // 0: always; else runs on installed builds up to this one
  std::function<int()> action;
  HookType type;
};

// The virtual-machine cluster component, reached through its own tool.
bool InVmCluster();
// Its upgrade analysis mapped to the updater's codes: 0, 56, 57 or 58.
int VmClusterAnalysis();
// Rolls back its upgrade preparation: 0 or -1.
int VmClusterRollback();

std::vector<HookRow> PreHooks();
std::vector<HookRow> PostHooks();

// Walks `table`: pre-hooks stop at the first failing hard row and return its
// result; post-hooks run every row and return 0.
int RunHooks(const std::vector<HookRow>& table, bool pre);

// Reads the installed build and runs the table; the exit code of "-k".
int RunHookTable(bool pre);

}  // namespace dyo::updater
