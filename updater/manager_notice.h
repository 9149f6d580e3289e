// The notices to the cluster manager around a BIOS update on a
// dual-controller node, so the partner does not take the node's silence for
// a failure. Behind an interface so the BIOS step can be tested on its own.
#pragma once

#include <cstdio>

namespace dyo::updater {

class ManagerNotice {
 public:
  virtual ~ManagerNotice() = default;
  // 0 when the manager knows a BIOS update starts; -1 otherwise.
  virtual int Start() = 0;
  // 0 when the manager knows it has ended; -1 otherwise.
  virtual int End() = 0;
};

// The core library's firmware-upgrade bracket. Between a successful Start and
// the End it holds the firmware-upgrade lock; End gives it back whatever else
// fails, and so does the destructor when End never came.
class BiosBracketNotice : public ManagerNotice {
 public:
  BiosBracketNotice() = default;
  BiosBracketNotice(const BiosBracketNotice&) = delete;
  BiosBracketNotice& operator=(const BiosBracketNotice&) = delete;
  ~BiosBracketNotice() override;
  int Start() override;
  int End() override;
  bool holds_lock() const { return lock_ != nullptr; }

 private:
  FILE* lock_ = nullptr;
};

// The notice this build uses: the core library's bracket.
ManagerNotice& DefaultManagerNotice();

}  // namespace dyo::updater
