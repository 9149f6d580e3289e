/*
 * Builds a fresh run directory under TMPDIR, or /tmp when TMPDIR is unset or empty, creates hosts
 * A and B with their roots inside it, and joins them with the cluster link. Any failure returns
 * nullptr with `*error` set. The half-built object is then destroyed, which also removes the
 * directory.
 */
#include "sim/two_hosts.h"

#include <cstdlib>
#include <filesystem>

namespace dyo::sim {

std::unique_ptr<TwoHosts> TwoHosts::Create(std::string* error) {
  if (!HostsSupported(error)) return nullptr;
  const char* tmp = getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so after the call `pattern` holds the new
  // directory's path.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dyo-sim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make the run directory";
    return nullptr;
  }
  std::unique_ptr<TwoHosts> hosts(new TwoHosts);
  // `dir_` is set before either host exists, so an early return below still has the destructor
  // remove the directory.
  hosts->dir_ = pattern;
  hosts->a_ = Host::Create("A", hosts->dir_ + "/A", error);
  if (!hosts->a_) return nullptr;
  hosts->b_ = Host::Create("B", hosts->dir_ + "/B", error);
  if (!hosts->b_) return nullptr;
  hosts->link_ =
      Link::Create(*hosts->a_, *hosts->b_, kClusterLinkName, std::string(kAddressA) + kClusterLinkPrefix,
                   std::string(kAddressB) + kClusterLinkPrefix, error);
  if (!hosts->link_) return nullptr;
  return hosts;
}

TwoHosts::~TwoHosts() {
  // The link goes first because it joins both hosts, then the hosts, and only then the directory
  // that holds their roots.
  link_.reset();
  a_.reset();
  b_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace dyo::sim
