/*
 * Reads and updates per-service key/value configuration files and tests package folders, all under
 * the root. Names pass ValidServiceName before any path is built from them, whether they come from
 * callers or from EnumServices. ResetServiceReason ties the parts together. It enumerates services
 * and keeps those with a package folder. For each, it reads the reasons, drops every entry equal
 * to the given reason and writes the list back through SetServiceReasons. Failures set the
 * library's last-error record, which callers log.
 */
#include "updater/service_conf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "core/sz_list_ptr.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "updater/progress.h"

namespace dyo::updater {
namespace {

constexpr size_t kMaxNameLen = 64;
constexpr int kMaxReasonsLen = 1024;
constexpr char kConfSuffix[] = ".conf";

std::string ConfPath(const std::string& name) {
  return RootPath(std::string(kServiceConfDir) + "/" + name + kConfSuffix);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool ValidServiceName(const std::string& name) {
  // Rejecting a leading '.' rules out ".", ".." and hidden names. '/' and spaces are not in the
  // allowed set, so a valid name is always a single path component.
  if (name.empty() || name.size() > kMaxNameLen || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+';
  });
}

bool EnumServices(std::vector<std::string>* names) {
  // Cleared first, so a failed read leaves no entries.
  names->clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(RootPath(kServiceConfDir).c_str()));
  if (!dir) {
    KLIBC_SET_ERR(KLIBC_ERR_OPEN);
    return false;
  }
  const size_t suffix = sizeof kConfSuffix - 1;
  while (const dirent* e = readdir(dir.get())) {
    std::string n = e->d_name;
    // Something must come before ".conf": ".conf" alone is skipped, and "..conf" becomes ".",
    // which the name check then rejects.
    if (n.size() <= suffix || n.compare(n.size() - suffix, suffix, kConfSuffix) != 0) continue;
    n.resize(n.size() - suffix);
    if (!ValidServiceName(n)) continue;
    // The cap is applied in readdir order, which is unspecified, so beyond kMaxServices the set of
    // names kept is not determined. Sorting happens only afterwards.
    if (names->size() == kMaxServices) {
      KLIB_LOG(LOG_WARNING, "more than %zu services configured, the rest is ignored", kMaxServices);
      break;
    }
    names->push_back(std::move(n));
  }
  std::sort(names->begin(), names->end());
  return true;
}

bool IsInstalledPackage(const std::string& name) {
  if (!ValidServiceName(name)) return false;
  struct stat st {};
  // stat follows symlinks, so a link to a folder counts as an installed package.
  return stat(RootPath(std::string(kPackagesDir) + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetServiceInfo(const std::string& name, ServiceInfo* out) {
  *out = ServiceInfo{};
  // out was reset above, so a failed call leaves the defaults: disabled, with no reasons.
  if (!ValidServiceName(name)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return false;
  }
  const std::string path = ConfPath(name);
  char buf[kMaxReasonsLen + 1] = {};
  // A negative return is failure, while 0 is taken as no value and gives empty reasons.
  int rc = KLIBCFileGetKeyValue(path.c_str(), "reasons", buf, sizeof buf, 0);
  if (rc < 0) return false;
  // Terminated explicitly so the buffer ends in a null even when the library fills it; reasons
  // longer than kMaxReasonsLen are cut there.
  buf[kMaxReasonsLen] = '\0';
  out->reasons = rc > 0 ? buf : "";
  char enabled[8] = {};
  rc = KLIBCFileGetKeyValue(path.c_str(), "enabled", enabled, sizeof enabled, 0);
  if (rc < 0) return false;
  enabled[sizeof enabled - 1] = '\0';
  // Only exactly "yes" enables; a missing key or any other value reads as disabled.
  out->enabled = rc > 0 && std::string(enabled) == "yes";
  return true;
}

bool SetServiceReasons(const std::string& name, const std::string& reasons) {
  if (!ValidServiceName(name)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return false;
  }
  return KLIBCFileSetKeyValue(ConfPath(name).c_str(), "reasons", reasons.c_str(), kQuotedFormat) >= 0;
}

bool ServiceEnabled(const std::string& name) {
  ServiceInfo info;
  // A missing or unreadable configuration reads as not enabled.
  return GetServiceInfo(name, &info) && info.enabled;
}

void ResetServiceReason(const char* reason) {
  // One list is reused for every service and emptied at the start of each pass.
  SzListPtr list = NewSzList();
  if (!list) {
    KLIB_LOG(LOG_ERR, "Failed to alloc list [0x%04X %s:%d]", static_cast<unsigned>(KLIBCErrGet()),
             KLIBCErrorGetFile(), KLIBCErrorGetLine());
    return;
  }
  std::vector<std::string> services;
  if (!EnumServices(&services)) {
    KLIB_LOG(LOG_ERR, "Failed to enum service [0x%04X %s:%d]", static_cast<unsigned>(KLIBCErrGet()),
             KLIBCErrorGetFile(), KLIBCErrorGetLine());
    return;
  }
  for (const std::string& name : services) {
    if (!IsInstalledPackage(name)) continue;
    ServiceInfo info;
    if (!GetServiceInfo(name, &info)) {
      KLIB_LOG(LOG_ERR, "Failed to get info of %s [0x%04X %s:%d]", name.c_str(),
               static_cast<unsigned>(KLIBCErrGet()), KLIBCErrorGetFile(), KLIBCErrorGetLine());
      continue;
    }
    KLIBCSzListRemoveAll(list.get());
    // Splitting on commas yields whole entries, so "kor-upgrade-later" does not match
    // "kor-upgrade".
    if (!info.reasons.empty()) KLIBCStrSep(info.reasons.c_str(), ",", list.get());
    // Services whose list lacks the entry are not rewritten at all.
    int at = KLIBCSzListFind(list.get(), reason);
    if (at < 0) continue;  // nothing to take back
    // The repeated search removes every occurrence, so "user,kor-upgrade,kor-upgrade" becomes
    // "user".
    for (; at >= 0; at = KLIBCSzListFind(list.get(), reason)) KLIBCSzListRemove(list.get(), at);
    char joined[kMaxReasonsLen + 1] = {};
    // An empty list joins to an empty string and is stored as an empty reasons value. Either
    // failure is logged, and the loop moves on to the next service.
    if (KLIBCSzListDump2Str(list.get(), ",", joined, sizeof joined) < 0 || !SetServiceReasons(name, joined))
      KLIB_LOG(LOG_ERR, "Failed to reset %s [0x%04X %s:%d]", name.c_str(),
               static_cast<unsigned>(KLIBCErrGet()), KLIBCErrorGetFile(), KLIBCErrorGetLine());
  }
}

}  // namespace dyo::updater
