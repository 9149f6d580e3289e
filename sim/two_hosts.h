// Two simulated hosts, A and B, joined by the cluster link "mon.hb0"
// (169.254.1.1/16 on A, 169.254.1.2/16 on B), in a fresh run directory
// that holds their roots. Destroying it ends every process of both hosts,
// removes the link and the directory. The chassis builds on this.
#pragma once

#include <memory>
#include <string>

#include "sim/host.h"
#include "sim/link.h"

namespace dyo::sim {

inline constexpr char kClusterLinkName[] = "mon.hb0";
inline constexpr char kAddressA[] = "169.254.1.1";
inline constexpr char kAddressB[] = "169.254.1.2";
inline constexpr char kClusterLinkPrefix[] = "/16";

class TwoHosts {
 public:
  // nullptr with `*error` set when the hosts cannot be made.
  static std::unique_ptr<TwoHosts> Create(std::string* error);
  ~TwoHosts();
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  Host& a() { return *a_; }
  Host& b() { return *b_; }
  Link& link() { return *link_; }
  const std::string& dir() const { return dir_; }

 private:
  TwoHosts() = default;
  std::string dir_;
  std::unique_ptr<Host> a_, b_;
  std::unique_ptr<Link> link_;
};

}  // namespace dyo::sim
