// `kivodyo update PACKAGE`: on the active node, an update of the pair
// through the manager. The manager is told the update starts (both nodes
// are marked), the installed updater installs PACKAGE on this node, and the
// node restarts into it; its start then has the partner's boot device
// brought to the same system. A failed install is reported to the manager,
// which ends the update on both nodes.
#pragma once

#include <functional>
#include <string>

#include "tools/outcome.h"

namespace dyo::tools {

// Where the installed updater lives on a node.
inline constexpr char kInstalledUpdater[] = "/usr/kivo/bin/updater";

// What the verb reaches beyond the tool.
struct UpdateDeps {
  std::function<int()> local_role;                  // DYOGetLocalRoleIfRunning
  std::function<int(const char* version)> upgrade;  // KIVODYOUpgrade
  std::function<int()> upgrade_fail;                // KIVODYOUpgradeFail
  // Runs the installed updater on the package at `real_dir` with staging
  // volume `volume`; its exit code (-1 when it did not run), with what it
  // said in `*output`.
  std::function<int(const std::string& real_dir, const std::string& volume, std::string* output)> install;
  std::function<int()> restart;  // asks for this node's restart; 0 when asked
};

// The node's: the status store, the core's update requests, the installed
// updater (fork and exec, no shell) and the platform's restart request.
UpdateDeps NodeUpdateDeps();

// The version the boot devices carry once PACKAGE (a machine path) is
// installed, read from its VERSION; empty with `*why` set when PACKAGE is
// no update package.
std::string PackageFlashVersion(const std::string& package, std::string* why);

// Runs the verb. Refused before the manager is asked when this node is not
// the active one or PACKAGE is no update package; refused when the manager
// refuses the start, or when the updater fails (the manager is then told the
// update failed, and the reason names the updater's code and last words).
CommandOutcome RunUpdate(const std::string& package, const UpdateDeps& deps);

// "update accepted: PACKAGE (VERSION) is installed; this node restarts into
// it and the partner follows", the refusal, or the JSON object.
std::string FormatUpdate(const CommandOutcome& outcome, const std::string& package, bool json);

}  // namespace dyo::tools
