// Key/value get and set on a file the size of the status store (60 lines).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/kv_file.h"

namespace {

constexpr int kLines = 60;
constexpr const char* kQuoted = "%s=\"%s\"\n";

// A scratch directory holding a 60-line store, removed afterwards.
class StatusFile {
 public:
  StatusFile() {
    char dir[] = "/tmp/bench_kv_file-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    dir_ = dir;
    path_ = dir_ + "/ha.status";
    FILE* f = fopen(path_.c_str(), "we");
    if (f == nullptr) abort();
    for (int i = 0; i < kLines; ++i) fprintf(f, "status_key_%02d=\"value of key %d\"\n", i, i);
    fclose(f);
  }
  ~StatusFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_, path_;
};

// Arguments: the line of the key (0 is the first), and the read flags.
void BM_Get(benchmark::State& state) {
  StatusFile file;
  char key[32];
  snprintf(key, sizeof key, "status_key_%02d", static_cast<int>(state.range(0)));
  const int flags = static_cast<int>(state.range(1));
  char buf[128];
  for (auto _ : state)
    benchmark::DoNotOptimize(KLIBCFileGetKeyValue(file.path(), key, buf, sizeof buf, flags));
}
BENCHMARK(BM_Get)
    ->ArgNames({"line", "last"})
    ->Args({0, 0})
    ->Args({kLines - 1, 0})
    ->Args({kLines / 2, KLIBC_GET_LAST_OCCURRENCE});

// Every set rewrites the file through a temporary and syncs it to disk, so
// this measures the storage under /tmp as much as the code.
void BM_SetKey(benchmark::State& state) {
  StatusFile file;
  int i = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(i++ % 5);
    benchmark::DoNotOptimize(KLIBCFileSetKeyValue(file.path(), "status_key_30", value.c_str(), kQuoted));
  }
}
BENCHMARK(BM_SetKey)->Unit(benchmark::kMicrosecond);

}  // namespace
