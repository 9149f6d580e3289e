// GetPassiveDebugDat (41): the requester's own /tmp/dyo goes into its
// destination directory, the partner packs its debug data and serves it, and
// the return pass fetches the archive into the destination the requester
// recorded (never one the partner's answer names).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/status_queries.h"
#include "node/debug_collect.h"
#include "node/file_transfer.h"
#include "node/kivoboot3.h"
#include "node/mgr_handlers.h"
#include "node/role_move.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr char kKivoboot3Mount[] = "/tmp/dyo/kivoboot3";
constexpr char kDyoDir[] = "/tmp/dyo";
constexpr char kCp[] = "/bin/cp";

// The origin's own status directory copied under the destination; failures
// are logged, the request goes on.
void CollectLocal(const std::string& destination) {
  const bool mounted = DYOMountKivoboot3(kKivoboot3Mount) == 0;
  if (!mounted) DYO_ERR("Failed to mount kivoboot3");
  const std::string into = destination + "/tmp";
  std::error_code ec;
  std::filesystem::create_directories(dyo::RootPath(into), ec);
  if (ec) {
    DYO_ERR("Failed to create folder '%s'", into.c_str());
  } else if (dyo::Exec({kCp, "-r", dyo::RootPath(kDyoDir), dyo::RootPath(into) + "/"}) != 0) {
    DYO_ERR("Failed to collect '%s'", kDyoDir);
  }
  if (mounted && DYOUmountKivoboot3(kKivoboot3Mount) != 0) DYO_ERR("Failed to umount kivoboot3");
}

int Origin(DYO_MSG* msg) {
  const size_t size = std::min<size_t>(msg->dataSize, sizeof msg->data);
  const std::string destination(msg->data, strnlen(msg->data, size));
  if (const auto why = dyo::debug::DestinationRefusal(destination)) {
    DYO_ERR("Refused the destination of the debug data: %s", why->c_str());
    dyo::move::PutReason(msg, *why);
    return -1;
  }
  const bool reachable = DYOIsRemoteAliveByExpanderHB() != 0 || DYOIsRemoteAliveByNet() != 0;
  std::string why;
  if (reachable && !dyo::debug::BeginCollection({msg->msgIdn, msg->sendTime, destination}, &why)) {
    dyo::move::PutReason(msg, why);
    return -1;
  }
  CollectLocal(destination);
  if (reachable) {
    msg->dataSize = 0;
    msg->sendToRemote = 1;
  } else {
    DYO_NOTICE("The partner is not reachable: only this node's debug data is collected");
  }
  return 0;
}

int Return(DYO_MSG* msg) {
  const auto pending = dyo::debug::EndCollection(msg->msgIdn, msg->sendTime);
  if (!pending) {
    DYO_ERR("No debug collection of this node waits for this answer");
    return -1;
  }
  if (DYOPartnerOutcome(msg) != 0) {
    DYO_ERR("The partner failed to collect its debug data");
    dyo::move::PutReason(msg, "the partner could not collect its debug data");
    return -1;
  }
  msg->dataSize = 0;
  // The destination was checked when the request came; it is checked again
  // now that the archive is about to land there.
  if (const auto why = dyo::debug::DestinationRefusal(pending->destination)) {
    DYO_ERR("Refused the destination of the debug data: %s", why->c_str());
    dyo::move::PutReason(msg, *why);
    return -1;
  }
  const auto partner = dyo::transfer::PartnerAddress();
  const std::string archive = pending->destination + "/" + dyo::debug::kArchiveName;
  if (!partner || DYOClientToReceiveFileFromRemote(partner->c_str(), archive.c_str()) != 0) {
    DYO_ERR("Failed to receive debug file from remote");
    dyo::move::PutReason(msg, "the partner's debug archive did not arrive");
    return -1;
  }
  return 0;
}

}  // namespace

int DYOHandleGetPassiveDebugDat(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return Origin(msg);
    case DYOPass::kPeer:
      msg->dataSize = 0;
      return dyo::debug::CollectAndServe() ? 0 : -1;
    case DYOPass::kReturn:
      return Return(msg);
  }
  return -1;
}
