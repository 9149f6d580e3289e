// The boot order of two starting nodes, decided from the partner's answer to
// a boot request: whether the partner's server took its boot lock for this
// node (gotBootLock), the partner's boot stage and, when both are starting,
// the two serial numbers (the greater boots first).
#pragma once

#include <string>

namespace dyo::lan {

enum class BootOrder {
  kBootFirst,      // the partner is just starting and holds its lock for us
  kPartnerDone,    // the partner finished booting: go on
  kRetry,          // ask again in a second
  kKeepLockRetry,  // both starting, our serial is greater: keep our lock, ask again
  kYield,          // both starting, our serial is smaller: let the partner boot first
  kError,
};

BootOrder DecideBootOrder(bool got_boot_lock, int partner_stage, const std::string& local_sn,
                          const std::string& partner_sn);

}  // namespace dyo::lan
