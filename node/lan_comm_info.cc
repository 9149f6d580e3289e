// Storing the partner found by the LAN check, and the boot-done broadcast
// that releases the boot lock the partner's server holds for this node.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/dyo_types.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/datagram_token.h"
#include "node/heartbeat.h"
#include "node/lan_check.h"
#include "node/lan_packet.h"
#include "node/version_readers.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

// Stores the partner as three remote status entries: address, cluster IP list and serial. It stops
// at the first failed write, so earlier entries may already be stored when it returns -1.
extern "C" int DYOSetCommunicationInfo(const char* addr, const char* dyoIPs, const char* sn) {
  if (addr == nullptr || dyoIPs == nullptr || sn == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  DYO_NOTICE("Accept new broadcast communication request: %s, %s, %s", addr, dyoIPs, sn);
  if (DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, addr) != 0) {
    DYO_ERR("Failed to set remtoe ip");
    return -1;
  }
  if (DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, dyoIPs) != 0) {
    DYO_ERR("Failed to set remote DYO ip");
    return -1;
  }
  if (DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, sn) != 0) {
    DYO_ERR("Failed to set remote SN");
    return -1;
  }
  return 0;
}

// Sends one sealed boot-done packet. A partner's server that admits it releases the boot lock it
// holds for this node and sends no answer, so 0 means only that the datagram went out.
extern "C" int DYOUnlockRemoteBootLock(void) {
  DYO_LAN_CHECK_PACKET p{};
  char sn[36] = {}, id[32] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) < 0 || DYOGetEnclosureID(id, sizeof id) != 0) {
    DYO_ERR("Failed to get serial or enclosure id");
    return -1;
  }
  const int version = DYOGetDaemonVersion();
  // The server admits only packets whose daemon version equals its own, so a version that cannot
  // be read stops the broadcast here.
  if (version < 1 || DYOGetFlashVersion(p.flashVersion, sizeof p.flashVersion) != 0) return -1;
  dyo::lan::PutText(p.sn, sn);
  dyo::lan::PutText(p.enclosureId, id);
  // A fresh token: the partner drops one it accepted already (or one
  // stamped long before) and would keep its boot lock.
  dyo::lan::PutText(p.token, dyo::dgram::NextToken());
  p.daemonVersion = static_cast<uint32_t>(version);
  // bootRequest and commInfoSet stay 0 from the zero initialisation, and the server acts on the
  // stage alone.
  p.bootStage = DYO_BOOT_STAGE_DONE;
  const auto datagram = dyo::lan::Seal(p);
  dyo::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DYO_LAN_CHECK_PORT);
  inet_pton(AF_INET, DYO_LAN_CHECK_BROADCAST, &to.sin_addr);
  if (datagram.empty() || !sock.valid() ||
      setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      sendto(sock.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
          0) {
    DYO_ERR("Failed to broadcast boot done");
    return -1;
  }
  return 0;
}
