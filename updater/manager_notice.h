// The notices to the cluster manager around a BIOS update on a
// dual-controller node, so the partner does not take the node's silence for
// a failure. Behind an interface so the BIOS step can be tested on its own.
#pragma once

namespace dyo::updater {

class ManagerNotice {
 public:
  virtual ~ManagerNotice() = default;
  // 0 when the manager knows a BIOS update starts; -1 otherwise.
  virtual int Start() = 0;
  // 0 when the manager knows it has ended; -1 otherwise.
  virtual int End() = 0;
};

// The notice this build uses: refuses the start (so a dual-controller node
// never flashes behind the manager's back) until the core library offers
// the firmware-upgrade bracket.
ManagerNotice& DefaultManagerNotice();

}  // namespace dyo::updater
