/*
 * Runs the sender side of the peer link: Run repeats Cycle, and each cycle fails back what is
 * still queued for the partner, waits for the partner's broadcast addresses, reads this node's
 * own, then loops connecting, sealing msg_ into frame_ and writing it whole. msg_ starts as a
 * heartbeat built by PrepareRetryCommand and is replaced by the next to-partner record only after
 * a send succeeds, so a record that fails to go out is sent again on the next pass. try_ holds
 * both address lists and the current index that Connect and GetNextTryIP move through. A cycle
 * ends once the partner's handler was seen ready and then is not.
 */
#include "daemon/comm_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/msg.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/serial_number.h"
#include "core/status_file.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/comm_daemon.h"
#include "daemon/comm_mgr_calls.h"
#include "daemon/lib/comm_link.h"
#include "messaging/msg_crypt.h"
#include "messaging/msg_queue.h"
#include "messaging/queue_key.h"
#include "messaging/queue_receive.h"
#include "node/command_table.h"
#include "node/routing.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::comm {
namespace {

// Buffer sizes for the status reads: the single broadcast address, an address list (the partner's
// and this node's own), and the interface names.
constexpr int kAddressBufSize = 20;
constexpr int kAddressListSize = 180;
constexpr int kIfnamesSize = 306;

// Reads and removes a status key of the partner; nullopt when absent.
std::optional<std::string> TakeRemoteStatus(int key, int size) {
  // Zero-filled to the full size; the result is cut at the first NUL, so a short value comes back
  // without padding and any return other than 1 counts as absent.
  std::string buf(static_cast<size_t>(size), '\0');
  if (DYOGetAndRemoveHAStatus(DYO_NODE_REMOTE, key, buf.data(), size) != 1) return std::nullopt;
  buf.resize(strnlen(buf.data(), buf.size()));
  return buf;
}

}  // namespace

// status_watch_ follows the status store, so the loop rereads readiness and broadcast addresses
// only after a change.
Sender::Sender() : status_watch_(status::StorePath()) {}

// Cycle returns true to start over from fresh addresses and false only when this node's link
// addresses cannot be read.
int Sender::Run() {
  while (Cycle()) {
  }
  DYO_ERR("SocketMsgOut() End;");
  return -1;
}

void Sender::FailbackRecord(DYO_MSG* msg) {
  // Only this node's own requests wait here for an answer. A reply on its
  // way to the partner must not come back to our handlers, which would run
  // it as a request of the partner.
  if (msg->waitResponse == 0 || msg->isRequest != 1) return;
  // Turned into a reply carrying result 0 on the from-partner queue, so the local waiter gets an
  // answer instead of one that will not come over the link.
  msg->result = 0;
  msg->isRequest = 0;
  if (DYOSendMsgToQueue(DYO_QUEUE_FROM_REMOTE, msg) != 0)
    DYO_ERR("Failed to send message: %s DROP MSG!", strerror(errno));
}

// msg_ is failed back first, since it may be the record that never went out; then the to-partner
// queue is drained without waiting and each record is failed back in turn.
void Sender::FailbackAllCommands() {
  FailbackRecord(&msg_);
  const int id = msg::OpenQueue(DYO_QUEUE_TO_REMOTE);
  if (id < 0) {
    DYO_ERR("Failed to failback all commands on communication?");
    return;
  }
  DYO_MSG pending{};
  for (;;) {
    // Type 0 with IPC_NOWAIT takes the oldest record of any type and returns at once when the
    // queue is empty.
    const ssize_t size = msgrcv(id, &pending, DYO_MSG_TEXT_SIZE, 0, IPC_NOWAIT);
    if (size < 0) {
      if (errno == EINTR) continue;
      break;  // ENOMSG: drained
    }
    // A record whose accepted size is not the full text size is skipped, not failed back.
    if (msg::AcceptReceived(DYO_QUEUE_TO_REMOTE, &pending, size) != DYO_MSG_TEXT_SIZE) continue;
    FailbackRecord(&pending);
  }
}

// Blocks until the partner has broadcast both its address and its address list; each is taken once
// and kept while waiting for the other, so one found earlier is not lost.
void Sender::WaitRemoteAddresses() {
  std::optional<std::string> address, list;
  for (;;) {
    if (!address && (address = TakeRemoteStatus(DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, kAddressBufSize)))
      DYO_NOTICE("Get remote ip: %s", address->c_str());
    if (!list && (list = TakeRemoteStatus(DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, kAddressListSize)))
      DYO_NOTICE("Get remote ip list: %s", list->c_str());
    if (address && list) break;
    SleepFor(timing::kLinkRetryInterval);
  }
  try_.remote_address = *address;
  remote_list_text_ = *list;
  try_.list_valid = SplitAddressList(remote_list_text_, &try_.remote_list);
}

// Waits while this node's list is absent or empty; only a failed read (negative) or a list that
// does not split gives false. The first entry becomes the default local address.
bool Sender::ReadLocalAddresses() {
  char buf[kAddressListSize] = {};
  for (;;) {
    const int r = DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, buf, sizeof buf);
    if (r < 0) {
      DYO_ERR("Failed to get local dyo ips.");
      return false;
    }
    if (r == 1 && buf[0] != '\0') break;
    SleepFor(timing::kRetryInterval);
  }
  if (!SplitAddressList(buf, &try_.local_list)) return false;
  try_.local_address = try_.local_list.front();
  return true;
}

// Each cycle starts with a net heartbeat request that waits for no answer and has a fresh number,
// so FailbackRecord never returns it to local handlers.
void Sender::PrepareRetryCommand() {
  msg_ = DYO_MSG{};
  if (DYOGetOriginalSerialNumber(msg_.sn, sizeof msg_.sn) != 0) DYO_ERR("Failed to get local sn");
  msg_.isRequest = 1;
  msg_.waitResponse = 0;
  msg_.commandType = DYOCmdId(DYOCmd::NetHeartbeat);
  msg_.msgIdn = NewMessageNumber();
  // Stamped like every record: the partner refuses records stamped too long
  // before the newest it took.
  msg_.sendTime = static_cast<int64_t>(time(nullptr));
}

// Drops what this node knows of the partner's link: routes to its addresses through its
// interfaces, then its address keys. Each removal is tried even after an earlier step fails, and
// failures are only logged.
void Sender::ResetCommunicationInfo() {
  char ips[kAddressListSize] = {};
  char ifnames[kIfnamesSize] = {};
  bool ok = true;
  if (DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP, ips, sizeof ips) < 0 ||
      DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IFNAME, ifnames, sizeof ifnames) < 0) {
    DYO_NOTICE("Failed to get ha.status, dyo ip");
    ok = false;
  } else if (DYODelRouting(ips, ifnames) != 0) {
    DYO_NOTICE("Failed to delete DYO routes");
    ok = false;
  }
  if (DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP) != 0) {
    DYO_NOTICE("Failed to remove status DYO_STATUS_HOST_DYO_IP of remote");
    ok = false;
  }
  if (DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_IP) != 0) {
    DYO_NOTICE("Failed to remove status DYO_STATUS_HOST_IP of remote");
    ok = false;
  }
  if (!ok) DYO_NOTICE("Failed to reset communication info");
}

// A newly broadcast partner address that differs from the current one drops the connection so the
// next pass connects to it. The list is then awaited up to kCommNewRemoteListTries times; a
// changed, non-empty list that splits replaces the old one and restarts at index 0.
void Sender::TakeNewBroadcastAddress() {
  const auto address = TakeRemoteStatus(DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, kAddressBufSize);
  if (!address) return;
  DYO_NOTICE("Get new broadcast ip from ha.staus %s, original: %s", address->c_str(),
             try_.remote_address.c_str());
  if (*address != try_.remote_address) {
    Disconnect();
    try_.remote_address = *address;
  }
  std::optional<std::string> list;
  for (int i = 1; i <= timing::kCommNewRemoteListTries; ++i) {
    list = TakeRemoteStatus(DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, kAddressListSize);
    if (list) break;
    if (i < timing::kCommNewRemoteListTries) {
      DYO_NOTICE("Get new broadcast ip but no dyo ip ..., %d", i);
      SleepFor(timing::kRetryInterval);
    } else {
      DYO_NOTICE("Failed to get dyo ip list. but it is possible... %d", i);
    }
  }
  if (!list) return;
  DYO_NOTICE("Get new remote ip list: %s, orignal: %s", list->c_str(), remote_list_text_.c_str());
  if (*list != remote_list_text_ && !list->empty()) {
    std::vector<std::string> items;
    if (SplitAddressList(*list, &items)) {
      remote_list_text_ = *list;
      try_.remote_list = std::move(items);
      try_.list_valid = true;
      try_.index = 0;
    }
  }
}

// The alive-by-network and current-address keys are cleared only when a connection was up, so
// repeated calls while down write no status.
void Sender::Disconnect() {
  if (connected_) {
    if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, "no") != 0)
      DYO_ERR("Failed to set ha status that remote is alive by net");
    if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, "") != 0)
      DYO_ERR("Failed to set ha status for comm ip");
  }
  sock_.reset();
  connected_ = false;
}

// On success the socket stays in sock_ and connected_ is set; on failure the caller resets sock_
// and pauses before the next pass.
bool Sender::Connect() {
  sock_.reset();
  sock_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock_.valid()) {
    DYO_ERR("Failed to open socket: %s", strerror(errno));
    return false;
  }
  // With a local address the socket is bound to it so the connection leaves from that address; a
  // bind failure asks GetNextTryIP for the next address to try.
  if (!try_.local_address.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, try_.local_address.c_str(), &local.sin_addr) != 1 ||
        bind(sock_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      DYO_ERR("Failed to bind(%s): %s", try_.local_address.c_str(), strerror(errno));
      if (GetNextTryIP(try_, env_) != 0) DYO_ERR("Get next try ip failed");
      return false;
    }
  }
  const timeval tv = ScaledTimeval(timing::kCommSendTimeout);
  // Every frame goes out in one write: its last segment must not wait for
  // the acknowledgement of the ones before it.
  const int nodelay = 1;
  // A path that dies under an open connection (the cluster link unplugged)
  // drops segments silently: without a bound on unacknowledged data the
  // connection would look alive for minutes and the link would never move to
  // the partner's other address. Data unacknowledged for the send time-out
  // ends the connection, and the next send fails over to the next address.
  const unsigned user_timeout_ms = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Scaled(timing::kCommSendTimeout)).count());
  if (setsockopt(sock_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(sock_.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay) != 0 ||
      setsockopt(sock_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms) != 0) {
    DYO_ERR("Failed to set socket: %s", strerror(errno));
    return false;
  }
  const int count = static_cast<int>(try_.remote_list.size());
  // Attempts are logged only while retry_count is below the number of partner addresses; with
  // three addresses, attempts at retry_count 3 or more go unlogged.
  const bool report = try_.retry_count < count;
  if (report)
    DYO_NOTICE("current try:%d/%d, retry times:%d, %s", static_cast<int>(try_.index), count, try_.retry_count,
               try_.remote_address.c_str());
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kPeerLinkPort);
  const bool parsed = inet_pton(AF_INET, try_.remote_address.c_str(), &remote.sin_addr) == 1;
  // A failed connect pauses, then asks GetNextTryIP for the next address before returning.
  if (!parsed || connect(sock_.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (report) DYO_ERR("Failed to connect remote: %s", parsed ? strerror(errno) : "bad address");
    SleepFor(timing::kCommConnectRetryPause);
    if (GetNextTryIP(try_, env_) != 0) DYO_ERR("Get next try ip failed");
    return false;
  }
  DYO_NOTICE("Success to connect remote, local IP = %s, remote IP = %s", try_.local_address.c_str(),
             try_.remote_address.c_str());
  try_.connected_once = true;
  // Reset so a later outage is logged again from its first attempt.
  try_.retry_count = 0;
  connected_ = true;
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, try_.remote_address.c_str()) != 0)
    DYO_ERR("Failed to set ha status for comm ip");
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, "yes") != 0)
    DYO_ERR("Failed to set ha status that remote is alive by net");
  // Once the local handler is ready, a new connection also requests a health re-evaluation; if
  // that request fails the connection is dropped and connecting starts over on the next pass.
  if (DYOIsLocalHandlerReady() == 1 && !RefreshHealthyStatus()) {
    DYO_ERR("Failed to check healthy status");
    Disconnect();  // the next loop connects again
    return false;
  }
  return true;
}

// Writes frame_ whole, looping over partial sends and EINTR; MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE. A zero or failed send drops the connection and leaves msg_ in place.
bool Sender::SendFrame() {
  size_t sent = 0;
  while (sent < sizeof frame_) {
    const ssize_t n = send(sock_.get(), frame_ + sent, sizeof frame_ - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DYO_ERR("Failed to send(command: %d): %s", static_cast<int>(msg_.commandType),
              n < 0 ? strerror(errno) : "nothing sent");
      Disconnect();
      return false;
    }
    sent += static_cast<size_t>(n);
    if (sent < sizeof frame_)
      DYO_NOTICE("Wrong send message size(%zd correct:%zu) RESEND THE REST PART!", n, sizeof frame_);
  }
  return true;
}

// True on the first call after Cycle clears status_fresh_, then only when the watch reports a
// change: first pass true, a later pass with no change false.
bool Sender::StatusMayHaveChanged() {
  const bool changed = status_watch_.Changed();  // always, to take the events seen so far
  const bool again = changed || !status_fresh_;
  status_fresh_ = true;
  return again;
}

// Waits for the next to-partner record of full size; receive errors and wrong sizes are logged,
// the record dropped, and the wait resumes after a pause.
void Sender::TakeNextRecord() {
  for (;;) {
    const int size = to_remote_.Receive(&msg_, 0);
    if (size == DYO_MSG_TEXT_SIZE) return;
    if (size < 0)
      DYO_ERR("Failed to receive message: %s", strerror(errno));
    else
      DYO_ERR("Wrong message size(%d correct:%zu) DROP MSG!", size, static_cast<size_t>(DYO_MSG_TEXT_SIZE));
    SleepFor(timing::kRetryInterval);
  }
}

bool Sender::Cycle() {
  try_.remote_list.clear();
  try_.local_list.clear();
  remote_list_text_.clear();
  // Except on the very first cycle, everything still queued is failed back so local waiters get a
  // reply across a restart.
  if (!first_cycle_) FailbackAllCommands();
  first_cycle_ = false;

  WaitRemoteAddresses();
  if (!ReadLocalAddresses()) return false;
  PrepareRetryCommand();
  try_.retry_count = 0;
  try_.index = 0;
  // Start on the broadcast address's own link when the list holds it.
  const auto at = std::find(try_.remote_list.begin(), try_.remote_list.end(), try_.remote_address);
  if (at != try_.remote_list.end()) {
    // With list a,b,c and broadcast b, index becomes 1 and the local address the one at index 1,
    // or none when the local list is shorter.
    try_.index = static_cast<size_t>(at - try_.remote_list.begin());
    try_.local_address = try_.index < try_.local_list.size() ? try_.local_list[try_.index] : "";
  }
  // Reset so the drop-out check below starts each cycle from not yet seen ready.
  remote_handler_seen_ready_ = false;
  status_fresh_ = false;

  for (;;) {
    const bool status_changed = StatusMayHaveChanged();
    // Reread only when the status may have changed; otherwise the last value stands.
    if (status_changed) remote_handler_ready_ = DYOIsRemoteHandlerReady() == 1;
    const bool ready = remote_handler_ready_;
    // Only a fall from ready to not ready ends the cycle; a partner never seen ready keeps it
    // running.
    if (remote_handler_seen_ready_ && !ready) {
      DYO_NOTICE("Restart communication due to remote HB all lost");
      ResetCommunicationInfo();
      // Every heartbeat of the partner is lost: the connection carries
      // nothing any more, and the next cycle waits for the partner's
      // addresses without sending, so nothing would find it dead. It ends
      // here, and "alive by network" with it, until the partner connects
      // again.
      Disconnect();
      return true;
    }
    if (ready) remote_handler_seen_ready_ = true;

    // Captured before the send because TakeNextRecord overwrites msg_, and the notice must name
    // the record that went out.
    const bool locked_request =
        msg_.isRequest == 1 && DYOGetCmdLockGroupID(static_cast<int>(msg_.commandType)) > 0;
    const uint32_t command = msg_.commandType;
    const int64_t msg_idn = msg_.msgIdn;
    const int64_t send_time = msg_.sendTime;

    // May disconnect, in which case the connect step below runs on this same pass.
    if (status_changed) TakeNewBroadcastAddress();
    if (!connected_ && !Connect()) {
      sock_.reset();
      SleepFor(timing::kLinkRetryInterval);
      continue;
    }
    // After the pause msg_ is still the current record and is sealed again.
    if (DYOEncryptMsgNet(&msg_, frame_) != 0) {
      DYO_ERR("Failed to encrypt! DROP MSG!");
      SleepFor(timing::kLinkRetryInterval);
      continue;
    }
    if (!SendFrame()) {
      SleepFor(timing::kLinkRetryInterval);
      continue;
    }
    // Only a request whose command has a lock group gets the notice, and only after its frame went
    // out whole.
    if (locked_request && !SendMaintainLockNotice(command, msg_idn, send_time))
      DYO_ERR("Failed to send maintain lock cmd to state controller");
    TakeNextRecord();
  }
}

int SocketMsgOut() {
  static Sender sender;  // two 32 KiB buffers for the life of the process
  return sender.Run();
}

}  // namespace dyo::comm
