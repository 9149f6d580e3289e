// Fuzzes the peer-link receiver's frame reader and record checks. The input
// is a byte stream from the partner: its first byte sets the size of the
// pieces the stream arrives in; every frame found is opened and its record
// checked; the input's head is also checked as a record as it stands, and
// sealed and opened again.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "daemon/lib/comm_frame_reader.h"
#include "daemon/lib/comm_record_check.h"
#include "messaging/frame_seal.h"
#include "messaging/link_key.h"

namespace {

using namespace dyo;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

void CheckRecord(DYO_MSG* m) {
  const comm::RecordRoute r = comm::CheckAndRouteRecord(m, "SNLOCAL01", "SNREMOTE2");
  Check(m->sn[sizeof m->sn - 1] == '\0' && m->processName[sizeof m->processName - 1] == '\0',
        "text fields bounded");
  if (r.verdict == comm::RecordVerdict::kAccepted) {
    Check(m->dataSize <= DYO_MSG_DATA_SIZE, "payload bounded");
    Check(r.queue == DYO_QUEUE_MGR_REQUEST || r.queue == DYO_QUEUE_FROM_REMOTE ||
              r.queue == DYO_QUEUE_HEARTBEAT,
          "queue 1, 6 or 7");
    Check((m->isRequest == 1 && std::strcmp(m->sn, "SNREMOTE2") == 0) ||
              (m->isRequest == 0 && std::strcmp(m->sn, "SNLOCAL01") == 0),
          "direction and serial");
  } else {
    Check(r.queue == 0, "dropped records go nowhere");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("DYO_LOG_FILE", "/dev/null", 1);
  setenv("DYO_TIME_SCALE", "0.0001", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Pieces of 131 bytes and up: the reader fills its whole buffer before it
  // looks at it, so the piece size changes only how often it reads (the
  // frame reader's tests cover single bytes), and a frame read a byte at a
  // time would cost tens of thousands of calls.
  const size_t piece = (1 + static_cast<size_t>(data[0])) * 131;
  const uint8_t* stream = data + 1;
  const size_t len = size - 1;

  // The head of the input as a record, checked as it stands, then sealed
  // and opened: what comes out is what went in.
  DYO_MSG m{};
  std::memcpy(&m, stream, std::min(len, sizeof m));
  DYO_MSG raw = m;
  CheckRecord(&raw);
  std::vector<uint8_t> frame(link::kFrameSize);
  DYO_MSG opened{};
  const link::LinkKeys& keys = link::DefaultLinkKeys();
  Check(link::SealFrame(keys, reinterpret_cast<const uint8_t*>(&m), frame.data()) == link::SealResult::kOk,
        "seal");
  Check(link::OpenFrame(keys, frame.data(), reinterpret_cast<uint8_t*>(&opened)) == link::SealResult::kOk,
        "open");
  Check(std::memcmp(&opened, &m, sizeof m) == 0, "round trip");

  // The stream through the reader.
  size_t pos = 0;
  const comm::StreamRead read = [&](uint8_t* buf, size_t want) -> ssize_t {
    const size_t n = std::min({want, piece, len - pos});
    std::memcpy(buf, stream + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  };
  comm::FrameReader reader;
  for (int i = 0; i < 64; ++i) {
    const auto outcome = reader.Next(read);
    if (outcome == comm::FrameReader::Outcome::kClosed) break;
    if (outcome != comm::FrameReader::Outcome::kFrame) continue;
    Check(std::memcmp(reader.frame(), link::kFramePrefix, link::kFramePrefixSize) == 0,
          "frame starts with prefix");
    DYO_MSG rec{};
    if (link::OpenFrame(keys, reader.frame(), reinterpret_cast<uint8_t*>(&rec)) == link::SealResult::kOk)
      CheckRecord(&rec);
  }
  Check(reader.bytes_received() <= len, "never reads past the stream");
  return 0;
}
