// The LAN-check server's decision on one opened request: drop it, release
// the boot lock it holds for the partner (boot-done broadcast), or answer,
// after storing the partner and setting the routes, possibly taking the
// boot-procedure lock for a partner that asks to boot.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "node/datagram_token.h"
#include "node/lan_check.h"
#include "node/lan_packet.h"

namespace dyo::lan {

class LanServer {
 public:
  explicit LanServer(std::string local_sn) : local_sn_(std::move(local_sn)) {}
  ~LanServer() { ReleaseBootLock(); }
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  struct Answer {
    DYO_LAN_CHECK_PACKET packet;
    std::string addr;  // where to send it (the partner's cluster address)
  };
  // `from`: the sender's address text. Nothing when no answer is due.
  std::optional<Answer> Handle(const DYO_LAN_CHECK_PACKET& request, const std::string& from);
  bool HoldsBootLock() const { return boot_lock_ != nullptr; }

 private:
  void ReleaseBootLock();
  bool Admit(const DYO_LAN_CHECK_PACKET& request);
  int TakeBootLockForPartner();

  std::string local_sn_;
  std::string enclosure_id_;
  dgram::RequestWindow requests_;
  FILE* boot_lock_ = nullptr;
};

}  // namespace dyo::lan
