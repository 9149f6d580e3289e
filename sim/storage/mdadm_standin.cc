// The array tool: "-A [--run] /dev/mdN -u UUID MEMBER...", "-S /dev/mdN",
// "--auto-detect", with the refusals of sim/storage/array_rules.h.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "platform/paths.h"
#include "sim/storage/array_rules.h"
#include "sim/storage/standin_tools.h"

namespace dyo::sim::storage {
namespace {

// kNone lasts until an option sets a mode, and Parse refuses a request that still has it at the
// end.
enum class Mode { kNone, kAssemble, kStop, kAutoDetect };

// Parse fills this from the command line and MdadmMain reads it once. Devices keep the order
// given, so devices[0] is the array and any later entries are the members.
struct Request {
  Mode mode = Mode::kNone;
  bool run = false;
  std::string uuid;
  std::vector<std::string> devices;  // machine paths: the array, then members
};

// Prints the refusal with the tool's prefix and hands back the exit code, so callers can write
// return Fail(...).
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "mdadm: %s\n", message.c_str());
  return code;
}

// Repeating the same mode is accepted, but a different second mode returns false. For example "-A
// --assemble" passes, while "-A -S" fails.
bool SetMode(Request* r, Mode m) {
  if (r->mode != Mode::kNone && r->mode != m) return false;
  r->mode = m;
  return true;
}

// Parses the options this system uses; "" or the complaint.
std::string Parse(const std::vector<std::string>& args, Request* r) {
  // Options and devices may come in any order. The mode and device-count checks run only after
  // every argument is seen.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool ok = true;
    if (a == "-A" || a == "--assemble") {
      ok = SetMode(r, Mode::kAssemble);
    } else if (a == "-S" || a == "--stop") {
      ok = SetMode(r, Mode::kStop);
    } else if (a == "--auto-detect") {
      ok = SetMode(r, Mode::kAutoDetect);
    } else if (a == "-R" || a == "--run") {
      r->run = true;
    } else if (a == "-u" || a == "--uuid") {
      // A trailing -u has no value and is refused before reading past the end of args.
      if (i + 1 == args.size()) return "option " + a + " requires an argument";
      r->uuid = args[++i];
    } else if (a.rfind("--uuid=", 0) == 0) {
      // 7 is the length of "--uuid=".
      r->uuid = a.substr(7);
    } else if (!a.empty() && a[0] == '-') {
      return "unrecognised option " + a;
    } else {
      // Anything not starting with '-' is a device, stored as the machine path that MachinePath
      // gives.
      r->devices.push_back(MachinePath(a));
    }
    // Checked after the branches so all three mode options share one message.
    if (!ok) return "only one mode may be given";
  }
  if (r->mode == Mode::kNone) return "no mode given (-A, -S or --auto-detect)";
  if (r->mode == Mode::kAutoDetect && !r->devices.empty()) return "--auto-detect takes no devices";
  if (r->mode == Mode::kStop && r->devices.size() != 1) return "--stop takes one array device";
  if (r->mode == Mode::kAssemble) {
    if (r->devices.empty()) return "--assemble needs an array device";
    if (r->uuid.empty()) return "no identity (-u UUID) given for " + r->devices[0];
  }
  // Stop and assemble modes reach this with at least one device, because the checks above refuse
  // an empty list, so devices[0] exists.
  if (r->mode != Mode::kAutoDetect && ArrayOfDevice(r->devices[0]).empty())
    return r->devices[0] + " is not an md array device";
  return "";
}

}  // namespace

int MdadmMain(const std::vector<std::string>& args) {
  Request r;
  // Command-line errors exit 2, and runtime refusals below exit 1.
  if (const std::string why = Parse(args, &r); !why.empty()) return Fail(2, why);
  auto chassis = chassis::Chassis::FromEnv();
  const int board = chassis::BoardLocationFromEnv();
  // A negative board means no board location was found, so the tool cannot act for any board.
  if (RootPrefix().empty() || !chassis || board < 0)
    return Fail(1, "no simulated chassis here (DYO_ROOT, DYO_CHASSIS_DIR, DYO_BOARD_LOCATION)");

  if (r.mode == Mode::kAutoDetect) {
    bool ok = false;
    // ok only says the chassis was read, so starting nothing still exits 0.
    for (const std::string& name : AutoDetect(*chassis, board, &ok))
      std::fprintf(stderr, "mdadm: /dev/%s has been started\n", name.c_str());
    return ok ? 0 : Fail(1, "cannot read the chassis");
  }
  const std::string array = ArrayOfDevice(r.devices[0]);
  if (r.mode == Mode::kStop) {
    // Checked in the node's mount table before the chassis, so a mounted array stays running and
    // its assembly is left as it was.
    if (DeviceMounted(r.devices[0]))
      return Fail(1, "Cannot get exclusive access to " + r.devices[0] +
                         ":Perhaps a running process, mounted filesystem or active volume group?");
    if (const std::string why = Stop(*chassis, array, board); !why.empty()) return Fail(1, why);
    std::fprintf(stderr, "mdadm: stopped %s\n", r.devices[0].c_str());
    return 0;
  }
  const std::vector<std::string> members(r.devices.begin() + 1, r.devices.end());
  for (const std::string& m : members) {
    struct stat st {};
    if (stat(RootPath(m).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return Fail(1, "cannot open device " + m + ": No such file or directory");
  }
  // Assemble returns "" also when this board already runs the array, so a repeated assembly
  // succeeds.
  if (const std::string why = Assemble(*chassis, array, r.uuid, members, r.run, board); !why.empty())
    return Fail(1, why);
  // The count is the number of members given, which is 3 when one of four disks was pulled and
  // --run was used.
  std::fprintf(stderr, "mdadm: %s has been started with %zu drives.\n", r.devices[0].c_str(), members.size());
  return 0;
}

}  // namespace dyo::sim::storage
