/*
 * Runs the three power verbs in a fixed order. First comes the handler's own refusal check, then
 * the halt-blocking check for the nodes that go down, then one request to the manager. The pair's
 * shutdown is sent without waiting. The partner verbs wait a bounded time for a refusal. A
 * time-out then hands the outcome to wait_remote_gone, which watches for the partner to disappear.
 * HaltBlockers turns the halt record into the operator's reason. NodePowerDeps wires the real
 * checks, including a probe of the role-move lock.
 */
#include "tools/power.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/core_queries.h"
#include "core/file_lock.h"
#include "node/power.h"
#include "platform/timings.h"

namespace dyo::tools {
namespace {

constexpr uint32_t kShutdownHA = 13;
constexpr uint32_t kShutdownRemote = 14;
constexpr uint32_t kAskHostReboot = 20;

// The text after the switch is reached only by a value that names no enumerator.
const char* CommandName(PowerVerb verb) {
  switch (verb) {
    case PowerVerb::kShutdownPair:
      return "shutdown";
    case PowerVerb::kShutdownPartner:
      return "shutdown --partner";
    case PowerVerb::kRebootPartner:
      return "reboot --partner";
  }
  return "";
}

const char* AcceptedText(PowerVerb verb) {
  switch (verb) {
    case PowerVerb::kShutdownPair:
      return "the partner powers off, then this node";
    case PowerVerb::kShutdownPartner:
      return "the partner powered off";
    case PowerVerb::kRebootPartner:
      return "the partner is restarting";
  }
  return "";
}

// The first block gets the "halt blocking tasks: " prefix and later blocks are joined with "; ".
// With both nodes blocked this gives "halt blocking tasks: this node: backup; partner:
// scrub,update". A block with no task names shows "(not named)".
void AddBlock(std::string* text, const char* who, int32_t has, const char* tasks) {
  if (has == 0) return;
  *text += text->empty() ? "halt blocking tasks: " : "; ";
  *text += who;
  *text += ": ";
  *text += tasks[0] != '\0' ? tasks : "(not named)";
}

}  // namespace

std::string HaltBlockers(const DYO_HALT_CHECK& record, int flags) {
  // Working on a copy lets both texts be cut to their last byte without touching the caller's
  // record, so a text filled to the end still ends in a NUL.
  DYO_HALT_CHECK r = record;
  r.originText[sizeof r.originText - 1] = '\0';
  r.partnerText[sizeof r.partnerText - 1] = '\0';
  std::string text;
  if ((flags & DYO_HALT_ORIGIN) != 0) AddBlock(&text, "this node", r.originHas, r.originText);
  if ((flags & DYO_HALT_PARTNER) != 0) AddBlock(&text, "partner", r.partnerHas, r.partnerText);
  return text;
}

CommandOutcome RequestPower(PowerVerb verb, const PowerDeps& deps) {
  std::string why = deps.refusal(verb);
  if (!why.empty()) return {false, why};

  // Only the pair's shutdown checks this node's tasks as well, since only that verb takes this
  // node down too.
  const int flags = verb == PowerVerb::kShutdownPair ? DYO_HALT_ORIGIN | DYO_HALT_PARTNER : DYO_HALT_PARTNER;
  DYO_HALT_CHECK halt{};
  if (deps.halt_check(flags, &halt) != 0) return {false, "the halt-blocking tasks could not be checked"};
  why = HaltBlockers(halt, flags);
  if (!why.empty()) return {false, why};

  DYO_MGR_REQ req{};
  int32_t target = 0;  // the partner
  switch (verb) {
    case PowerVerb::kShutdownPair:
      req.commandType = kShutdownHA;
      req.waitResponse = 0;
      // The pair's shutdown returns here, so it never gets the wait and timeout set below.
      return SendAndClassify(deps.send, &req, "");
    case PowerVerb::kShutdownPartner:
      req.commandType = kShutdownRemote;
      break;
    case PowerVerb::kRebootPartner:
      req.commandType = kAskHostReboot;
      req.dataIn = &target;
      req.dataInSize = sizeof target;
      break;
  }
  req.waitResponse = 1;
  req.timeout = timing::kPartnerRefusalWait.count();
  const int rc = deps.send(&req);
  // Owning dataOut here frees it on both the time-out path and the reply path.
  std::unique_ptr<void, decltype(&std::free)> reply(req.dataOut, &std::free);
  // A partner that obeys does not answer. Success then depends on the watch seeing it gone, which
  // wait_remote_gone reports as 0.
  if (rc == DYO_MGR_REQ_TIMED_OUT) {
    if (deps.wait_remote_gone() == 0) return {true, ""};
    return {false, "no refusal came back and the partner is still present"};
  }
  return ClassifyReply(rc, reply.get(), req.dataOutSize, "the partner could not be reached");
}

std::string FormatPower(PowerVerb verb, const CommandOutcome& outcome, bool json) {
  return FormatOutcome(CommandName(verb), AcceptedText(verb), outcome, json);
}

PowerDeps NodePowerDeps() {
  PowerDeps deps;
  deps.refusal = [](PowerVerb verb) -> std::string {
    power::PowerSystem& sys = power::NodePowerSystem();
    if (verb != PowerVerb::kShutdownPair) return power::PartnerPowerRefusal(sys);
    std::string why = power::ShutdownPairRefusal(sys);
    if (!why.empty()) return why;
    // Sent without waiting, the pair's shutdown is dropped unanswered while
    // another move or shutdown holds the role-move lock: refuse it here.
    FILE* probe = nullptr;
    // Taking the lock and releasing it at once checks that no holder exists, without keeping the
    // lock for the handler.
    if (DYOChkIfLockAndLock(kShutdownHA, 0, &probe) != 0)
      return "another role move or a shutdown holds the role-move lock";
    DYOChkIfUnlockAndUnlock(kShutdownHA, &probe);
    return why;
  };
  deps.halt_check = [](int flags, DYO_HALT_CHECK* record) { return KIVODYOCheckHaltOpt(flags, record, 1); };
  deps.send = DYOSendReqToMgr;
  deps.wait_remote_gone = [] { return DYOWaitRemoteGone(timing::kRemoteShutdownLooks); };
  return deps;
}

}  // namespace dyo::tools
