/*
 * ReplayWindow keeps seal tags in a caller-supplied block: a ReplayHeader followed by buckets ×
 * ways ReplayEntry slots, with each tag's bucket picked from its first bytes. Prepare must run
 * before use; it reinitialises the block unless the magic and layout already match. Admit first
 * refuses stamps below a floor or past the age limit. It then looks the tag up in its bucket,
 * where a hit is a repeat. Otherwise it stores the tag over a free, aged-out or oldest entry,
 * raising that entry's clock floor to the forgotten send time. Partner stamps are judged against
 * the newest partner stamp, local ones against `now`, and a new partner serial clears the partner
 * state.
 */
#include "daemon/lib/replay_window.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace dyo::comm {
namespace {

// "DYORPLW1": changes with the block's layout.
constexpr uint64_t kMagic = 0x44594f52504c5731ull;
// As the partner floor, the minimum refuses no stamp.
constexpr int64_t kNoFloor = std::numeric_limits<int64_t>::min();

}  // namespace

ReplayWindow::ReplayWindow(void* block, size_t buckets, size_t ways, int64_t max_age, int64_t first_slack)
    : head_(static_cast<ReplayHeader*>(block)),
      entries_(reinterpret_cast<ReplayEntry*>(static_cast<uint8_t*>(block) + sizeof(ReplayHeader))),
      buckets_(buckets),
      ways_(ways),
      max_age_(max_age),
      first_slack_(first_slack) {}

void ReplayWindow::Clear(std::string_view partner_sn) {
  // The local floor is carried over the wipe; only partner state and the stored tags are dropped.
  const int64_t local_floor = head_->local_floor;
  std::memset(head_, 0, BytesFor(buckets_, ways_));
  head_->magic = kMagic;
  head_->buckets = static_cast<uint32_t>(buckets_);
  head_->ways = static_cast<uint32_t>(ways_);
  // Cut short to leave the zero from the memset as terminator.
  const size_t n = std::min(partner_sn.size(), sizeof head_->partner_sn - 1);
  if (n > 0) std::memcpy(head_->partner_sn, partner_sn.data(), n);  // an empty view may hold no pointer
  head_->partner_floor = kNoFloor;
  head_->local_floor = local_floor;
}

bool ReplayWindow::Prepare(int64_t local_floor) {
  // False when the block already holds a window of this layout; true when it was initialised
  // afresh.
  if (head_->magic == kMagic && head_->buckets == buckets_ && head_->ways == ways_) return false;
  // Set before Clear, which carries the local floor over.
  head_->local_floor = local_floor;
  Clear({});
  return true;
}

// Reads as 0 until a partner record has been admitted.
int64_t ReplayWindow::partner_newest() const { return head_->has_newest ? head_->partner_newest : 0; }

ReplayEntry* ReplayWindow::Bucket(const link::SealTag& tag) const {
  // The tag is ciphertext: its bytes are as good as random.
  uint64_t h = 0;
  std::memcpy(&h, tag.data(), sizeof h);
  // The mask acts as a modulo only when buckets_ is a power of two; the tag must hold at least 8
  // bytes.
  return entries_ + (h & (buckets_ - 1)) * ways_;
}

bool ReplayWindow::TooOld(StampClock clock, int64_t send_time, int64_t now) const {
  // Example: newest 1000 and max_age 300 refuse 699 and take 700, unless the floor is 700 or
  // higher.
  if (clock == StampClock::kPartner)
    return send_time <= head_->partner_floor ||
           (head_->has_newest && send_time < head_->partner_newest - max_age_);
  return send_time <= head_->local_floor || send_time < now - max_age_;
}

ReplayVerdict ReplayWindow::Admit(const link::SealTag& tag, StampClock clock, int64_t send_time, int64_t now,
                                  std::string_view partner_sn) {
  const std::string_view known(head_->partner_sn, strnlen(head_->partner_sn, sizeof head_->partner_sn));
  // Only partner-stamped records compare the serial; replies to our own requests never clear the
  // window.
  if (clock == StampClock::kPartner && known != partner_sn) Clear(partner_sn);
  if (TooOld(clock, send_time, now)) return ReplayVerdict::kTooOld;

  ReplayEntry* const bucket = Bucket(tag);
  ReplayEntry* victim = nullptr;
  bool victim_stale = false;
  for (size_t i = 0; i < ways_; ++i) {
    ReplayEntry& e = bucket[i];
    // Clock 0 marks a free entry, and the first free one found is kept as the victim.
    if (e.clock == 0) {
      if (victim == nullptr || victim->clock != 0) victim = &e;
      continue;
    }
    if (e.tag == tag) return ReplayVerdict::kRepeat;
    // Once a free entry is chosen, the rest of the scan only looks for the tag.
    if (victim != nullptr && victim->clock == 0) continue;
    // A free entry first, then one that has aged out, then the oldest.
    const bool stale = TooOld(static_cast<StampClock>(e.clock), e.send_time, now);
    if (victim == nullptr || (stale && !victim_stale) ||
        (stale == victim_stale && e.send_time < victim->send_time)) {
      victim = &e;
      victim_stale = stale;
    }
  }
  // What the forgotten entry would have caught is refused from now on.
  if (victim->clock != 0) {
    // The floor never moves down, so an earlier eviction's bound is kept.
    int64_t& floor = static_cast<StampClock>(victim->clock) == StampClock::kPartner ? head_->partner_floor
                                                                                    : head_->local_floor;
    floor = std::max(floor, victim->send_time);
  }
  victim->tag = tag;
  victim->send_time = send_time;
  victim->clock = static_cast<uint8_t>(clock);
  if (clock == StampClock::kPartner && !head_->has_newest)
    head_->partner_floor = std::max(head_->partner_floor, send_time - first_slack_ - 1);
  // The newest partner stamp only moves forward.
  if (clock == StampClock::kPartner && (!head_->has_newest || send_time > head_->partner_newest)) {
    head_->partner_newest = send_time;
    head_->has_newest = 1;
  }
  return ReplayVerdict::kFresh;
}

}  // namespace dyo::comm
