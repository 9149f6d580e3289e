// Test fixture: a node root with what the manager needs to start (serial,
// dual-controller marker, version file, configuration, an enclosure, stand-in
// programs) and the real manager program started in it, in its own process
// group, stopped and reaped when the fixture ends. Used by the daemon tests
// and the round-trip benchmark.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "messaging/link_key_testing.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::testing {

inline constexpr char kLocalSerial[] = "SNLOCAL0001";

class ManagerNode {
 public:
  explicit ManagerNode(double time_scale = 0.02) : root_(time_scale) {
    // Orphans of the manager (its forked children once it is stopped, and
    // the detached programs it starts) are reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    root_.WriteFile("/proc/sys/kernel/kivo_serial", std::string(kLocalSerial) + "\n");
    root_.WriteFile("/tmp/.dualhead", "");
    root_.WriteFile("/etc.defaults/VERSION", "buildnumber=\"42\"\nsmallfixnumber=\"1\"\n");
    root_.WriteFile("/usr/kivo/etc/kivodyo/ha.conf", std::string("[HA]\nsn0=\"") + kLocalSerial + "\"\n");
    // The pair's key: a manager runs nothing that talks to its partner
    // without one.
    link::GiveNodeKey(root_);
    // A chassis of one enclosure linked to this board (location 0); the
    // manager's start waits for an enclosure link.
    const chassis::Chassis box(root_.dir() + "/chassis");
    box.Create();
    box.Update([](chassis::State& state) {
      chassis::Enclosure enc;
      enc.unique_id = 0x5000000000000001ULL;
      enc.eeprom = "TEST-ENCLOSURE";
      state.enclosures.push_back(enc);
      return true;
    });
    setenv("DYO_CHASSIS_DIR", box.dir().c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "0", 1);
    root_.WriteFile("/sys/class/sas_device/end_device-1:0/target_port_protocols", "sata\n");
    // The peer-communication daemon and the service monitor are stand-ins
    // that record that they ran.
    Script("/usr/kivo/kivodyo/bin/kivo_dyo_comm_to_remote_daemon", "comm.started");
    Script("/usr/kivo/etc.defaults/kivodyo/UtilDYOServiceMonitorDaemon.sh", "service_monitor.started");
  }

  ~ManagerNode() {
    Stop();
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }

  TempRoot& root() { return root_; }

  // Starts the manager in `stage`; returns its pid.
  pid_t Start(const std::string& stage) {
    const std::string program = std::string(DYO_DAEMON_DIR) + "/kivo_dyo_mgr_daemon";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl(program.c_str(), program.c_str(), stage.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    return pid_;
  }

  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return WaitFor([&] { return root_.Log().find(text) != std::string::npos; }, limit);
  }

  // Waits for the manager to end by itself; its exit status or -1.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    int status = 0;
    int code = -1;
    WaitFor(
        [&] {
          const pid_t got = waitpid(pid_, &status, WNOHANG);
          if (got == pid_) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return true;
          }
          return got < 0;
        },
        limit);
    return code;
  }

  // The number of the manager's children (kernel list of the main thread).
  int CountChildren() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    int count = 0, pid = 0;
    while (fscanf(f, "%d", &pid) == 1) ++count;
    fclose(f);
    return count;
  }

  // Stops the manager's process group and reaps every orphan it left.
  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    WaitFor([] { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, std::chrono::seconds(10));
  }

 private:
  void Script(const std::string& abs_path, const std::string& mark) {
    root_.WriteFile(abs_path, "#!/bin/sh\n: > \"$DYO_ROOT/" + mark + "\"\nexit 0\n");
    chmod(root_.Path(abs_path).c_str(), 0755);
  }

  TempRoot root_;
  pid_t pid_ = -1;
};

}  // namespace dyo::testing
