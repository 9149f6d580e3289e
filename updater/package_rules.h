// The package rules of the compatibility pre-check: which of the installed and
// enabled packages ("/var/packages/<name>/enabled") the new version does not
// support. The rules ship with the update, in "package_rules.conf" of the
// update directory: one key/value line per package, the value
// "incompatible" (the package must be updated or stays stopped after the
// update) or "never_support" (the new version drops the package). An update
// without the file has no package rules.
#pragma once

#include <string>
#include <vector>

namespace dyo::updater {

inline constexpr char kPackageRulesFile[] = "package_rules.conf";
inline constexpr size_t kMaxPackages = 1024;

struct PackageVerdict {
  std::vector<std::string> incompatible, never_support;
};

// The installed and enabled packages, sorted (at most kMaxPackages).
std::vector<std::string> EnabledPackages();

// Applies the rules of the update in `update_dir` to the enabled packages.
PackageVerdict CheckPackageRules(const std::string& update_dir);

// The HTML list of `names`: one `<li style="list-style-position: inside;">`
// item each.
std::string PackageList(const std::vector<std::string>& names);

}  // namespace dyo::updater
