// The peer-link receiver's replay window: one record held against the
// shared window (file lock and table) per iteration, each with a new tag,
// beside the frame opening it follows (bench_frame_seal's BM_OpenFrame).
// The window file lives in a private root under $TMPDIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "daemon/lib/replay_window_file.h"

namespace {

using namespace dyo::comm;

// A private root with /tmp/dyo, removed at the end.
struct BenchRoot {
  BenchRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/dyo-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return;
    path = dir;
    std::filesystem::create_directories(path + "/tmp/dyo");
    setenv("DYO_ROOT", path.c_str(), 1);
  }
  ~BenchRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

void BM_ReplayWindowAdmit(benchmark::State& state) {
  BenchRoot root;
  SharedReplayWindow window;
  if (!window.ok()) {
    state.SkipWithError("no window");
    return;
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  uint64_t n = 0x9E3779B97F4A7C15ull;
  int64_t i = 0;
  for (auto _ : state) {
    dyo::link::SealTag tag{};
    n += 0x9E3779B97F4A7C15ull;  // spread like ciphertext over the buckets
    std::memcpy(tag.data(), &n, sizeof n);
    // About a thousand records a second, as a busy link.
    const int64_t stamp = now + (i++ >> 10);
    if (window.Admit(tag, StampClock::kPartner, stamp, now, "BENCH-PARTNER") != ReplayVerdict::kFresh)
      state.SkipWithError("refused");
  }
}
BENCHMARK(BM_ReplayWindowAdmit);

}  // namespace
