/*
 * Builds sealed cluster-log frames and sends them to the partner node's peer-link port for
 * scenarios. CaptureLogFrame turns a log text into the manager request the client would queue,
 * clears sendToRemote, backdates its send time, seals it into one fixed-size frame, saves it to a
 * file and sends it. ReplayFrameFile sends such a saved file again, byte for byte. Both send
 * through SendToPartner, which dials whatever partner address the local status store lists as in
 * use; each failure returns false with a reason in *why.
 */
#include "sim/peer_frame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/core_queries.h"
#include "core/mgr_request_record.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "daemon/lib/comm_link.h"
#include "messaging/msg_crypt.h"
#include "platform/unique_fd.h"

namespace dyo::sim {
namespace {

constexpr uint32_t kSendLogToRemote = 34;
constexpr int kClusterLog = 10;
constexpr timeval kSocketWait{5, 0};

// Appends strerror only when errno is nonzero, which is why callers zero errno before their first
// call.
bool Fail(std::string* why, const std::string& what) {
  *why = what + (errno != 0 ? std::string(": ") + strerror(errno) : "");
  return false;
}

// One connection to the partner's peer-link port (the address the sender
// uses now), the frame written whole, then the connection closed once the
// partner has read it.
bool SendToPartner(const std::vector<uint8_t>& frame, std::string* why) {
  errno = 0;
  char address[32] = {};
  // The address must fit in 31 characters plus the terminator; an empty value counts as no
  // partner.
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, address, sizeof address) != 1 ||
      address[0] == '\0')
    return Fail(why, "no partner address in use");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(comm::kPeerLinkPort);
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return Fail(why, std::string("bad address ") + address);
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid() ||
      setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &kSocketWait, sizeof kSocketWait) != 0 ||
      setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &kSocketWait, sizeof kSocketWait) != 0)
    return Fail(why, "socket");
  if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return Fail(why, std::string("connect to ") + address);
  // send may write part of the frame, so the loop resumes at the offset; EINTR retries, and
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t n = send(sock.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(why, "send");
    sent += static_cast<size_t>(n);
  }
  // Half-closing and then draining until the partner closes shows it has read the whole frame;
  // each recv gives up after kSocketWait.
  shutdown(sock.get(), SHUT_WR);
  char byte = 0;
  while (recv(sock.get(), &byte, 1, 0) > 0) {
  }
  return true;
}

}  // namespace

bool CaptureLogFrame(const std::string& path, uint64_t event_id, const std::string& text, int64_t age,
                     std::string* why) {
  DYO_LOG_RECORD log{};
  log.logType = kClusterLog;
  log.level = 1;
  log.eventId = event_id;
  // The record is zeroed and one byte is kept back, so the text stays terminated; longer text is
  // cut.
  std::strncpy(log.text1, text.c_str(), sizeof log.text1 - 1);
  // What the client puts on the manager's queue (no reply awaited) ...
  DYO_MGR_REQ req{};
  req.commandType = kSendLogToRemote;
  req.dataIn = &log;
  req.dataInSize = sizeof log;
  DYO_MSG msg{};
  errno = 0;
  if (!mgr::FillRequest(req, &msg)) return Fail(why, "no serial for the record");
  // ... goes to the partner unchanged once the local pass ran, with
  // sendToRemote cleared.
  msg.sendToRemote = 0;
  // Subtracts age in sendTime's own units, so the partner sees an older record.
  msg.sendTime -= age;
  std::vector<uint8_t> frame(DYO_FRAME_SIZE);
  if (DYOEncryptMsgNet(&msg, frame.data()) != 0) return Fail(why, "cannot seal the record");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  if (!out.flush()) return Fail(why, "cannot write " + path);
  return SendToPartner(frame, why);
}

bool ReplayFrameFile(const std::string& path, std::string* why) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file reads as empty and fails here, as does any short or long file.
  if (frame.size() != DYO_FRAME_SIZE) return Fail(why, "no whole frame in " + path);
  return SendToPartner(frame, why);
}

}  // namespace dyo::sim
