/*
 * Joins two simulated hosts with a veth pair by running the network tool that IpTool() names. The
 * pair is made under temporary names outside the hosts. Each end is then moved into its host's
 * network namespace by that host's init pid, and inside the host it is renamed, given its address
 * and brought up. Create calls MakePair with the same name on both sides and keeps both hosts and
 * that name. AddAddress, Cut and Heal later run the tool inside a host against that name.
 */
#include "sim/link.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <tuple>

#include "platform/exec.h"

namespace dyo::sim {
namespace {

// Runs the network tool outside any host.
bool IpOutside(const std::vector<std::string>& args) {
  std::vector<std::string> argv{IpTool()};
  argv.insert(argv.end(), args.begin(), args.end());
  ExecOptions opts;
  opts.resolve_in_root = false;
  opts.capture_output = true;
  return Exec(argv, nullptr, opts) == 0;
}

bool IpIn(Host& host, const std::vector<std::string>& args) {
  std::vector<std::string> argv{IpTool()};
  argv.insert(argv.end(), args.begin(), args.end());
  return host.Run(argv) == 0;
}

// Interface names for the moment both ends still live outside the hosts:
// unique per process and link, at most 15 characters.
std::string TempName(unsigned serial, char side) {
  // Twelve characters and the terminator fit in 16: the masks keep the pid to 7 hex digits and the
  // serial to 3, so pid 0x1234, serial 5, side 'a' gives "v0001234005a".
  char buf[16];
  std::snprintf(buf, sizeof buf, "v%07x%03x%c", static_cast<unsigned>(getpid()) & 0xFFFFFFFu, serial & 0xFFFu,
                side);
  return buf;
}

}  // namespace

bool Link::MakePair(Host& a, const std::string& name_a, const std::string& addr_a, Host& b,
                    const std::string& name_b, const std::string& addr_b, std::string* error) {
  // Static and atomic, so every call in this process draws its own serial even from several
  // threads.
  static std::atomic<unsigned> serial{0};
  const unsigned n = serial++;
  const std::string ta = TempName(n, 'a'), tb = TempName(n, 'b');
  if (!IpOutside({"link", "add", ta, "type", "veth", "peer", "name", tb})) {
    *error = "cannot make the veth pair " + ta + "/" + tb;
    return false;
  }
  if (!IpOutside({"link", "set", ta, "netns", std::to_string(a.init_pid())}) ||
      !IpOutside({"link", "set", tb, "netns", std::to_string(b.init_pid())})) {
    // Deleting one end of a veth pair removes its peer too.
    IpOutside({"link", "del", ta});
    *error = "cannot move the veth ends into the hosts";
    return false;
  }
  for (auto [host, temp, name, addr] :
       {std::tuple{&a, ta, name_a, addr_a}, std::tuple{&b, tb, name_b, addr_b}}) {
    // The rename happens only inside each host, so two ends with the same name never meet in one
    // namespace; the address step is skipped for an empty address.
    if (!IpIn(*host, {"link", "set", temp, "name", name}) ||
        (!addr.empty() && !IpIn(*host, {"addr", "add", addr, "dev", name})) ||
        !IpIn(*host, {"link", "set", name, "up"})) {
      *error = "cannot set up " + name + " in host " + host->name();
      return false;
    }
  }
  return true;
}

std::unique_ptr<Link> Link::Create(Host& a, Host& b, const std::string& ifname, const std::string& addr_a,
                                   const std::string& addr_b, std::string* error) {
  if (!MakePair(a, ifname, addr_a, b, ifname, addr_b, error)) return nullptr;
  return std::unique_ptr<Link>(new Link(a, b, ifname));
}

bool Link::AddAddress(Host& host, const std::string& cidr) {
  return IpIn(host, {"addr", "add", cidr, "dev", ifname_});
}

// Cut and Heal act only on a's end; a veth end that is down takes the carrier from its peer as
// well.
bool Link::Cut() { return IpIn(a_, {"link", "set", ifname_, "down"}); }

bool Link::Heal() { return IpIn(a_, {"link", "set", ifname_, "up"}); }

}  // namespace dyo::sim
