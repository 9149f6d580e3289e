// Resolution of the system's absolute paths through the DYO_ROOT setting.
// Every fixed machine path ("/tmp/dyo/ha.status", "/sbin/mdadm", ...) goes
// through RootPath, so tests and the simulated chassis give each node a root.
#pragma once

#include <string>
#include <string_view>

namespace dyo {

// The root prefix named by DYO_ROOT, without a trailing "/"; empty in
// production (root is "/"). Read on every call so a test may change it.
std::string RootPrefix();

// `abs_path` (which must begin with "/") below the root. A relative path is
// returned unchanged.
std::string RootPath(std::string_view abs_path);

// The machine path of `path`: the root prefix taken off when `path` lies
// below the root, else `path` unchanged. For programs that accept a path
// either way ("/dev/sasa" or that device already below the root).
std::string MachinePath(std::string_view path);

// Checks that `abs_path` (resolved through the root) is a real directory, not
// a symlink, owned by root or by the effective user (tests run unprivileged
// roots). Logs and returns false otherwise.
bool IsTrustedDir(std::string_view abs_path);

}  // namespace dyo
