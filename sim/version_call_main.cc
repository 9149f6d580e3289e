// dyo_version_call: runs the daemon version exchange of the node library
// inside a simulated host, as the manager's processes would, so that
// scenarios can drive both nodes at once.
//
//   servers         the protocol-0, protocol-1 and daemon file servers
//                   (runs until killed)
//   check           one version check; prints "rc=N"
//   bare-datagram   sends a protocol-1 request that names version 9 and a
//                   newer, active partner, without the trailer, to the
//                   cluster link broadcast address
// Files are under DYO_ROOT. Exit status 0 unless the routine failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "node/net_status.h"
#include "node/version_check.h"
#include "node/version_packet.h"
#include "node/version_packet_check.h"

namespace {

int Servers() {
  if (DYOLoadNetStatus() != 0) return 1;
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      if (i == 0) DYOSrvToResRemoteDaemonVersionChk();
      if (i == 1) DYOSrvToResRemoteDaemonVersionChk_v1();
      if (i == 2) DYOBootSrvToSendDaemonToRemote();
      _exit(1);
    }
  }
  while (wait(nullptr) > 0) {
  }
  return 1;
}

int Check() {
  if (DYOLoadNetStatus() != 0) return 1;
  const int rc = DYOChkRemoteDaemonVersion();
  std::printf("rc=%d\n", rc);
  return 0;
}

int BareDatagram() {
  DYO_VERSION_PACKET_V1 p{};
  p.isActive = 1;
  p.bootDaemonVersion = 1;
  p.constantOne = 1;
  dyo::version::SetText(p.version, "9");
  dyo::version::SetText(p.sn, "FORGED");
  dyo::version::SetText(p.token, "1,1");
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(DYO_VERSION_PORT_V1);
  inet_pton(AF_INET, "169.254.255.255", &a.sin_addr);
  const bool sent = sendto(fd, &p, sizeof p, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == sizeof p;
  close(fd);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 2 ? argv[1] : "";
  if (what == "servers") return Servers();
  if (what == "check") return Check();
  if (what == "bare-datagram") return BareDatagram();
  std::fputs("usage: dyo_version_call servers | check | bare-datagram\n", stderr);
  return 2;
}
