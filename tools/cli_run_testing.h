// Test support: runs kivodyo's entry point in the test process with the
// given arguments and keeps what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli.h"

namespace dyo::tools::cli_testing {

struct Outcome {
  int code;
  std::string out, err;
};

inline std::string Drain(FILE* f) {
  std::string text;
  std::rewind(f);
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// `kivodyo ARGS...`: its exit status and its standard output and error.
inline Outcome RunInProcess(std::vector<const char*> args) {
  args.insert(args.begin(), "kivodyo");
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  const int code = RunKivodyo(static_cast<int>(args.size()), args.data(), out, err);
  return {code, Drain(out), Drain(err)};
}

}  // namespace dyo::tools::cli_testing
