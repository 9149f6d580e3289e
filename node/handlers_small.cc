// The dispatcher's own small commands: Test, the peer-path echo, the
// reachability probe, the handler-ready notice and the partner's runtime
// status.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/runtime_status.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

namespace {

constexpr char kTestText[] = "This is a test!";
// The assert fixes the text at 16 bytes including its terminator; DYOHandleTest copies all 16 and
// leaves dataSize as it was.
static_assert(sizeof kTestText == 16);

// Marker lines of the peer-path echo, in the order they are added.
constexpr char kEchoOrigin[] = "DYO peer path echo: asked by the origin";
constexpr char kEchoPeer[] = "DYO peer path echo: answered by the partner";
constexpr char kEchoReturn[] = "DYO peer path echo: back at the origin";
// Bound on the echo text plus its terminator: the text keeps at most 1023 characters, and
// PutEchoText clears the first 1024 bytes.
constexpr size_t kEchoLimit = 1024;

// The text in `data`, bounded by `dataSize` and the echo limit.
std::string EchoText(const DYO_MSG* msg) {
  // Reading stops at the first NUL, at dataSize or at 1023 bytes, whichever comes first; a
  // dataSize of 0 gives an empty text.
  const size_t limit = std::min<size_t>({msg->dataSize, kEchoLimit - 1, sizeof msg->data});
  return std::string(msg->data, strnlen(msg->data, limit));
}

void PutEchoText(DYO_MSG* msg, std::string text) {
  // A longer text is cut, not refused: 1030 characters keep the first 1023, and dataSize becomes
  // 1024 with the terminator.
  if (text.size() > kEchoLimit - 1) text.resize(kEchoLimit - 1);
  std::memset(msg->data, 0, kEchoLimit);
  std::memcpy(msg->data, text.c_str(), text.size() + 1);
  msg->dataSize = static_cast<uint32_t>(text.size() + 1);
}

}  // namespace

int DYOHandleTest(DYO_MSG* msg) {
  std::memcpy(msg->data, kTestText, sizeof kTestText);
  return 0;
}

int DYOHandleAskRemoteInfo(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // Network reachability is checked on every pass, the partner's and the return included, so any
  // of them can fail here.
  if (!DYOIsRemoteAliveByNet()) {
    DYO_ERR("Can't communicate with remote by network");
    return -1;
  }
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      PutEchoText(msg, kEchoOrigin);
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      PutEchoText(msg, EchoText(msg) + "\n" + kEchoPeer);
      return 0;
    case DYOPass::kReturn:
      // At this point the data holds three lines, the origin's, the partner's and this one, in
      // that order; the result is still the partner's outcome.
      PutEchoText(msg, EchoText(msg) + "\n" + kEchoReturn);
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

int DYOHandleWaitRemoteResponse(DYO_MSG* msg) {
  if (!DYOIsRemoteAliveByNet()) return -1;
  return DYOHandlePassThrough(msg);
}

int DYOHandleNotifyRemoteHandlerReady(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return DYOSendDirect(msg);
    case DYOPass::kPeer:
      return 0;  // the state controller has recorded it
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

int DYOHandleSetRemoteRuntimeStatus(DYO_MSG* msg) {
  // Only 0 or 4 bytes are accepted: 4 carries the int32 status the partner sets, and 0 makes it
  // reload its status instead; any other size fails on every pass.
  if (msg->dataSize != 0 && msg->dataSize != 4) {
    DYO_ERR("Bad parameter %d", static_cast<int>(msg->dataSize));
    return -1;
  }
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (!DYOIsRemoteAliveByNet()) {
        DYO_ERR("Remote are not alive by net");
        return -1;
      }
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      if (msg->dataSize == 4) {
        int32_t value = 0;
        std::memcpy(&value, msg->data, sizeof value);
        if (DYOSetRuntimeStatus(value) != 0) {
          DYO_ERR("Failed to set ha runtime status");
          return -1;
        }
      } else if (DYOReloadRuntimeStatus() != 0) {
        DYO_ERR("Failed to reload ha runtime status");
        return -1;
      }
      // The answer goes back without data.
      msg->dataSize = 0;
      return 0;
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}
