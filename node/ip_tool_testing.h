// Test stand-in for "/sbin/ip" inside a TempRoot: it records each call's
// arguments (one line per call in "/ip.calls"), keeps the host routes it was
// given in "/ip.routes" and prints them for "ip route", and refuses what the
// real tool refuses: an unknown device, a malformed route command, deleting
// a route that is not there. "/ip.exit" (if present) forces an exit code.
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace dyo::testing {

inline void InstallIpStandIn(const TempRoot& root,
                             const std::string& devices = "mon.hb0 eth0 eth1 eth2 bond0") {
  const std::string r = root.dir();
  root.WriteFile("/ip.devs", devices + "\n");
  root.WriteFile("/ip.routes", "");
  root.WriteFile(
      "/sbin/ip",
      "#!/bin/sh\n"
      "R='" +
          r +
          "'\n"
          "echo \"$*\" >> \"$R/ip.calls\"\n"
          "if [ -f \"$R/ip.exit\" ]; then exit $(cat \"$R/ip.exit\"); fi\n"
          "[ \"$1\" = route ] || { echo 'Object unknown' >&2; exit 255; }\n"
          "if [ $# -eq 1 ]; then cat \"$R/ip.routes\"; exit 0; fi\n"
          "known() { for d in $(cat \"$R/ip.devs\"); do [ \"$d\" = \"$1\" ] && return 0; done;"
          " echo \"Cannot find device \\\"$1\\\"\" >&2; return 1; }\n"
          "case \"$2\" in\n"
          "replace) [ $# -eq 7 ] && [ \"$4\" = dev ] && [ \"$6\" = src ] || exit 255\n"
          "  known \"$5\" || exit 1\n"
          "  grep -v \"^$3 dev $5 \" \"$R/ip.routes\" > \"$R/ip.tmp\"\n"
          "  echo \"$3 dev $5 scope link src $7\" >> \"$R/ip.tmp\"; mv \"$R/ip.tmp\" \"$R/ip.routes\";;\n"
          "del) [ $# -eq 5 ] && [ \"$4\" = dev ] || exit 255\n"
          "  grep -q \"^$3 dev $5 \" \"$R/ip.routes\" || { echo 'RTNETLINK answers: No such process' >&2;"
          " exit 2; }\n"
          "  grep -v \"^$3 dev $5 \" \"$R/ip.routes\" > \"$R/ip.tmp\"; mv \"$R/ip.tmp\" \"$R/ip.routes\";;\n"
          "*) exit 255;;\n"
          "esac\n");
  chmod(root.Path("/sbin/ip").c_str(), 0755);
}

// The recorded calls, one entry per call.
inline std::vector<std::string> IpCalls(const TempRoot& root) {
  std::vector<std::string> out;
  std::istringstream in(root.ReadFile("/ip.calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace dyo::testing
