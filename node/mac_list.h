// MAC address lists as ha.conf keeps them: "xx:xx:xx:xx:xx:xx" entries joined
// by ",", in a value read into DYO_CONF_MAC_ALL_SIZE bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/conf_store.h"

namespace dyo::mac {

// `entries` joined with "," as far as whole entries fit in `size` bytes with
// the terminating NUL: an entry that does not fit is left out with the ones
// after it (a warning names how many), never cut, since a cut address would
// name another port. "" when not even the first entry fits.
std::string JoinWhole(const std::vector<std::string>& entries, size_t size = DYO_CONF_MAC_ALL_SIZE);

}  // namespace dyo::mac
