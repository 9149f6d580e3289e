// A network link between two simulated hosts: a veth pair whose two ends
// carry the same interface name inside their hosts, with addresses on each
// side, that can be cut and healed.
#pragma once

#include <memory>
#include <string>

#include "sim/host.h"

namespace dyo::sim {

class Link {
 public:
  // Joins `a` and `b` with a veth pair named `ifname` on both sides, with
  // `addr_a` / `addr_b` ("169.254.1.1/16") on the two ends, and brings it up.
  // nullptr with `*error` set on failure.
  static std::unique_ptr<Link> Create(Host& a, Host& b, const std::string& ifname, const std::string& addr_a,
                                      const std::string& addr_b, std::string* error);
  // A veth pair named `name_a` inside `a` and `name_b` inside `b`, both up;
  // an empty address leaves that end without one. False with `*error` set
  // on failure.
  static bool MakePair(Host& a, const std::string& name_a, const std::string& addr_a, Host& b,
                       const std::string& name_b, const std::string& addr_b, std::string* error);

  const std::string& ifname() const { return ifname_; }
  // Adds one more address ("169.254.5.2/16") to `host`'s end.
  bool AddAddress(Host& host, const std::string& cidr);
  // Takes the link down (no carrier on either side) and brings it back.
  bool Cut();
  bool Heal();

 private:
  Link(Host& a, Host& b, std::string ifname) : a_(a), b_(b), ifname_(std::move(ifname)) {}
  Host& a_;
  Host& b_;
  std::string ifname_;
};

}  // namespace dyo::sim
