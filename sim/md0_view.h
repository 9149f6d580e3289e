// md0 as one node sees it. The array's content is shared by the chassis; a
// node that runs on it mounts it in its own mount namespace, with the node's
// own hardware and run-time directories (proc, sys, dev, tmp, var/run) over
// the array's, so the other node never sees them. When the board loses
// md0's disks (the partner preempted them, or its SAS path is gone) the view
// turns read-only at once, as writes to a reserved disk fail on the real
// appliance: a fenced node can no longer change md0.
#pragma once

#include <string>

namespace dyo::sim::agent {

// The node's hardware and run-time directories placed over md0's.
inline constexpr const char* kHardwarePaths[] = {"/proc", "/sys", "/dev", "/tmp", "/var/run"};

class SystemArrayView {
 public:
  // The view of md0's content directory `md0` for the node whose own root
  // is `node_root`.
  SystemArrayView(std::string md0, std::string node_root)
      : md0_(std::move(md0)), node_root_(std::move(node_root)) {}

  // Mounts the view in this process's mount namespace (anything mounted
  // there before is taken away first). False with `*why` on failure.
  bool Mount(std::string* why);
  // Turns md0's content read-only; the node's own directories stay
  // writable. True once fenced (also when it already was).
  bool Fence(std::string* why);
  // Takes the view away (detaching what is still in use).
  void Unmount();

  bool mounted() const { return mounted_; }
  bool fenced() const { return fenced_; }

 private:
  std::string md0_, node_root_;
  bool mounted_ = false;
  bool fenced_ = false;
};

}  // namespace dyo::sim::agent
