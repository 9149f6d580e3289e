/*
 * Runs the buzzer-off, fan-mode and buzzer-setting verbs through the callbacks in HwDeps, then
 * turns their results into the words shown for this node and the partner. BuzzerOff and SetFanMode
 * each send one request to the manager through AskManager, and ReadPartnerPart reads the reply
 * record and return code into an HwOutcome. SetBuzzerSetting makes no request; it only calls the
 * write, signal and send callbacks in that order. FormatHw renders any outcome as a line or a JSON
 * object, and NodeHwDeps wires the node's own functions in place of the fakes used by tests.
 */
#include "tools/buzzer.h"

#include <json-c/json.h>

#include <cstdlib>
#include <memory>

#include "core/core_queries.h"
#include "core/fan_mode.h"
#include "core/kivo_info.h"
#include "core/peer_text.h"
#include "node/hw_reply.h"
#include "node/tormd_signal.h"
#include "platform/timings.h"
#include "platform/tormd.h"

namespace dyo::tools {
namespace {

// Command types carried in DYO_MGR_REQ.commandType for the manager.
constexpr uint32_t kTurnOffBeep = 32;
constexpr uint32_t kSetRemoteFanSpeed = 45;
// 31 characters plus the terminator fill the 32 bytes.
constexpr size_t kMaxSetting = 31;  // the setting is read into 32 bytes
// The partner waits up to kTormdReadyChecks for its daemon before it sets
// the fan mode; the answer may take that long, and a little more.
constexpr std::chrono::seconds kFanReplyWait =
    timing::kTormdReadyChecks * timing::kRetryInterval + timing::kMgrReplyTimeout;

// The partner's part of a command that acts on both boards, from the
// manager's answer: `done` is the word for a partner that did it.
void ReadPartnerPart(int rc, const void* reply, uint32_t size, const char* done, HwOutcome* out) {
  // A payload that is empty or not a reply record gives no record, so only the return code decides
  // below.
  const auto record = hw::ReadReply(reply, size);
  if (rc == DYO_MGR_REQ_OK) {
    // On success, a missing record counts as the partner having done it.
    if (record && record->partner == DYO_HW_PARTNER_NOT_ASKED) {
      out->partner = "not asked";
      out->reason = record->reason;
    } else {
      out->partner = done;
    }
    out->ok = true;
    return;
  }
  out->ok = false;
  if (rc == DYO_MGR_REQ_FAILED && record && record->partner == DYO_HW_PARTNER_FAILED) {
    out->partner = "failed";
    out->reason = record->reason;
    return;
  }
  // A local failure means the manager never got as far as the partner.
  if (rc == DYO_MGR_REQ_FAILED && record && record->partner == DYO_HW_LOCAL_FAILED) {
    out->local = "failed";
    out->partner = "not asked";
    out->reason = record->reason;
    return;
  }
  // Every other return code, and a failure without a usable record, lands here. For example, a
  // timed-out request reads "the manager did not answer in time".
  out->partner = "unknown";
  out->reason = ClassifyReply(rc, nullptr, 0, "the command failed before the partner answered").reason;
}

// Sends `req` and reads the partner's part of the answer.
void AskManager(const HwDeps& deps, DYO_MGR_REQ* req, const char* done, HwOutcome* out) {
  const int rc = deps.send(req);
  // The reply buffer is freed with free on every path, and `dataOut` is cleared so `req` keeps no
  // pointer to it.
  const std::unique_ptr<void, decltype(&std::free)> reply(req->dataOut, &std::free);
  req->dataOut = nullptr;
  ReadPartnerPart(rc, reply.get(), req->dataOutSize, done, out);
}

}  // namespace

std::optional<int> ParseFanModeName(std::string_view name) {
  if (name == "cool") return fan::kCool;
  if (name == "quiet") return fan::kQuiet;
  if (name == "low-power") return fan::kLowPower;
  return std::nullopt;
}

bool IsBuzzerSetting(std::string_view value) {
  // The empty string and anything of 32 or more characters are refused before any character is
  // looked at.
  if (value.empty() || value.size() > kMaxSetting) return false;
  for (const char c : value)
    if (!peer::Keeps(c)) return false;
  return true;
}

HwOutcome BuzzerOff(const HwDeps& deps) {
  HwOutcome out;
  // Only ReadPartnerPart's local-failure case, or the unknown case below, replaces this.
  out.local = "silenced";  // unless the manager says it failed
  DYO_MGR_REQ req{};
  req.commandType = kTurnOffBeep;
  req.waitResponse = 1;
  AskManager(deps, &req, "silenced", &out);
  // With no record to read, this node's part is as unknown as the partner's.
  if (out.partner == "unknown") out.local = "unknown";
  return out;
}

HwOutcome SetFanMode(int mode, const HwDeps& deps) {
  HwOutcome out;
  // The partner is asked even when this board failed, so the operator still learns the partner's
  // part.
  const bool local_ok = deps.set_local_fan(mode) == 0;
  out.local = local_ok ? "set" : "failed";
  auto wire = fan::Encode(mode);
  DYO_MGR_REQ req{};
  req.commandType = kSetRemoteFanSpeed;
  req.waitResponse = 1;
  // `count()` gives whole seconds, which must exceed the partner's own wait for its daemon.
  req.timeout = kFanReplyWait.count();
  req.dataIn = wire.data();
  req.dataInSize = static_cast<uint32_t>(wire.size());
  AskManager(deps, &req, "set", &out);
  if (!local_ok) {
    out.ok = false;
    const std::string why = "this node's hardware monitor did not set the fan mode";
    // The local reason comes first, joined with "; " to any partner reason, and `ok` is false even
    // when the partner set its mode.
    out.reason = out.reason.empty() ? why : why + "; " + out.reason;
  }
  return out;
}

HwOutcome SetBuzzerSetting(const std::string& value, const HwDeps& deps) {
  HwOutcome out;
  // A failed write stops the verb: no signal is sent and the partner is not asked.
  if (deps.set_setting(value.c_str()) != 0) {
    out.local = "failed";
    out.partner = "not asked";
    out.reason = "the setting could not be written on this node";
    return out;
  }
  out.ok = true;
  out.local = "set";
  // A failed signal still lets the setting go to the partner.
  if (deps.signal_daemon() != 0) {
    out.ok = false;
    out.local = "set, hardware monitor not told";
    out.reason = "this node's hardware monitor did not take the change";
  }
  if (deps.send_setting() != 0) {
    out.ok = false;
    out.partner = "not sent";
    // Reasons join with "; ", so both failures read "...did not take the change; this node's
    // manager did not take the setting".
    out.reason +=
        std::string(out.reason.empty() ? "" : "; ") + "this node's manager did not take the setting";
  } else {
    // Nobody answers the copy: the passive partner stores it, any other
    // refuses it.
    out.partner = "sent";
  }
  return out;
}

std::string FormatHw(std::string_view command, const HwOutcome& out, bool json) {
  if (!json) {
    std::string line = std::string(command) + ": this node " + out.local + "; partner " + out.partner;
    if (!out.reason.empty()) line += " (" + out.reason + ")";
    return line + "\n";
  }
  // Owning the object frees it and every value added to it when this function returns.
  std::unique_ptr<json_object, decltype(&json_object_put)> obj(json_object_new_object(), &json_object_put);
  json_object_object_add(obj.get(), "command", json_object_new_string_len(command.data(), command.size()));
  json_object_object_add(obj.get(), "accepted", json_object_new_boolean(out.ok));
  json_object_object_add(obj.get(), "local", json_object_new_string(out.local.c_str()));
  json_object_object_add(obj.get(), "partner", json_object_new_string(out.partner.c_str()));
  // A null value is written as "reason":null.
  json_object_object_add(obj.get(), "reason",
                         out.reason.empty() ? nullptr : json_object_new_string(out.reason.c_str()));
  // The JSON text belongs to `obj`, so it is copied into the std::string before `obj` is freed.
  return std::string(json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN)) + "\n";
}

HwDeps NodeHwDeps() {
  HwDeps deps;
  // Any negative result becomes -1 and every other result becomes 0.
  deps.set_local_fan = [](int mode) { return KIVOFanAdjustDualModeSet(mode) < 0 ? -1 : 0; };
  deps.set_setting = [](const char* value) { return KLIBCINFOSetKeyValue("buzzeroffcfg", value); };
  deps.signal_daemon = DYOSendTormdSignal;
  deps.send_setting = KIVODYOSendBuzzerOffCfgToRemote;
  deps.send = DYOSendReqToMgr;
  return deps;
}

}  // namespace dyo::tools
