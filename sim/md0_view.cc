/*
 * Gives one node its view of md0's shared content directory. Mount bind-mounts that directory onto
 * itself, then binds each of the node's own hardware and run-time directories over md0's copy.
 * Fence remounts only the self-bind read-only. Unmount detaches everything and clears both flags,
 * and Mount calls it first, so a repeated Mount does not stack views.
 */
#include "sim/md0_view.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace dyo::sim::agent {
namespace fs = std::filesystem;

namespace {

// Detaches every mount stacked on `path`.
void DetachAll(const std::string& path) {
  // Stops at the first failed detach, once nothing is left on the path, or after 16 rounds.
  for (int i = 0; i < 16 && umount2(path.c_str(), MNT_DETACH) == 0; ++i) {
  }
}

}  // namespace

bool SystemArrayView::Mount(std::string* why) {
  Unmount();
  std::error_code ec;
  // The array's own directories become plain mount points: what a node put
  // there is its own and never belongs on the shared array.
  for (const char* path : kHardwarePaths) {
    const std::string own = node_root_ + path, on_md0 = md0_ + path;
    fs::create_directories(own, ec);
    // A symlink or a non-directory at md0's path is replaced by a plain directory, so the bind has
    // a directory target inside md0.
    if (fs::is_symlink(fs::symlink_status(on_md0, ec)) ||
        (fs::exists(on_md0, ec) && !fs::is_directory(on_md0, ec)))
      fs::remove(on_md0, ec);
    fs::create_directories(on_md0, ec);
  }
  // The self-bind makes md0_ a mount of its own, whose flags Fence can change.
  if (mount(md0_.c_str(), md0_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *why = "cannot mount md0's view at " + md0_ + ": " + strerror(errno);
    return false;
  }
  mounted_ = true;
  for (const char* path : kHardwarePaths) {
    const std::string own = node_root_ + path, on_md0 = md0_ + path;
    if (mount(own.c_str(), on_md0.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      *why = "cannot place " + own + " over " + on_md0 + ": " + strerror(errno);
      Unmount();
      return false;
    }
  }
  return true;
}

bool SystemArrayView::Fence(std::string* why) {
  if (!mounted_) return false;
  if (fenced_) return true;
  // A bind remount changes the flags of that one mount only, so the node's directories bound over
  // it stay writable.
  if (mount(nullptr, md0_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    *why = "cannot turn md0's view read-only: " + std::string(strerror(errno));
    return false;
  }
  fenced_ = true;
  return true;
}

void SystemArrayView::Unmount() {
  for (const char* path : kHardwarePaths) DetachAll(md0_ + path);
  DetachAll(md0_);
  mounted_ = false;
  fenced_ = false;
}

}  // namespace dyo::sim::agent
