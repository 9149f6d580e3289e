// The lock take/release cycle of the file lock groups, and a status write
// under the status lock for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/file_lock.h"
#include "core/status_store.h"

namespace {

// A scratch root (DYO_ROOT) holding /tmp/dyo, removed afterwards.
class ScratchRoot {
 public:
  ScratchRoot() {
    char dir[] = "/tmp/bench_file_lock-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    dir_ = dir;
    std::filesystem::create_directories(dir_ + "/tmp/dyo");
    setenv("DYO_ROOT", dir_.c_str(), 1);
    setenv("DYO_LOG_FILE", (dir_ + "/bench.log").c_str(), 1);
  }
  ~ScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    unsetenv("DYO_ROOT");
    unsetenv("DYO_LOG_FILE");
  }

 private:
  std::string dir_;
};

void BM_ResourceLockCycle(benchmark::State& state) {
  ScratchRoot root;
  FILE* handle = nullptr;
  for (auto _ : state) {
    if (DYOFileLock(DYO_LOCK_HA_STATUS, 0, &handle) != 0) state.SkipWithError("lock failed");
    DYOFileUnlock(&handle);
  }
}
BENCHMARK(BM_ResourceLockCycle);

void BM_CommandGroupLockCycle(benchmark::State& state) {
  ScratchRoot root;
  FILE* handle = nullptr;
  for (auto _ : state) {
    if (DYOChkIfLockAndLock(11, 0, &handle) != 0) state.SkipWithError("lock failed");
    DYOChkIfUnlockAndUnlock(11, &handle);
  }
}
BENCHMARK(BM_CommandGroupLockCycle);

// A whole DYOSetHAStatus: lock, atomic rewrite of the store, release, flag.
void BM_StatusSetUnderLock(benchmark::State& state) {
  ScratchRoot root;
  for (int key = 0; key <= DYO_STATUS_BLOCKING_TASKS; ++key) {
    DYOSetHAStatus(DYO_NODE_LOCAL, key, "initial value");  // refused keys just log
  }
  for (auto _ : state) {
    if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "1") != 0) state.SkipWithError("set failed");
  }
}
BENCHMARK(BM_StatusSetUnderLock);

}  // namespace
