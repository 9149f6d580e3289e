/*
 * Tests CheckAndRouteRecord on hand-built records against two fixed serials. It covers the routing
 * of requests, replies and network heartbeats, each refusal verdict, unknown serials, and the
 * cutting of unterminated text fields.
 */
#include "daemon/lib/comm_record_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "node/command_table.h"
#include "platform/testing/temp_root.h"

namespace dyo::comm {
namespace {

constexpr char kLocal[] = "LOCAL0001";
constexpr char kRemote[] = "REMOTE002";

DYO_MSG Record(int isRequest, const char* sn, uint32_t command, uint32_t dataSize = 0) {
  DYO_MSG m{};
  m.isRequest = isRequest;
  // Copying at most size - 1 bytes into a zeroed record keeps sn NUL-terminated.
  std::strncpy(m.sn, sn, sizeof m.sn - 1);
  m.commandType = command;
  m.dataSize = dataSize;
  return m;
}

TEST(RecordCheck, RoutesAndDropsByDirectionSerialAndSize) {
  const uint32_t hb = DYOCmdId(DYOCmd::NetHeartbeat);
  const uint32_t takeover = DYOCmdId(DYOCmd::TakeOver);
  struct Case {
    const char* name;
    DYO_MSG msg;
    RecordVerdict verdict;
    int queue;
  };
  // The size bound is inclusive: exactly DYO_MSG_DATA_SIZE is accepted, one byte more or
  // 0xFFFFFFFF is refused. Serials compare exactly, so a difference in case is foreign.
  const Case cases[] = {
      {"partner request", Record(1, kRemote, takeover), RecordVerdict::kAccepted, DYO_QUEUE_MGR_REQUEST},
      {"reply to our request", Record(0, kLocal, takeover), RecordVerdict::kAccepted, DYO_QUEUE_FROM_REMOTE},
      {"network heartbeat", Record(1, kRemote, hb), RecordVerdict::kAccepted, DYO_QUEUE_HEARTBEAT},
      {"full payload", Record(1, kRemote, takeover, DYO_MSG_DATA_SIZE), RecordVerdict::kAccepted,
       DYO_QUEUE_MGR_REQUEST},
      {"foreign serial", Record(1, "OTHER", takeover), RecordVerdict::kForeignSerial, 0},
      {"serial differing in case", Record(1, "remote002", takeover), RecordVerdict::kForeignSerial, 0},
      {"empty serial", Record(1, "", takeover), RecordVerdict::kForeignSerial, 0},
      {"request with the local serial", Record(1, kLocal, takeover), RecordVerdict::kWrongDirection, 0},
      {"heartbeat with the local serial", Record(1, kLocal, hb), RecordVerdict::kWrongDirection, 0},
      {"reply with the partner serial", Record(0, kRemote, takeover), RecordVerdict::kWrongDirection, 0},
      {"neither request nor reply", Record(7, kRemote, takeover), RecordVerdict::kWrongDirection, 0},
      {"payload too large", Record(1, kRemote, takeover, DYO_MSG_DATA_SIZE + 1), RecordVerdict::kBadDataSize,
       0},
      {"payload size wrapped", Record(1, kRemote, takeover, 0xFFFFFFFFu), RecordVerdict::kBadDataSize, 0},
  };
  // Each case is a copy because the check writes into the record. A fresh root per case means the
  // log search sees only that case's lines.
  for (auto c : cases) {
    testing::TempRoot root;
    const RecordRoute r = CheckAndRouteRecord(&c.msg, kLocal, kRemote);
    EXPECT_EQ(r.verdict, c.verdict) << c.name;
    EXPECT_EQ(r.queue, c.queue) << c.name;
    if (c.verdict == RecordVerdict::kForeignSerial) {
      EXPECT_NE(root.Log().find("Msg is from another HA cluster? DROP MSG!"), std::string::npos) << c.name;
    }
  }
}

TEST(RecordCheck, AnUnknownSerialMatchesNothing) {
  testing::TempRoot root;
  DYO_MSG empty_sn = Record(1, "", DYOCmdId(DYOCmd::TakeOver));
  // An empty sn would equal an unknown partner serial as plain strings; it must still be refused
  // as foreign.
  EXPECT_EQ(CheckAndRouteRecord(&empty_sn, kLocal, "").verdict, RecordVerdict::kForeignSerial);
  DYO_MSG reply = Record(0, "", DYOCmdId(DYOCmd::TakeOver));
  // The same holds for a reply when the local serial is unknown.
  EXPECT_EQ(CheckAndRouteRecord(&reply, "", kRemote).verdict, RecordVerdict::kForeignSerial);
}

TEST(RecordCheck, UnterminatedTextFieldsAreCutWithinTheirWidth) {
  testing::TempRoot root;
  DYO_MSG m{};
  // Filling both fields with no NUL forces the check to cut them itself.
  std::memset(m.sn, 'S', sizeof m.sn);
  std::memset(m.processName, 'P', sizeof m.processName);
  m.isRequest = 1;
  // A 35-byte serial equals sn once its last byte becomes NUL, so the record is accepted as the
  // partner's request.
  const std::string long_remote(sizeof m.sn - 1, 'S');
  const RecordRoute r = CheckAndRouteRecord(&m, kLocal, long_remote);
  EXPECT_EQ(m.sn[sizeof m.sn - 1], '\0');
  EXPECT_EQ(m.processName[sizeof m.processName - 1], '\0');
  // 35 'S' after the cut: that is the partner's serial.
  EXPECT_EQ(r.verdict, RecordVerdict::kAccepted);
  // Only the last byte of processName is given up to the terminator.
  EXPECT_EQ(std::strlen(m.processName), sizeof m.processName - 1);
}

}  // namespace
}  // namespace dyo::comm
