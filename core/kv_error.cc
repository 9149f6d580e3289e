#include "core/kv_error.h"

#include <atomic>

#include "core/kv_file.h"

namespace {

// One record per process, overwritten by the next failure (not per thread).
// Fields are atomics only so concurrent failures are not a data race.
std::atomic<int> g_code{0};
std::atomic<const char*> g_file{""};
std::atomic<int> g_line{0};

}  // namespace

namespace dyo::kv {

void SetError(int code, const char* file, int line) {
  g_code = code;
  g_file = file;
  g_line = line;
}

}  // namespace dyo::kv

extern "C" int KLIBCErrGet(void) { return g_code; }
extern "C" const char* KLIBCErrorGetFile(void) { return g_file; }
extern "C" int KLIBCErrorGetLine(void) { return g_line; }
