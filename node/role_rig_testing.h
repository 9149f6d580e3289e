// Test fixture of the role transitions: one node (board 0) of a storage rig
// with its serial, flash version, the kernel's install flag and the run-time
// directory, plus a watcher that looks at the node while it waits for the
// boot scripts.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "core/testing/node_files.h"
#include "node/role_steps.h"
#include "platform/testing/temp_root.h"
#include "sim/testing/storage_rig.h"

namespace dyo::role::testing {

inline constexpr char kLocalSn[] = "SNA0000001";

class RoleRigTest : public ::testing::Test {
 protected:
  // `time_scale` 1e-3 makes the 600 s waits last 0.6 s: long enough for a
  // watcher to see the node while it waits.
  explicit RoleRigTest(double time_scale = 1e-3) : root_(time_scale) {}

  void SetUp() override {
    SetFactoryProduced(false);
    files_.SetSerial(kLocalSn);
    root_.WriteFile("/proc/sys/kernel/kivo_install_flag", "");
    root_.WriteFile("/.flash_version", "flash_version=\"42-1\"\n");
    root_.MakeDir("/tmp/dyo");
    // The node's copy tool is the machine's own, as in the chassis.
    root_.MakeDir("/bin");
    for (const char* cp : {"/usr/bin/cp", "/bin/cp"}) {
      std::error_code ec;
      if (std::filesystem::exists(cp, ec)) {
        std::filesystem::create_symlink(cp, root_.Path("/bin/cp"), ec);
        break;
      }
    }
    Build({});
  }
  void TearDown() override { SetFactoryProduced(false); }

  // Rebuilds the rig with other options (and new device stand-ins).
  void Build(dyo::sim::testing::StorageRigOptions options) {
    rig_.reset();
    std::filesystem::remove_all(root_.Path("/dev"));
    rig_ = std::make_unique<dyo::sim::testing::StorageRig>(root_, options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
  }

  bool Mounted(const std::string& what) const {
    return root_.ReadFile("/proc/mounts").find(what) != std::string::npos;
  }
  std::string Md0File(const std::string& abs_path) const {
    std::string text;
    const std::string path = rig_->ArrayRoot("md0") + abs_path;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return "<absent>";
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
  }
  bool LogHas(const std::string& text) const { return root_.Log().find(text) != std::string::npos; }

  dyo::testing::TempRoot root_;
  dyo::testing::NodeFiles files_{root_};
  std::unique_ptr<dyo::sim::testing::StorageRig> rig_;
};

// Forks of this process wait while the gate is taken (a fork handler takes
// it): a child forked while another thread is inside the allocator would
// find the sanitizer's allocator lock taken for ever, and the code under
// test forks its per-disk children while a RequestWatcher runs.
inline std::binary_semaphore& ForkGate() {
  static std::binary_semaphore gate{1};
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork([] { gate.acquire(); }, [] { gate.release(); }, [] { gate.release(); });
  });
  return gate;
}

// Runs `look` once on a thread as soon as `request` appears in the root;
// Join (after the call under test returned) stops the watch and tells whether
// the request was seen. The thread's start and `look` hold the fork gate;
// its polling allocates nothing, and it ends only in Join.
class RequestWatcher {
 public:
  RequestWatcher(const dyo::testing::TempRoot& root, std::string request, std::function<void()> look)
      : path_(root.Path(request)), look_(std::move(look)) {
    ForkGate().acquire();  // released by the thread once it runs
    thread_ = std::thread([this] { Watch(); });
  }
  ~RequestWatcher() { Join(); }
  bool Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void Watch() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ForkGate().release();
    while (!stop_.load() && access(path_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen_ = access(path_.c_str(), F_OK) == 0;
    if (seen_) {
      ForkGate().acquire();
      look_();
      ForkGate().release();
    }
    // The thread ends (the sanitizer then frees its allocator cache) only
    // once the call under test returned.
    while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const std::string path_;
  const std::function<void()> look_;
  std::atomic<bool> stop_{false};
  bool seen_ = false;
  std::thread thread_;
};

}  // namespace dyo::role::testing
