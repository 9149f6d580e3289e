// One host route, set, deleted or looked up with "/sbin/ip". Only a single
// link-local IPv4 host address and a plain interface name ever reach the
// tool, each as its own argument, so nothing read from the partner can turn
// into an option or another route ("default", a network, "-x").
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "node/routing.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/net_sdk.h"

namespace {

constexpr char kIpTool[] = "/sbin/ip";
// Longest destination text read from a caller and longest prefix accepted in a lookup. A dotted
// quad has at most 15 characters, so longer text is cut here and then fails the address check.
constexpr size_t kDestMax = 19;

// One dotted-quad IPv4 address inside 169.254.0.0/16.
bool LinkLocalHost(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;
}

bool CheckArgs(const std::string& src, const std::string& dest, const std::string& dev) {
  // An empty source is accepted because a delete names none. Every other caller passes a source
  // that must also be link-local.
  if ((!src.empty() && !LinkLocalHost(src)) || !LinkLocalHost(dest) || !dyo::net::ValidInterfaceName(dev)) {
    DYO_ERR("Refused route arguments, dest = %s, dev = %s, src = %s", dest.c_str(), dev.c_str(), src.c_str());
    return false;
  }
  return true;
}

int RunIp(const std::vector<std::string>& argv) {
  dyo::ExecResult result;
  dyo::Exec(argv, &result);
  // The tool's exit code is the result, and 0 means the route command succeeded.
  return result.exit_code;
}

}  // namespace

extern "C" int HasRoutingRule(const char* dest, const char* dev) {
  if (dest == nullptr || dev == nullptr) {
    DYO_ERR("Bad Parameter");
    return -1;
  }
  dyo::ExecResult result;
  dyo::ExecOptions options;
  options.capture_output = true;
  if (dyo::Exec({kIpTool, "route"}, &result, options) != 0) {
    DYO_ERR("Failed to read popen 'ip route'");
    return -1;
  }
  std::istringstream lines(result.output);
  std::string line;
  // The first three words of each line are read as the destination, one skipped word and the
  // device. Any line with fewer words fails the whole lookup with -1 instead of being skipped.
  while (std::getline(lines, line)) {
    if (line.size() > 1023) line.resize(1023);
    std::istringstream words(line);
    std::string route, skip, device;
    if (!(words >> route >> skip >> device)) {
      DYO_ERR("Failed to sscanf from %s", line.c_str());
      return -1;
    }
    const size_t slash = route.find('/');
    if (slash != std::string::npos) {
      if (route.substr(slash + 1) != "32") continue;
      route.resize(slash);
      // Once "/32" is stripped, a destination longer than 19 characters cannot be an address, and
      // the lookup fails rather than reporting a miss.
      if (route.size() > kDestMax) {
        DYO_ERR("Error: invalid snprintf size: %d", static_cast<int>(route.size()));
        return -1;
      }
    }
    if (route == dest && device == dev) return 0;
  }
  return 1;
}

extern "C" int SetRoutingRule(const char* action, const char* src, const char* dest, const char* dev) {
  if (action == nullptr || src == nullptr || dest == nullptr || dev == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  // strnlen reads at most 19 characters of dest, so an over-long value is cut before it is checked
  // and never reaches the tool whole.
  const std::string to(dest, strnlen(dest, kDestMax));
  const std::string action_text(action);
  std::vector<std::string> argv;
  if (action_text == "replace") {
    if (!CheckArgs(src, to, dev)) return -1;
    argv = {kIpTool, "route", "replace", to, "dev", dev, "src", src};
  } else if (action_text == "del") {
    if (!CheckArgs("", to, dev)) return -1;
    // The table is read first, so deleting a route that is absent returns 0 without running a
    // delete. A failed read fails the call.
    const int has = HasRoutingRule(to.c_str(), dev);
    if (has < 0) {
      DYO_ERR("Failed to check route rule, dest = %s, mask = %d, dev = %s", to.c_str(), 32, dev);
      return -1;
    }
    if (has == 1) return 0;
    argv = {kIpTool, "route", "del", to, "dev", dev};
  } else {
    // Any action other than "replace" or "del" runs nothing and still reports success.
    return 0;
  }
  const int rc = RunIp(argv);
  if (rc != 0) {
    DYO_NOTICE("Failed to %s route, dest = %s, dev = %s, src = %s, ret = %d", action, to.c_str(), dev, src,
               rc);
    return -1;
  }
  return 0;
}

extern "C" int ReplaceRoutingRule(const char* src, const char* dest, const char* dev) {
  if (src == nullptr || dest == nullptr || dev == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const std::string to(dest, strnlen(dest, kDestMax));
  if (!CheckArgs(src, to, dev)) return -1;
  const int rc = RunIp({kIpTool, "route", "replace", to, "dev", dev, "src", src});
  if (rc != 0) {
    DYO_ERR("Failed to replace route, dest = %s, dev = %s, src = %s, ret = %d", to.c_str(), dev, src, rc);
    return -1;
  }
  return 0;
}
