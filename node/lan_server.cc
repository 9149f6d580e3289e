// The LAN-check server: drops its own broadcasts, other chassis, repeated
// tokens and other daemon versions; releases the boot lock on a boot-done
// broadcast; otherwise stores the partner, sets the routes and answers with
// this node's facts (taking the boot lock for a partner that asks to boot).
#include "node/lan_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/heartbeat.h"
#include "node/host_if_info.h"
#include "node/hw_info.h"
#include "node/routing.h"
#include "node/version_readers.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dyo::lan {

void LanServer::ReleaseBootLock() {
  // Does nothing to the lock when none is held; either way `boot_lock_` ends null, so
  // HoldsBootLock is false afterwards.
  if (boot_lock_ != nullptr) DYOFileUnlock(&boot_lock_);
  boot_lock_ = nullptr;
}

bool LanServer::Admit(const DYO_LAN_CHECK_PACKET& req) {
  char id[32] = {};
  // The enclosure id is read anew for each request, so a changed id is picked up; after a failed
  // read the cached id is cleared.
  if (DYOGetEnclosureID(id, sizeof id) != 0) {
    DYO_ERR("Failed to get enclosure id");
    enclosure_id_.clear();
    return false;
  }
  if (enclosure_id_ != id) {
    DYO_NOTICE("Local enclosure id is '%s'", id);
    enclosure_id_ = id;
  }
  // This node's own broadcasts and other chassis are dropped before the token window, so their
  // tokens never enter it.
  if (local_sn_ == req.sn || enclosure_id_ != req.enclosureId) return false;
  // A request sent again, or one stamped long before the partner's newest,
  // is a captured one: it must neither move the boot lock nor the routes.
  // (A broadcast that came over two links is a repeat too, dropped quietly.)
  const dgram::RequestVerdict verdict = requests_.Admit(req.sn, req.token);
  if (verdict != dgram::RequestVerdict::kFresh) {
    // Repeats are dropped silently; every other non-fresh verdict is logged with the sender's
    // serial.
    if (verdict != dgram::RequestVerdict::kRepeat)
      DYO_WARN("Dropped a LAN check request of %.35s: %s", req.sn, dgram::Describe(verdict));
    return false;
  }
  const int local = DYOGetDaemonVersion();
  if (local < 1) {
    DYO_ERR("Failed to get local ha mgr daemon version");
    return false;
  }
  if (static_cast<int>(req.daemonVersion) != local) {
    DYO_ERR("The version of remote ha mgr(%d) is different from local(%d), try again",
            static_cast<int>(req.daemonVersion), local);
    return false;
  }
  return true;
}

// The local boot stage; takes the boot lock for the partner unless this node
// is processing its own boot.
int LanServer::TakeBootLockForPartner() {
  // A lock still held from an earlier request is released first, so each boot request decides
  // afresh.
  ReleaseBootLock();
  char text[4] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, text, sizeof text) < 0) {
    DYO_ERR("Failed to get boot status");
    return DYO_BOOT_STAGE_UNKNOWN;
  }
  // Unparseable text gives 0 from atoi.
  const int stage = std::atoi(text);
  // While the local stage is processing, no lock is taken, and the answer reports gotBootLock 0.
  if (stage == DYO_BOOT_STAGE_PROCESSING) return stage;
  if (DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &boot_lock_) != 0) {
    boot_lock_ = nullptr;
    DYO_ERR("Failed to get lock for boot procedure");
    return stage;
  }
  if (stage != DYO_BOOT_STAGE_DONE) DYO_ERR("Local hasn't booted done, no need to run communication daemon");
  return stage;
}

std::optional<LanServer::Answer> LanServer::Handle(const DYO_LAN_CHECK_PACKET& req, const std::string& from) {
  if (!Admit(req)) return std::nullopt;
  // Admit has already passed this packet through the token window and version check. A boot-done
  // broadcast only frees the lock; its sender waits for no answer.
  if (req.bootStage == DYO_BOOT_STAGE_DONE) {
    DYO_NOTICE("Get remote boot done broadcast");
    ReleaseBootLock();
    return std::nullopt;
  }
  char addr[20] = {};
  // At most 19 characters are copied, so addr stays NUL-terminated.
  std::strncpy(addr, from.c_str(), sizeof addr - 1);
  if (addr[0] == '\0') {
    DYO_ERR("Remote IP is empty");
    return std::nullopt;
  }
  if (GetRemoteIPToCommunicate(req.hostIPs, req.dyoIPs, addr) != 0) {
    DYO_ERR("Failed to get remote ip for communication");
    return std::nullopt;
  }
  if (DYOSetRouting(req.dyoIPs, req.dyoIfnames, "replace") != 0) DYO_ERR("Failed to set routing");
  if (DYOSetCommunicationInfo(addr, req.dyoIPs, req.sn) != 0) {
    DYO_ERR("Failed to set communication info");
    return std::nullopt;
  }

  Answer answer{};
  DYO_LAN_CHECK_PACKET& res = answer.packet;
  if (req.bootRequest) {
    // The answer carries whether the lock is now held and the local stage, which the client passes
    // to DecideBootOrder.
    const int stage = TakeBootLockForPartner();
    res.gotBootLock = HoldsBootLock() ? 1 : 0;
    if (HoldsBootLock() && stage == DYO_BOOT_STAGE_DONE)
      DYO_NOTICE("Another enclosure id gotten from server is '%s'", req.enclosureId);
    res.bootStage = static_cast<uint32_t>(stage);
  } else {
    DYO_NOTICE("Another enclosure id gotten from server is '%s'", req.enclosureId);
  }
  // Echoed so the client's confirming pass sees commInfoSet set and returns 1.
  res.bootRequest = req.bootRequest;
  res.commInfoSet = req.commInfoSet;
  PutText(res.sn, local_sn_);
  PutText(res.enclosureId, enclosure_id_);
  // The request's token back: the client takes only the answer to a
  // request it sent now, never a captured one.
  PutText(res.token, req.token);
  if (req.bootRequest) {
    // The failure key reflects the latest boot request: it is removed when the lock was taken and
    // set to "yes" otherwise.
    if (res.gotBootLock) {
      if (DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_GET_BOOT_LOCK_FAILED) != 0)
        DYO_ERR("Failed to remove getting boot lock fail key");
    } else if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_GET_BOOT_LOCK_FAILED, "yes") != 0) {
      DYO_ERR("Failed to set getting boot lock fail");
    }
  }
  DYO_HOST_IF_INFO info{};
  const int count = GetHostIFandIP(&info, 1);
  if (count < 0) {
    DYO_ERR("Failed to get host if and IP");
    return std::nullopt;
  }
  PutText(res.dyoIfnames, info.dyoIfnames);
  PutText(res.dyoIPs, info.dyoIPs);
  PutText(res.hostIPs, info.hostIPs);
  res.ifCount = static_cast<uint32_t>(count);
  DYO_ENC_LIST_INFO list{};
  if (DYOHWGetLocalEncList(&list, DYO_HW_SCAN_SLOTS) < 0) {
    DYO_ERR("Failed t oget local enc list");
    return std::nullopt;
  }
  res.visibleDisk = static_cast<uint32_t>(list.visibleDisk);
  if (DYOHWUtilGetEncListStr(&list, res.encListStr, sizeof res.encListStr) < 0)
    DYO_ERR("Failed to convert enclist to string");
  res.role = static_cast<uint32_t>(DYOGetLocalRole());
  // Not checked here, since Admit already required it to equal the request's version.
  res.daemonVersion = static_cast<uint32_t>(DYOGetDaemonVersion());
  if (DYOGetFlashVersion(res.flashVersion, sizeof res.flashVersion) != 0)
    DYO_ERR("Failed to get local falsh version");
  TerminateTexts(&res);
  // The reply goes to `addr` as left after GetRemoteIPToCommunicate, not necessarily to the
  // datagram's source.
  answer.addr = addr;
  return answer;
}

}  // namespace dyo::lan

// The loop ends only on a receive error other than EINTR. The server object, and any boot lock it
// holds, is released on return through its destructor.
extern "C" void DYOSrvToResRemoteLanChk(void) {
  dyo::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    DYO_ERR("Failed to open socket");
    return;
  }
  const int on = 1;
  if (setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    DYO_ERR("Failed to set socket");
    return;
  }
  sockaddr_in bind_addr{};
  bind_addr.sin_family = AF_INET;
  bind_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bind_addr.sin_port = htons(DYO_LAN_CHECK_PORT);
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&bind_addr), sizeof bind_addr) != 0) {
    DYO_ERR("Failed to bind: %s", std::strerror(errno));
    return;
  }
  char sn[36] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) < 0 || sn[0] == '\0') {
    DYO_ERR("Failed to get serial");
    return;
  }
  dyo::lan::LanServer server(sn);
  uint8_t buf[dyo::lan::kPacketSize + 64];
  for (;;) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      DYO_ERR("Failed to receive data");
      break;
    }
    DYO_LAN_CHECK_PACKET req;
    // Unauthenticated and wrong-size datagrams are dropped before any state changes.
    if (!dyo::lan::Open(std::span<const uint8_t>(buf, static_cast<size_t>(n)), &req)) {
      DYO_DEBUG("Dropped an unauthenticated LAN check datagram");
      continue;
    }
    char from_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof from_text);
    const auto answer = server.Handle(req, from_text);
    if (!answer) continue;
    const auto datagram = dyo::lan::Seal(answer->packet);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The reply goes to the sender's port, the one the client's unbound socket receives on.
    to.sin_port = from.sin_port;
    if (datagram.empty() || inet_pton(AF_INET, answer->addr.c_str(), &to.sin_addr) != 1 ||
        sendto(sock.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
            0) {
      // A failed reply is only logged, and the loop goes on.
      DYO_ERR("Failed to respond data(ip:%s, port:%d)", answer->addr.c_str(), ntohs(from.sin_port));
    }
  }
  DYO_ERR("DYOSrvToResRemoteLanChk() exit");
}
