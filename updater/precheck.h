// The compatibility pre-check ("-p"): tells the administration interface,
// in the administrator's language, whether the update may go on.
#pragma once

#include <functional>
#include <string>

#include "updater/options.h"

namespace dyo::updater {

inline constexpr char kReasonPath[] = "/tmp/customized_reason";
// The string-table text shown when the directory server blocks the update.
inline constexpr char kLdapTextKey[] = "ldap_server_in_cluster_desc";

// Whether this node is a member of the maker's package-based cluster. That
// product lies outside this system and this build has no query for it, so a
// node never counts as a member and the directory-server check never blocks.
bool InPackageCluster();

struct PrecheckEnv {
  std::function<bool()> in_package_cluster = InPackageCluster;
};

// 0 when the update may go on; 62 when it is blocked. The verdict is left in
// "/tmp/customized_reason" (`reason`, `can_continue`).
int RunPrecheck(const std::string& update_dir, const Options& opt, const PrecheckEnv& env = {});

}  // namespace dyo::updater
