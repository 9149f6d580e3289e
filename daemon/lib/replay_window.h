// The receiver's window of the records it took from the partner over the
// peer link: a record whose sealed bytes come again (on any connection) or
// that is too old to be live is refused, so a captured frame sent later
// runs nothing. A fixed table in one block of memory that every connection
// child shares; the caller serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messaging/frame_seal.h"

namespace dyo::comm {

// Whose clock stamped a record's sendTime: the partner's (its requests and
// heartbeats) or ours (replies keep the sendTime of our request).
enum class StampClock : uint8_t { kPartner = 1, kLocal = 2 };

enum class ReplayVerdict { kFresh, kRepeat, kTooOld };

// One record taken: its seal tag and sendTime. clock 0 marks a free entry.
struct ReplayEntry {
  link::SealTag tag;
  int64_t send_time;
  uint8_t clock;
  uint8_t reserved[7];
};
static_assert(sizeof(ReplayEntry) == 32, "ReplayEntry size");
static_assert(offsetof(ReplayEntry, tag) == 0, "ReplayEntry.tag");
static_assert(offsetof(ReplayEntry, send_time) == 16, "ReplayEntry.send_time");
static_assert(offsetof(ReplayEntry, clock) == 24, "ReplayEntry.clock");
static_assert(offsetof(ReplayEntry, reserved) == 25, "ReplayEntry.reserved");

// The block's head; the entries follow it.
struct ReplayHeader {
  uint64_t magic;
  uint32_t buckets;
  uint32_t ways;
  char partner_sn[40];     // whose requests set partner_newest, NUL-terminated
  int64_t partner_newest;  // newest sendTime of the partner's records taken
  int64_t partner_floor;   // the partner's records stamped at or before: too old
  int64_t local_floor;     // replies stamped at or before: too old
  uint8_t has_newest;
  uint8_t reserved[7];
};
static_assert(sizeof(ReplayHeader) == 88, "ReplayHeader size");
static_assert(offsetof(ReplayHeader, magic) == 0, "ReplayHeader.magic");
static_assert(offsetof(ReplayHeader, buckets) == 8, "ReplayHeader.buckets");
static_assert(offsetof(ReplayHeader, ways) == 12, "ReplayHeader.ways");
static_assert(offsetof(ReplayHeader, partner_sn) == 16, "ReplayHeader.partner_sn");
static_assert(offsetof(ReplayHeader, partner_newest) == 56, "ReplayHeader.partner_newest");
static_assert(offsetof(ReplayHeader, partner_floor) == 64, "ReplayHeader.partner_floor");
static_assert(offsetof(ReplayHeader, local_floor) == 72, "ReplayHeader.local_floor");
static_assert(offsetof(ReplayHeader, has_newest) == 80, "ReplayHeader.has_newest");
static_assert(offsetof(ReplayHeader, reserved) == 81, "ReplayHeader.reserved");

class ReplayWindow {
 public:
  // Bytes of a block of `buckets` x `ways` entries.
  static constexpr size_t BytesFor(size_t buckets, size_t ways) {
    return sizeof(ReplayHeader) + buckets * ways * sizeof(ReplayEntry);
  }

  // Works on `block` of BytesFor(buckets, ways) bytes; `buckets` is a power
  // of two. `max_age` is how far back in seconds a record may be stamped;
  // `first_slack` how far before the first partner record an empty window
  // takes.
  ReplayWindow(void* block, size_t buckets, size_t ways, int64_t max_age, int64_t first_slack);

  // Empties the block when its head is not the one of this geometry (a new
  // block, a damaged one, one of another size); an emptied window refuses
  // replies stamped at or before `local_floor` (the node's boot: no request
  // of an earlier boot waits for its reply). True when it was emptied.
  bool Prepare(int64_t local_floor);

  // Decides on a record from `partner_sn` (a request or heartbeat of the
  // partner) or for us (a reply), and records it when fresh.
  //  - kRepeat: its tag was taken before.
  //  - kTooOld: a partner record stamped more than max_age before the newest
  //    one taken from that partner, or more than first_slack before the first
  //    one an empty window took; a reply stamped more than max_age before
  //    `now`, or before the local floor; or one stamped no later than an
  //    entry the full table had to forget (a repeat of it could no longer be
  //    told).
  // A partner of another serial starts an empty window (the local floor
  // stays).
  ReplayVerdict Admit(const link::SealTag& tag, StampClock clock, int64_t send_time, int64_t now,
                      std::string_view partner_sn);

  // The newest partner stamp taken (for the log); 0 when none.
  int64_t partner_newest() const;

 private:
  bool TooOld(StampClock clock, int64_t send_time, int64_t now) const;
  ReplayEntry* Bucket(const link::SealTag& tag) const;
  void Clear(std::string_view partner_sn);

  ReplayHeader* head_;
  ReplayEntry* entries_;
  size_t buckets_, ways_;
  int64_t max_age_, first_slack_;
};

}  // namespace dyo::comm
