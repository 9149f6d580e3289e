/*
 * Lists enabled packages by scanning the packages directory for valid names with an enabled file,
 * then looks each up as a key in the update's rule file to sort it into incompatible or
 * never_support; PackageList renders names as HTML list items.
 */
#include "updater/package_rules.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "platform/log.h"
#include "platform/paths.h"
#include "updater/file_ops.h"
#include "updater/kv.h"
#include "updater/service_conf.h"

namespace dyo::updater {
namespace {

struct DirCloser {
  // Lets unique_ptr close the directory on every return path.
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::vector<std::string> EnabledPackages() {
  std::vector<std::string> out;
  const std::string dir = RootPath(kPackagesDir);
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return out;
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (!ValidServiceName(name) || !IsFile(dir + "/" + name + "/enabled")) continue;
    // Checked before the push, so kMaxPackages names are kept and a further enabled package stops
    // the scan; which names remain depends on readdir order, as sorting comes afterward.
    if (out.size() == kMaxPackages) {
      KLIB_LOG(LOG_WARNING, "more than %zu packages enabled, the rest is not checked", kMaxPackages);
      break;
    }
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

PackageVerdict CheckPackageRules(const std::string& update_dir) {
  PackageVerdict v;
  const std::string rules = update_dir + "/" + kPackageRulesFile;
  if (!IsFile(rules)) return v;
  for (const std::string& name : EnabledPackages()) {
    const auto rule = ReadKey(rules, name.c_str(), 32);
    // A package with no line in the rules file counts as compatible; unknown values are only
    // logged.
    if (!rule) continue;
    if (*rule == "incompatible") {
      v.incompatible.push_back(name);
    } else if (*rule == "never_support") {
      v.never_support.push_back(name);
    } else {
      KLIB_LOG(LOG_WARNING, "unknown package rule [%s] for %s", rule->c_str(), name.c_str());
    }
  }
  return v;
}

std::string PackageList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "<li style=\"list-style-position: inside;\">" + n + "</li>";
  return out;
}

}  // namespace dyo::updater
