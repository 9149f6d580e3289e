// Test support for the command handlers: a record of a command as each pass
// of its handler sees it, and the role and partner keys handlers read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/status_store.h"
#include "messaging/dyo_msg.h"
#include "node/command_table.h"

namespace dyo::testing {

// The serials of this node (the test writes it as the node's serial) and of
// its partner.
inline constexpr char kNodeSerial[] = "SNINVENTORY01";
inline constexpr char kPartnerSerial[] = "SNINVENTORY02";

// The pass in which a handler sees a record.
enum class From { kOrigin, kPeer, kReturn };

inline void Roles(int local, int remote) {
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, std::to_string(local).c_str()), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_ROLE, std::to_string(remote).c_str()), 0);
}

inline void PartnerAlive(bool yes) {
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, yes ? "yes" : "no"), 0);
}

// A record of command `cmd` in pass `from`: this node's serial and a
// request for the origin, the partner's for the peer pass, this node's
// answered record (with `result`) for the return pass.
inline DYO_MSG Msg(DYOCmd cmd, From from, int result = 1) {
  DYO_MSG m{};
  m.msgIdn = 7;
  m.isRequest = from == From::kReturn ? 0 : 1;
  m.waitResponse = 1;
  std::strcpy(m.sn, from == From::kPeer ? kPartnerSerial : kNodeSerial);
  m.commandType = DYOCmdId(cmd);
  m.result = result;
  return m;
}

// The return codes of a command's passes in a round trip between two nodes;
// kNotRun for a pass the command never reached.
inline constexpr int kNotRun = 99;
struct Trip {
  int origin = kNotRun;
  int peer = kNotRun;
  int back = kNotRun;
  bool operator==(const Trip&) const = default;
};
inline void PrintTo(const Trip& t, std::ostream* os) {
  *os << "{origin " << t.origin << ", peer " << t.peer << ", return " << t.back << "}";
}

}  // namespace dyo::testing
