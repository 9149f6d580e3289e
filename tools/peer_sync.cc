/*
 * Turns the sync-password and remote-exec verbs into one waited request each to this node's
 * manager, through the sender in PeerSyncDeps, so tests can replace the manager. Both verbs refuse
 * with a reason before sending when their input is not acceptable. The partner's reply is then
 * sorted by ClassifyReply or SendAndClassify into a CommandOutcome. The Format functions render
 * that outcome as text or as one line of JSON.
 */
#include "tools/peer_sync.h"

#include <json-c/json.h>

#include <cstdlib>
#include <memory>

#include "core/mgr_client.h"
#include "core/passwd_sync.h"
#include "platform/timings.h"

namespace dyo::tools {
namespace {

constexpr uint32_t kAskRemoteExecCommand = 22;
constexpr uint32_t kSyncPWToRemote = 42;

}  // namespace

// The production wiring: the core's password refusal check and DYOSendReqToMgr.
PeerSyncDeps NodePeerSyncDeps() { return {core::PasswdSyncRefusal, DYOSendReqToMgr}; }

CommandOutcome RequestPasswordSync(const PeerSyncDeps& deps) {
  // A non-empty refusal from the core stops the push before any request exists. The password
  // request carries no payload.
  if (std::string why = deps.passwd_refusal(); !why.empty()) return {false, why};
  DYO_MGR_REQ req{};
  req.commandType = kSyncPWToRemote;
  req.waitResponse = 1;
  return SendAndClassify(deps.send, &req, "the partner did not store the password");
}

RemoteExecOutcome RequestRemoteExec(std::string_view text, const PeerSyncDeps& deps) {
  if (text.empty()) return {{false, "the command line is empty"}, ""};
  if (text.find('\0') != std::string_view::npos) return {{false, "the command line holds a NUL byte"}, ""};
  // Sent with its NUL.
  if (text.size() + 1 > DYO_MGR_REQ_MAX_DATA_IN) return {{false, "the command line is too long"}, ""};
  // The text is copied into a std::string, whose data() ends in a NUL, so the NUL is sent too.
  // "echo hi" goes out as 8 bytes.
  std::string payload(text);
  DYO_MGR_REQ req{};
  req.commandType = kAskRemoteExecCommand;
  req.dataIn = payload.data();
  req.dataInSize = static_cast<uint32_t>(payload.size() + 1);
  req.waitResponse = 1;
  req.timeout = timing::kRemoteExecReplyWait.count();
  const int rc = deps.send(&req);
  // The reply buffer is owned from here on and freed with std::free on every path out of the
  // function.
  std::unique_ptr<void, decltype(&std::free)> reply(req.dataOut, &std::free);
  RemoteExecOutcome result{
      ClassifyReply(rc, reply.get(), req.dataOutSize, "the partner did not run the command"), ""};
  // Output is kept only for an accepted reply. Its length comes from dataOutSize, not from a NUL,
  // so the partner's bytes are copied as they are.
  if (result.outcome.accepted && reply && req.dataOutSize > 0)
    result.output.assign(static_cast<const char*>(reply.get()), req.dataOutSize);
  return result;
}

std::string FormatPasswordSync(const CommandOutcome& outcome, bool json) {
  return FormatOutcome("sync-password", "the partner has the administrator's password", outcome, json);
}

std::string FormatRemoteExec(const RemoteExecOutcome& result, bool json) {
  if (!json)
    return result.outcome.accepted ? result.output : "remote-exec failed: " + result.outcome.reason + "\n";
  std::unique_ptr<json_object, decltype(&json_object_put)> obj(json_object_new_object(), &json_object_put);
  json_object_object_add(obj.get(), "command", json_object_new_string("remote-exec"));
  json_object_object_add(obj.get(), "accepted", json_object_new_boolean(result.outcome.accepted));
  // Adding nullptr makes json-c write null, so "reason" is null on success and "output" is null on
  // failure.
  json_object_object_add(
      obj.get(), "reason",
      result.outcome.accepted ? nullptr : json_object_new_string(result.outcome.reason.c_str()));
  json_object_object_add(
      obj.get(), "output",
      result.outcome.accepted
          ? json_object_new_string_len(result.output.data(), static_cast<int>(result.output.size()))
          : nullptr);
  return std::string(json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN)) + "\n";
}

}  // namespace dyo::tools
