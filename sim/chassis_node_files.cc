#include "sim/chassis_node_files.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/kv_file.h"
#include "messaging/link_key.h"
#include "sim/chassis_update.h"
#include "sim/host.h"
#include "sim/node_root.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;

constexpr char kModelFile[] = "/etc.defaults/kivoinfo.conf";
constexpr char kBoardConfFile[] = "/etc/kivoinfo.conf";
constexpr char kVersionFile[] = "/etc.defaults/VERSION";
constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";
constexpr char kServiceMonitor[] = "/usr/kivo/etc.defaults/kivodyo/UtilDYOServiceMonitorDaemon.sh";
const std::string kLanIfcfg = std::string("/etc/sysconfig/network-scripts/ifcfg-") + kLanIf;
constexpr char kPassiveScript[] = "/usr/kivo/etc.defaults/kivodyo/DYOPassive.sh";
// The accounts of the installed system, as its installer leaves them (only
// the owner reads and writes the file).
constexpr char kShadow[] = "/etc/shadow";

// Debug data stand-ins. The passive script's "write_log_to_kivoboot3" puts
// the node's log onto partition 3 of its boot flash (the stand-in device
// directory) and fails when the partition is missing or cannot be written.
// The log collector gathers the node's logs and cluster files into DIR (a
// path on the node) and fails when DIR cannot be made or written.
constexpr char kLogCollector[] = "/usr/kivo/bin/log_collector.sh";
constexpr char kWriteLogToKivoboot3[] =
    "if [ \"$1\" = write_log_to_kivoboot3 ]; then\n"
    "  part=\"$DYO_ROOT/dev/kivoboot3\"\n"
    "  [ -d \"$part\" ] || { echo \"DYOPassive.sh: cannot mount kivoboot3\" >&2; exit 1; }\n"
    "  mkdir -p \"$part/dyo_log\" || exit 1\n"
    "  if [ -f \"$DYO_ROOT/dyo.log\" ]; then tail -c 1048576 \"$DYO_ROOT/dyo.log\" > "
    "\"$part/dyo_log/messages\" || exit 1;\n"
    "  else : > \"$part/dyo_log/messages\" || exit 1; fi\n"
    "  exit 0\n"
    "fi\n";
constexpr char kLogCollectorScript[] =
    "#!/bin/sh\n# Stand-in for the appliance's log collector.\n"
    "case \"$1\" in /*) ;; *) echo \"usage: log_collector.sh /DIR\" >&2; exit 2 ;; esac\n"
    "[ $# -eq 1 ] || { echo \"usage: log_collector.sh /DIR\" >&2; exit 2; }\n"
    "dir=\"$DYO_ROOT$1\"\n"
    "mkdir -p \"$dir/logs\" || exit 1\n"
    "for f in /dyo.log /usr/kivo/etc/kivodyo/ha.conf /etc.defaults/VERSION /dev/kivoboot3/dyo_log/messages; "
    "do\n"
    "  if [ -f \"$DYO_ROOT$f\" ]; then cp \"$DYO_ROOT$f\" \"$dir/logs/\" || exit 1; fi\n"
    "done\n"
    "[ -f \"$dir/logs/ha.conf\" ] || { echo \"log_collector.sh: no cluster configuration\" >&2; exit 1; }\n";

}  // namespace

bool WriteNodeFile(const std::string& path, const std::string& content, mode_t mode, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << content;
    if (!out) {
      *error = "cannot write " + path;
      return false;
    }
  }
  if (chmod(temp.c_str(), mode) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot install " + path;
    return false;
  }
  return true;
}

namespace {

// The board's settings: the keys the chassis sets are set at every
// power-on, and what the node set itself (the buzzer setting) stays.
bool WriteBoardConf(const std::string& path, std::string* error) {
  if (!fs::exists(path)) return WriteNodeFile(path, "enableRCPower=\"yes\"\n", 0644, error);
  if (KLIBCFileSetKeyValue(path.c_str(), "enableRCPower", "yes", "%s=\"%s\"\n") == 1) return true;
  *error = "cannot write " + path;
  return false;
}

// `link` points at `target`; a regular file there (a daemon the node
// installed itself) is kept.
bool Symlink(const std::string& link, const std::string& target, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(link).parent_path(), ec);
  const auto st = fs::symlink_status(link, ec);
  if (!ec && fs::is_regular_file(st)) return true;
  if (!ec && fs::exists(st)) fs::remove(link, ec);
  fs::create_symlink(target, link, ec);
  if (ec) *error = "cannot link " + link + " to " + target + ": " + ec.message();
  return !ec;
}

// The machine's own tool for `abs_path` ("/bin/cp" may live in /usr/bin).
std::string MachineTool(const std::string& abs_path) {
  const std::string base = fs::path(abs_path).filename().string();
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
    if (access((dir + base).c_str(), X_OK) == 0) return dir + base;
  return "";
}

// A password hash of the installed system's form ("$6$" salt "$" digest),
// drawn from the system's random source: no two chassis share a password,
// and none is written into the sources. Empty when the source fails.
std::string RandomPasswordHash() {
  static constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::array<uint8_t, 16 + 86> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return "";
  std::string hash = "$6$";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 16) hash += '$';
    hash += kAlphabet[bytes[i] % 64];
  }
  return hash;
}

// The shadow file the installer leaves: root and admin with a password of
// their own, a system account and a locked guest.
bool WriteShadow(const std::string& path, std::string* error) {
  const std::string root = RandomPasswordHash(), admin = RandomPasswordHash();
  if (root.empty() || admin.empty()) {
    *error = "the system's random source failed";
    return false;
  }
  return WriteNodeFile(path,
                       "root:" + root + ":19700:0:99999:7:::\ndaemon:*:19700:0:99999:7:::\nadmin:" + admin +
                           ":19700:0:99999:7:::\nguest:!:19700:0:99999:7:::\n",
                       0640, error);
}

// A daemon version as the launcher records it: 1 to 9 digits, not 0.
bool IsDaemonVersion(const std::string& v) {
  return !v.empty() && v.size() <= 9 &&
         std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         v.find_first_not_of('0') != std::string::npos;
}

std::string VersionRecord(const std::string& version) {
  return "ha_mgr_daemon_version=\"" + version + "\"\n";
}

// The version of the daemon the node was given, "" when it carries the
// chassis' own.
std::string CarriedVersion(const std::string& root) {
  const std::string file = root + kCarriedVersionFile;
  char buf[32] = {};
  if (KLIBCFileExist(file.c_str()) != 1 ||
      KLIBCFileGetKeyValue(file.c_str(), "ha_mgr_daemon_version", buf, sizeof buf, 0) <= 0)
    return "";
  buf[sizeof buf - 1] = '\0';
  return IsDaemonVersion(buf) ? buf : "";
}

}  // namespace

bool GiveNodeDaemon(const std::string& root, const std::string& daemon, const std::string& version,
                    std::string* error) {
  if (!IsDaemonVersion(version)) {
    *error = "a daemon version is 1 to 9 digits, not " + version;
    return false;
  }
  const std::string target = root + kCarriedDaemonPath;
  const std::string temp = target + ".new";
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  fs::remove(temp, ec);
  fs::copy_file(daemon, temp, ec);
  if (ec || chmod(temp.c_str(), 0755) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
    *error = "cannot copy " + daemon + " to " + target + (ec ? ": " + ec.message() : "");
    fs::remove(temp, ec);
    return false;
  }
  return WriteNodeFile(root + kCarriedVersionFile, VersionRecord(version), 0644, error);
}

bool InstallSystemFiles(const std::string& root, const NodePrograms& programs,
                        const std::string& link_key_text, std::string* error,
                        const std::optional<SystemBuild>& build) {
  const std::string pair_conf = std::string("sn_ha=\"") + kNodes[0].serial + "\"\nsn0=\"" + kNodes[0].serial +
                                "\"\nsn1=\"" + kNodes[1].serial +
                                "\"\n"
                                // The data port eth0 (entry 1) is monitored.
                                "monitor_if=\"no,yes,no,no,no,no,no,no,no\"\n";
  // md0's system is the one last installed on it: its VERSION is written
  // only when missing, so an update installed there survives a restart.
  const bool write_version = build.has_value() || !fs::exists(root + kVersionFile);
  if (!WriteNodeFile(root + kModelFile, "support_dual_head=\"yes\"\nunique=\"kv_model\"\n", 0644, error) ||
      !WriteBoardConf(root + kBoardConfFile, error) ||
      (write_version &&
       !WriteNodeFile(root + kVersionFile, SystemVersionText(build.value_or(kChassisBuild)), 0644, error)))
    return false;
  // The data port has a static address (the chassis gives each node its
  // own; the configuration only says how it is addressed).
  if (!WriteNodeFile(root + kLanIfcfg, "DEVICE=\"eth0\"\nBOOTPROTO=\"static\"\nONBOOT=\"yes\"\n", 0644,
                     error))
    return false;
  // What the installed system keeps across boots is written once, and only
  // when the chassis installs the pair itself (a key is given); its
  // directory is the installed system's either way.
  std::error_code ec;
  fs::create_directories(fs::path(root + kHaConf).parent_path(), ec);
  if (!link_key_text.empty()) {
    if (!fs::exists(root + kHaConf) && !WriteNodeFile(root + kHaConf, pair_conf, 0644, error)) return false;
    if (!fs::exists(root + link::kLinkKeyFile) &&
        !WriteNodeFile(root + link::kLinkKeyFile, link_key_text, 0600, error))
      return false;
  }
  if (!fs::exists(root + kShadow) && !WriteShadow(root + kShadow, error)) return false;
  // The service monitor is outside this system: a stand-in that stays up
  // and leaves its pid where the real one does.
  if (!WriteNodeFile(root + kServiceMonitor,
                     "#!/bin/sh\n# Stand-in for the service monitor of the appliance.\n"
                     "echo $$ > \"$DYO_ROOT/var/run/dualhead_service_monitor.pid\"\n"
                     "while :; do sleep 60; done\n",
                     0755, error))
    return false;
  // The boot scripts' wait for the disks: the chassis makes a board's disk
  // devices before the node's first process starts, so they are ready at
  // once; any other request is refused as unknown.
  if (!WriteNodeFile(root + kPassiveScript,
                     "#!/bin/sh\n# Stand-in for the appliance's passive-node script.\n"
                     "[ \"$1\" = wait_hdd_ready ] && exit 0\n" +
                         std::string(kWriteLogToKivoboot3) +
                         "echo \"DYOPassive.sh: unknown request: $1\" >&2\nexit 1\n",
                     0755, error))
    return false;
  if (!WriteNodeFile(root + kLogCollector, kLogCollectorScript, 0755, error)) return false;
  // The installed daemon is also where the daemon file server takes the
  // program it sends to a partner that runs an older one.
  if (!Symlink(root + kMgrDaemonPath, programs.daemon, error) ||
      !Symlink(root + kCommDaemonPath, programs.daemon, error) ||
      !Symlink(root + kCarriedDaemonPath, programs.daemon, error))
    return false;
  // The array tool and mount stand in for the real ones.
  if (!programs.storage_tool.empty())
    for (const char* tool : {"/sbin/mdadm", "/bin/mount", "/bin/umount"})
      if (!Symlink(root + tool, programs.storage_tool, error)) return false;
  if (!programs.cluster_tool.empty() && !Symlink(root + kClusterToolPath, programs.cluster_tool, error))
    return false;
  if (!programs.md0_monitor.empty() && !Symlink(root + kMd0MonitorPath, programs.md0_monitor, error))
    return false;
  // The shell runs the command lines a partner asks this node to run.
  for (const char* tool : {"/sbin/ip", "/bin/cp", "/bin/mv", "/bin/tar", "/bin/sh"}) {
    const std::string found = MachineTool(tool);
    if (found.empty()) {
      *error = std::string("the machine has no ") + tool;
      return false;
    }
    if (!Symlink(root + tool, found, error)) return false;
  }
  // The system's updater and what it runs.
  return InstallUpdaterFiles(root, UpdaterBeside(programs.daemon), error);
}

bool PrepareNodeFiles(const std::string& root, const NodeSpec& node, const NodePrograms& programs,
                      const std::string& link_key_text, std::string* error) {
  std::error_code ec;
  // A boot starts with an empty /tmp and /var/run.
  for (const char* dir : {"/tmp", "/var/run"}) {
    fs::remove_all(root + dir, ec);
    fs::create_directories(root + dir, ec);
  }
  fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit, ec);
  if (!PrepareNodeRootAt(root, node.serial)) {
    *error = "cannot prepare the run-time files of node " + std::string(node.name);
    return false;
  }
  // The launcher records the version of a daemon the node was given; the
  // node agent records the chassis' own when nothing is recorded.
  if (const std::string carried = CarriedVersion(root);
      !carried.empty() && !WriteNodeFile(root + kDaemonVersionFile, VersionRecord(carried), 0644, error))
    return false;
  // The installed system is the one the boot flash carries.
  SystemBuild build;
  if (!PowerOnFlash(root, &build, error)) return false;
  return InstallSystemFiles(root, programs, link_key_text, error, build);
}

}  // namespace dyo::sim::chassis
