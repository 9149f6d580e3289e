// The look for the partner's reply to a record this node put on the
// to-partner queue itself. Every record of one thread carries the same
// message number within an hour, so a reply is matched by number and command.
#pragma once

#include <cstdint>

#include "messaging/dyo_msg.h"
#include "node/command_table.h"

namespace dyo::boot {

enum class ReplyLook { kGot, kNone, kError };

// Takes, without waiting, the records numbered `msgIdn` from the from-partner
// queue until one of command `cmd` is found (others are dropped).
ReplyLook LookForReply(int64_t msgIdn, DYOCmd cmd, DYO_MSG* reply);

}  // namespace dyo::boot
