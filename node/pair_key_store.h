// Where a node keeps the pair's link key: the key file of the system it runs
// on (its own root, or md0 on the active node) and a copy on partition 3 of
// its boot flash, which a rewrite of the boot flash leaves alone. A board
// whose system was rebuilt takes the key back from partition 3.
#pragma once

#include <string>

#include "messaging/link_key.h"

namespace dyo::pairing {

// The copy's name on partition 3.
inline constexpr char kBootKeyName[] = "dyo_link.key";

// Stores `keys` as this node's key file and on partition 3. False (logged)
// when either fails.
bool StoreNodeKeys(const link::LinkKeys& keys);

// Brings the two copies in line at start: a usable key file is copied onto
// partition 3 when the copy there is missing or differs; a missing key file
// (or one holding the built-in key) is taken back from a usable copy on
// partition 3. Returns why the key file is still unusable (kNone: it is fine).
link::KeyFault SyncNodeKeys();

}  // namespace dyo::pairing
