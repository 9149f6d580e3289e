// The LAN-check client: broadcasts requests until a partner of the same
// chassis and daemon version answers, stores it and sets the routes, confirms
// with a second exchange to that partner and, in boot mode, settles the boot
// order through the boot-procedure lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/datagram_token.h"
#include "node/heartbeat.h"
#include "node/host_if_info.h"
#include "node/hw_info.h"
#include "node/lan_boot_order.h"
#include "node/lan_check.h"
#include "node/lan_packet.h"
#include "node/routing.h"
#include "node/version_readers.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"

namespace dyo::lan {
namespace {

using namespace std::chrono_literals;

// One run of the LAN check. Its state carries across the exchanges of a single Run: the tokens
// sent and seen, the failure count of the lock, and the destination, which narrows from the
// broadcast address to the partner.
class Client {
 public:
  // The lock handle belongs to the caller. Run may release it and take it again, and the entry
  // point releases it on a -1 result. `result` may be null, and then no status is written.
  Client(bool boot, FILE** lock, DYO_LAN_CHECK_RESULT* result) : boot_(boot), lock_(lock), result_(result) {}
  int Run();

 private:
  bool TakeBootLock();  // one attempt a second within the budget
  bool Yield();
  bool Setup();
  bool FillRequest();
  // 1 a response in `res_`, 0 none after three attempts, 3 send failed, -1 error.
  int Exchange();

  bool boot_;
  FILE** lock_;
  DYO_LAN_CHECK_RESULT* result_;
  // Opened by Setup, so Exchange must not run before Setup succeeds.
  UniqueFd sock_;
  // Starts as the broadcast address. After the first authenticated answer, Exchange overwrites it
  // with the sender, so every later request in this Run goes to that partner alone.
  sockaddr_in dest_{};
  // `req_` persists across the loop: FillRequest sets the identity fields once, Exchange refreshes
  // the interfaces, token and enclosure list on every attempt, and Run sets commInfoSet and clears
  // bootRequest for the confirming pass.
  DYO_LAN_CHECK_PACKET req_{}, res_{};
  // The source of the accepted answer, used by Run as the partner's address.
  sockaddr_in res_from_{};
  std::string local_sn_, enclosure_id_;
  int local_version_ = -1;
  // Shared by TakeBootLock and Yield and never reset, so kLockBudget bounds every failed lock
  // attempt of the whole Run, not each wait.
  int lock_failures_ = 0;
  // `sent_` holds the tokens this client issued and `seen_` the tokens already answered. An answer
  // must be in the first and not in the second.
  dgram::RecentTokens sent_, seen_;
};

constexpr int kLockBudget = 300;
// Sends per Exchange call, each with its own receive deadline.
constexpr int kAttempts = 3;
constexpr int kPartnerChecks = 11;

// Stores the stage as decimal text under the local boot-stage key; true only when the store
// returns 0.
bool SetStage(int stage) {
  return DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, std::to_string(stage).c_str()) == 0;
}

bool Client::TakeBootLock() {
  while (DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, lock_) != 0) {
    *lock_ = nullptr;
    DYO_NOTICE("Failed to get lock for boot procedure");
    if (++lock_failures_ >= kLockBudget) {
      DYO_ERR("Wait for remote boot done timeout");
      return false;
    }
    SleepFor(timing::kRetryInterval);
  }
  return true;
}

// Waits up to 11 s for the partner's expander heartbeat; frees the boot
// lock by force when the partner does not show.
void WaitForPartnerOrForceUnlock() {
  for (int i = 0; i < kPartnerChecks; ++i) {
    if (DYOGetRemoteExpanderHB() == 1) return;
    SleepFor(timing::kRetryInterval);
  }
  DYO_ERR("Remote is not found now, force to unlock boot lock and go on booting");
  // A failed forced unlock is only logged; the caller goes on trying the lock regardless.
  if (DYOForceFileUnlock(DYO_LOCK_BOOT_PROCEDURE) != 0) DYO_ERR("Failed to force to unlock boot lock");
}

// Hands the boot lock to the partner. It releases what this node holds, pauses, waits for the
// partner's heartbeat (or forces the lock free), then retakes the lock, checking for the partner
// again between attempts. It returns false once the shared budget is spent, leaving `*lock_` null.
bool Client::Yield() {
  if (*lock_ != nullptr) DYOFileUnlock(lock_);
  SleepFor(timing::kBootYieldPause);
  WaitForPartnerOrForceUnlock();
  while (DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, lock_) != 0) {
    *lock_ = nullptr;
    DYO_NOTICE("Failed to get lock for boot procedure");
    if (++lock_failures_ >= kLockBudget) {
      DYO_ERR("Wait for remote boot done timeout");
      return false;
    }
    SleepFor(timing::kRetryInterval);
    WaitForPartnerOrForceUnlock();
  }
  return true;
}

bool Client::Setup() {
  sock_ = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock_.valid()) {
    DYO_ERR("Failed to open socket");
    return false;
  }
  dest_.sin_family = AF_INET;
  dest_.sin_port = htons(DYO_LAN_CHECK_PORT);
  inet_pton(AF_INET, DYO_LAN_CHECK_BROADCAST, &dest_.sin_addr);
  const int on = 1;
  // Splits the scaled time-out into a timeval, e.g. 2.5 s gives tv_sec 2 and tv_usec 500000.
  const double wait = Scaled(timing::kLanCheckReceiveTimeout).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait);
  tv.tv_usec = static_cast<suseconds_t>((wait - std::floor(wait)) * 1e6);
  // A zero SO_RCVTIMEO means no time-out at all, so a value rounding to zero is raised to 1 ms to
  // keep receives bounded.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  if (setsockopt(sock_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      setsockopt(sock_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    DYO_ERR("Failed to set socket");
    return false;
  }
  return true;
}

bool Client::FillRequest() {
  req_.bootRequest = boot_ ? 1 : 0;
  char id[32] = {};
  if (DYOGetEnclosureID(id, sizeof id) != 0) {
    DYO_ERR("Failed to get enclosure id");
    return false;
  }
  enclosure_id_ = id;
  DYO_INFO("Local enclosure id is '%s'", id);
  PutText(req_.enclosureId, enclosure_id_);
  char sn[36] = {};
  // The serial must be non-empty, since Run drops any answer whose serial equals it as this node's
  // own.
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) < 0 || sn[0] == '\0') {
    DYO_ERR("Failed to get serial");
    return false;
  }
  local_sn_ = sn;
  PutText(req_.sn, local_sn_);
  local_version_ = DYOGetDaemonVersion();
  // Kept so Run can compare it with the partner's version; a value below 1 stops the check before
  // anything is sent.
  if (local_version_ < 1) {
    DYO_ERR("Failed to get local ha mgr daemon version");
    return false;
  }
  req_.daemonVersion = static_cast<uint32_t>(local_version_);
  if (DYOGetFlashVersion(req_.flashVersion, sizeof req_.flashVersion) != 0) {
    DYO_ERR("Failed to get flash version");
    return false;
  }
  return true;
}

// Each attempt rebuilds the changing parts of the request, sends it to `dest_` and reads until
// that attempt's deadline. With three attempts and no valid answer it returns 0.
int Client::Exchange() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    DYO_HOST_IF_INFO info{};
    const int count = GetHostIFandIP(&info, 1);
    if (count < 0) {
      DYO_ERR("Failed to get host if and IP");
      return -1;
    }
    req_.ifCount = static_cast<uint32_t>(count);
    PutText(req_.dyoIfnames, info.dyoIfnames);
    PutText(req_.dyoIPs, info.dyoIPs);
    PutText(req_.hostIPs, info.hostIPs);
    // A new token for each attempt, remembered in `sent_`, so an answer to any earlier attempt of
    // this Run is still accepted.
    PutText(req_.token, dgram::NextToken());
    sent_.Remember(req_.token);
    DYO_ENC_LIST_INFO list{};
    if (DYOHWGetLocalEncList(&list, DYO_HW_SCAN_SLOTS) < 0) {
      DYO_ERR("Failed to get local enc list");
      return -1;
    }
    req_.visibleDisk = static_cast<uint32_t>(list.visibleDisk);
    if (DYOHWUtilGetEncListStr(&list, req_.encListStr, sizeof req_.encListStr) < 0)
      DYO_ERR("Failed to convert enclist to string");
    req_.role = static_cast<uint32_t>(DYOGetLocalRole());
    if (result_ != nullptr) {
      // The status is reset to OK on every attempt. It becomes a link error when the last
      // enclosure's link on this host's side is unlinked: host type LOCATION_1 reads
      // linkStatus[0], and any other type reads [1]. The length check keeps the index inside the
      // array.
      result_->status = DYO_LAN_CHECK_OK;
      if (list.encListLength > 0 && list.encListLength <= DYO_MAX_ENCLOSURES) {
        const DYO_ENC_INFO& last = list.enc[list.encListLength - 1];
        const int index = list.hostType == DYO_HOST_TYPE_LOCATION_1 ? 0 : 1;
        if (last.linkStatus[index] == DYO_ENC_UNLINKED) {
          DYO_ERR("Enclist link error at %.*s", static_cast<int>(sizeof last.encId), last.encId);
          result_->status = DYO_LAN_CHECK_LINK_ERROR;
        }
      }
    }
    const auto datagram = Seal(req_);
    // An empty datagram means Seal had no link key, and it is handled like a failed send,
    // returning 3.
    if (datagram.empty() || sendto(sock_.get(), datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&dest_), sizeof dest_) < 0) {
      DYO_ERR("Failed to broadcast: %s", std::strerror(errno));
      return 3;
    }
    // Wait for an authenticated answer within this attempt's time-out;
    // anything else is dropped without ending the wait early.
    const auto deadline = MonotonicNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               Scaled(timing::kLanCheckReceiveTimeout));
    while (MonotonicNow() < deadline) {
      uint8_t buf[kPacketSize + 64];
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          recvfrom(sock_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      // EINTR retries within the same deadline. Any other error, including the receive time-out,
      // ends this attempt and moves on to the next broadcast.
      if (n < 0) {
        if (errno == EINTR) continue;
        DYO_ERR("Failed to receive response: %s", std::strerror(errno));
        break;
      }
      // An answer carries the token of the request it answers: one to no
      // request of this check (a captured answer sent again) is dropped.
      if (!Open(std::span<const uint8_t>(buf, static_cast<size_t>(n)), &res_) || !sent_.Seen(res_.token) ||
          seen_.Seen(res_.token))
        continue;
      // Remembered so that the same answer, replayed later, is dropped even though its token is
      // still in `sent_`.
      seen_.Remember(res_.token);
      res_from_ = from;
      dest_ = from;  // the partner answers from here on
      return 1;
    }
  }
  return 0;
}

// Returns -1 on error, 0 when no partner answered, 3 when a send failed, 2 when this node boots
// first, and 1 once the partner confirms it stored this node.
int Client::Run() {
  if (boot_) {
    if (!SetStage(DYO_BOOT_STAGE_CHECKING)) {
      DYO_ERR("Failed to set boot status as starting");
      return -1;
    }
    // Any lock the caller already holds is dropped before TakeBootLock takes it again into the
    // same handle.
    if (*lock_ != nullptr) DYOFileUnlock(lock_);
    if (!TakeBootLock()) return -1;
  }
  if (!Setup() || !FillRequest()) return -1;
  for (;;) {
    const int got = Exchange();
    if (got != 1) return got;
    DYO_NOTICE("Another enclosure id gotten from client is '%s'", res_.enclosureId);
    // An answer from this node's own serial or from another chassis is skipped, and each skip
    // starts a fresh Exchange with three new attempts.
    if (local_sn_ == res_.sn || enclosure_id_ != res_.enclosureId) continue;
    if (static_cast<int>(res_.daemonVersion) != local_version_) {
      DYO_ERR("The version of remote ha mgr(%d) is different from local(%d), try again",
              static_cast<int>(res_.daemonVersion), local_version_);
      continue;
    }
    if (result_ != nullptr) {
      // Only an active partner's differing enclosure list is flagged, and this overrides a link
      // error set by Exchange.
      if (res_.role == DYO_ROLE_ACTIVE && std::strcmp(res_.encListStr, req_.encListStr) != 0)
        result_->status = DYO_LAN_CHECK_ENC_LIST_DIFFERS;
      result_->ifCountDiffers = res_.ifCount != req_.ifCount ? 1 : 0;
      PutText(result_->localFlashVersion, req_.flashVersion);
      PutText(result_->remoteFlashVersion, res_.flashVersion);
    }
    // Boot order is settled only on the first pass, since bootRequest is cleared before the
    // confirming pass.
    if (boot_ && req_.bootRequest) {
      switch (DecideBootOrder(res_.gotBootLock != 0, static_cast<int>(res_.bootStage), local_sn_, res_.sn)) {
        // Returns 2 at once, without storing the partner or setting routes.
        case BootOrder::kBootFirst:
          if (!SetStage(DYO_BOOT_STAGE_PROCESSING)) {
            DYO_ERR("Failed to set boot status as processing");
            return -1;
          }
          return 2;
        case BootOrder::kPartnerDone:
          if (!SetStage(DYO_BOOT_STAGE_PROCESSING)) {
            DYO_ERR("Failed to set boot status as processing");
            return -1;
          }
          break;
        case BootOrder::kRetry:
        case BootOrder::kKeepLockRetry:
          SleepFor(timing::kRetryInterval);
          continue;
        case BootOrder::kYield:
          if (!Yield()) return -1;
          SleepFor(timing::kRetryInterval);
          continue;
        case BootOrder::kError:
          return -1;
      }
    }
    // The server echoes the request's commInfoSet, so this holds only on the confirming pass,
    // ending the check with 1.
    if (res_.commInfoSet) return 1;
    char addr[20] = {};
    inet_ntop(AF_INET, &res_from_.sin_addr, addr, sizeof addr);
    if (addr[0] == '\0') {
      DYO_ERR("Remote IP is empty");
      return -1;
    }
    if (GetRemoteIPToCommunicate(res_.hostIPs, res_.dyoIPs, addr) != 0) {
      DYO_ERR("Failed to get remote ip for communication");
      return -1;
    }
    // A routing failure is only logged; the partner is still stored.
    if (DYOSetRouting(res_.dyoIPs, res_.dyoIfnames, "replace") != 0) DYO_ERR("Failed to set route");
    if (DYOSetCommunicationInfo(addr, res_.dyoIPs, res_.sn) != 0) {
      DYO_ERR("Failed to set communication info");
      return -1;
    }
    // The confirming pass tells the partner this side stored it and no longer asks to boot, and it
    // goes to `dest_`, which is now the partner.
    req_.commInfoSet = 1;
    req_.bootRequest = 0;
    SleepFor(timing::kLanCheckConfirmPause);
  }
}

}  // namespace
}  // namespace dyo::lan

extern "C" int DYOChkRemoteByLan(int bootMode, FILE** lockHandle, DYO_LAN_CHECK_RESULT* result) {
  // Boot mode needs a lock handle; outside boot mode it may be null.
  if (bootMode && lockHandle == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int rc = dyo::lan::Client(bootMode != 0, lockHandle, result).Run();
  // Only a -1 result releases the caller's lock. With 2, for instance, the lock stays held by the
  // caller.
  if (rc == -1 && lockHandle != nullptr && *lockHandle != nullptr) DYOFileUnlock(lockHandle);
  return rc;
}
