#include "daemon/comm_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/comm_mgr_calls.h"
#include "daemon/lib/comm_frame_reader.h"
#include "daemon/lib/comm_link.h"
#include "daemon/lib/peer_intake.h"
#include "daemon/lib/replay_window_file.h"
#include "messaging/msg_queue.h"
#include "messaging/queue_cache.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::comm {
namespace {

void SetReceiveTimeout(int fd) {
  const timeval tv = ScaledTimeval(timing::kCommReceiveTimeout);
  while (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    DYO_ERR("Failed to set socket: %s", strerror(errno));
    SleepFor(timing::kLinkRetryInterval);
  }
}

// The partner's serial as the LAN check stored it; read without removing it,
// since every connection child needs it. Empty when it did not come in time.
std::string WaitRemoteSerial() {
  const auto start = MonotonicNow();
  for (;;) {
    char sn[kSerialBufferSize] = {};
    if (DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, sn, sizeof sn) == 1 &&
        sn[0] != '\0')
      return sn;
    if (MonotonicNow() - start >= Scaled(timing::kCommRemoteSnWait)) return {};
    SleepFor(timing::kRetryInterval);
  }
}

}  // namespace

void ServeConnection(UniqueFd conn, const char* local_sn) {
  SetReceiveTimeout(conn.get());
  const std::string remote_sn = WaitRemoteSerial();
  if (remote_sn.empty()) {
    DYO_ERR("Wait broadcast remote SN timeout");
    return;
  }
  if (DYOIsLocalHandlerReady() == 1 && !RefreshHealthyStatus()) {
    DYO_ERR("Failed to check healthy status");
    return;
  }

  FrameReader reader;
  DYO_MSG msg{};
  // The window is shared with every other connection child: a frame taken
  // on one connection is a repeat on all of them.
  SharedReplayWindow window;
  if (!window.ok()) DYO_ERR("No replay window: records of the partner are taken unchecked for repeats");
  PeerIntake intake(local_sn, remote_sn, window);
  // The queues records are routed to, kept open for the connection.
  msg::CachedQueue to_manager(DYO_QUEUE_MGR_REQUEST), from_remote(DYO_QUEUE_FROM_REMOTE),
      heartbeat(DYO_QUEUE_HEARTBEAT);
  const auto queue_for = [&](int queue) -> msg::CachedQueue& {
    return queue == DYO_QUEUE_HEARTBEAT     ? heartbeat
           : queue == DYO_QUEUE_MGR_REQUEST ? to_manager
                                            : from_remote;
  };
  const int fd = conn.get();
  const StreamRead read = [fd](uint8_t* buf, size_t len) { return recv(fd, buf, len, 0); };
  for (;;) {
    const auto outcome = reader.Next(read);
    if (outcome == FrameReader::Outcome::kClosed) {
      const int err = errno;
      conn.reset();
      DYO_ERR("Failed to recv: %s, ReceiveCount: %d",
              reader.last_read() == 0 ? "closed by peer" : strerror(err),
              static_cast<int>(reader.bytes_received()));
      return;
    }
    bool routed = false;
    if (outcome == FrameReader::Outcome::kFrame) {
      const int queue = intake.Take(reader.frame(), &msg, static_cast<int64_t>(time(nullptr)));
      if (queue != 0) {
        if (queue_for(queue).Send(&msg) != 0)
          DYO_ERR("Failed to send message: %s DROP MSG!", strerror(errno));
        else
          routed = true;
      }
    }
    if (!routed) SleepFor(timing::kRetryInterval);
  }
}

}  // namespace dyo::comm
