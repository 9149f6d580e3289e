// kivo_pstore_collect: reassembles the kernel's pstore crash records into one
// log file per kind under "/var/log/pstore/" and, with "--clean", removes the
// collected records from pstore.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "pstore/pstore_mount.h"

namespace dyo::pstore {

inline constexpr char kLogDir[] = "/var/log/pstore/";
// The log directory is searched by readers of the per-kind files.
inline constexpr unsigned kLogDirMode = 0755;

struct CollectorOptions {
  FILE* out = stdout;  // usage
  // Tells whether pstore is mounted on the given path.
  std::function<bool(const std::string&)> is_pstore_mounted = IsPstoreMounted;
};

// Runs the collector with the program's arguments; returns the exit status,
// which is always 0.
int RunCollector(int argc, const char* const* argv, const CollectorOptions& options = {});

}  // namespace dyo::pstore
