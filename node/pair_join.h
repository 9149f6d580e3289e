// A board without the pair's key at its manager's start: it takes the key
// back from its boot flash when it can, and otherwise waits for an offer on
// the cluster link (an installation, or the operator's acceptance of this
// board on the active node) and joins the pair with what it is handed. The
// manager runs nothing that talks to the partner before this returns.
#pragma once

namespace dyo::pairing {

// Where the waiting board leaves its serial and pairing code for the
// operator (key/value: "sn", "code").
inline constexpr char kPairRequestFile[] = "/tmp/dyo/pair_request";

// True once this node has a usable key (at once when it already had one);
// false when its key file is unusable in a way only the operator can mend
// (wrong owner or mode, malformed), which is logged. A `booting` board (its
// first start since power-on) also waits when its key belongs to no pair
// its configuration names it in: a board taken from another pair.
bool AwaitPairKey(bool booting);

}  // namespace dyo::pairing
