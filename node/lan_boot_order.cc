// The boot-order table.
#include "node/lan_boot_order.h"

#include "core/dyo_types.h"
#include "platform/log.h"

namespace dyo::lan {

// Three steps decide the order: the partner's stage must lie within the known range, then the
// partner's lock answer picks among its stages, and only when neither side has finished or been
// refused do the serial numbers decide.
BootOrder DecideBootOrder(bool got_boot_lock, int stage, const std::string& local_sn,
                          const std::string& partner_sn) {
  // This check comes before the lock answer is read, so an out-of-range stage is an error either
  // way: -1 with the lock and 7 without it both give kError in the table test.
  if (stage < DYO_BOOT_STAGE_UNKNOWN || stage > DYO_BOOT_STAGE_DONE) {
    DYO_ERR("Wrong boot stage: %d", stage);
    return BootOrder::kError;
  }
  // With the partner's lock held for this node, every in-range stage other than processing and
  // done (stage 0 or 1 in the table test) means this node boots first.
  if (got_boot_lock) {
    if (stage == DYO_BOOT_STAGE_PROCESSING) {
      DYO_ERR("Error while booting, boot stage of remote is %d", stage);
      return BootOrder::kError;
    }
    if (stage == DYO_BOOT_STAGE_DONE) {
      DYO_NOTICE("Remote has been boot done, Local can boot now");
      return BootOrder::kPartnerDone;
    }
    DYO_NOTICE("Remote boot just starting, local boot first");
    return BootOrder::kBootFirst;
  }
  // Without the lock, each of the three named stages means asking again, so only the remaining
  // stage (1 in the table test) goes on to the serial comparison.
  switch (stage) {
    case DYO_BOOT_STAGE_UNKNOWN:
      DYO_ERR("Boot stage of remote is unknown");
      return BootOrder::kRetry;
    case DYO_BOOT_STAGE_PROCESSING:
      DYO_NOTICE("Boot stage of remote is processing");
      return BootOrder::kRetry;
    case DYO_BOOT_STAGE_DONE:
      DYO_ERR("Boot stage of remote is done, try again");
      return BootOrder::kRetry;
    default:
      break;
  }
  // std::string::compare orders bytes lexicographically: "SN2" against "SN1" gives cmp > 0, so
  // kKeepLockRetry, and "SN1" against "SN2" gives kYield. Equal serials cannot be ordered, so the
  // node asks again.
  const int cmp = local_sn.compare(partner_sn);
  if (cmp == 0) {
    DYO_ERR("The home sn is the same as pair sn: %s", local_sn.c_str());
    DYO_ERR("Failed to check if stating booting");
    return BootOrder::kRetry;
  }
  return cmp > 0 ? BootOrder::kKeepLockRetry : BootOrder::kYield;
}

}  // namespace dyo::lan
