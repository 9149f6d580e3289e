// The node agent's data arrays: the array tool assembles them with the
// members this board has, after md0, and stops them when the node leaves
// the active role.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "sim/node_agent.h"

namespace dyo::sim::agent {
namespace {

constexpr char kMdadm[] = "/sbin/mdadm";
constexpr int kFirstDataArray = 2;

// Runs the array tool; its complaint, "" when it succeeded.
std::string RunArrayTool(const std::vector<std::string>& argv) {
  ExecOptions opts;
  opts.capture_output = true;
  ExecResult r;
  return Exec(argv, &r, opts) == 0 ? "" : (r.output.empty() ? "failed" : r.output);
}

}  // namespace

void NodeAgent::AssembleDataArrays() {
  const auto shared = dyo::chassis::Chassis::FromEnv();
  const auto state = shared ? shared->Read() : std::nullopt;
  if (!state) return;
  for (const dyo::chassis::Array& a : state->arrays) {
    if (dyo::chassis::ArrayNumber(a.name) < kFirstDataArray) continue;
    // The array's partitions among this board's devices, as a scan of the
    // superblocks finds them.
    std::vector<std::string> argv = {kMdadm, "-A", "--run", "/dev/" + a.name, "-u", a.uuid};
    for (const std::string& disk : dyo::chassis::MemberDisks(*state, a)) {
      const std::string member = "/dev/" + disk + a.member;
      struct stat st {};
      if (stat(RootPath(member).c_str(), &st) == 0) argv.push_back(member);
    }
    if (const std::string why = RunArrayTool(argv); !why.empty())
      DYO_ERR("node agent: the array tool refused %s: %s", a.name.c_str(), why.c_str());
  }
}

void NodeAgent::StopDataArrays() {
  const auto shared = dyo::chassis::Chassis::FromEnv();
  const auto state = shared ? shared->Read() : std::nullopt;
  if (!state) return;
  const int board = dyo::chassis::BoardLocationFromEnv();
  for (const dyo::chassis::Array& a : state->arrays) {
    if (dyo::chassis::ArrayNumber(a.name) < kFirstDataArray || a.assembled_by != board) continue;
    if (const std::string why = RunArrayTool({kMdadm, "-S", "/dev/" + a.name}); !why.empty())
      DYO_ERR("node agent: cannot stop %s: %s", a.name.c_str(), why.c_str());
  }
}

}  // namespace dyo::sim::agent
