/*
 * Wraps the core library's BIOS-upgrade start and end calls, which both take the lock handle
 * lock_, and hands out one process-wide instance as the default notice.
 */
#include "updater/manager_notice.h"

#include "core/bios_upgrade.h"
#include "core/file_lock.h"

namespace dyo::updater {

BiosBracketNotice::~BiosBracketNotice() {
  if (lock_ != nullptr) DYOFileUnlock(&lock_);
}

int BiosBracketNotice::Start() { return KIVODYOBiosUpgradeStart(&lock_) == 0 ? 0 : -1; }

int BiosBracketNotice::End() { return KIVODYOBiosUpgradeEnd(&lock_) == 0 ? 0 : -1; }

ManagerNotice& DefaultManagerNotice() {
  static BiosBracketNotice notice;
  return notice;
}

}  // namespace dyo::updater
