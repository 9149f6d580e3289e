// DYOChkLink: one pass a second until the enclosures and the links to the
// partner are consistent. A pass that finds something wrong records its
// first error, shows it on the check-stage web page and to the partner, and
// the next pass looks again.
#include "daemon/link_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/kv_file.h"
#include "node/heartbeat.h"
#include "node/hw_info.h"
#include "node/role_transition.h"
#include "node/version_check.h"
#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::linkcheck {
namespace {

// The default environment runs this script with "wait_hdd_ready" at the start of every pass; a
// failure is only logged.
constexpr char kPassiveScript[] = "/usr/kivo/etc.defaults/kivodyo/DYOPassive.sh";
// OnReturn writes the CheckLinkError key, set to kLinkPass, to this file, resolved through
// RootPath.
constexpr char kCheckLinkError[] = "/tmp/dyo/CheckLink.error";
constexpr char kEnableHttpd[] =
    "Enable httpd due to some link error in DYOChkLink(), Check /tmp/dyo/CheckLink.error for detail infos";
constexpr char kDisableHttpd[] = "Disable httpd due to DYOChkLink() done";

// Writes the text both to the console and to the error log.
void Announce(const char* text) {
  DYOConsoleOutput(text);
  DYO_ERR("%s", text);
}

// What lasts from one pass to the next.
struct CheckState {
  // EndOfPass compares this pointer with kLinkErrNoHeartbeatLink, sends it to the partner and then
  // resets it to nullptr.
  const char* error = nullptr;  // this pass's first error
  // Set only after enableUi succeeds, so a failed enable is tried again at the end of the next
  // pass. OnReturn disables the UI only when this is set.
  bool httpdOn = false;
  // Never reset, so this message is logged at most once per ChkLink call.
  bool loggedExpHbOnly = false;
  bool lastPassHadNoHbLink = false;
  // Kept across passes and handed, together with env.enclosureId, to CheckEnclosureIDChanged in
  // steps 3 and 5.
  char enclosureId[32] = {};
};

// OnePass otherwise returns 0 or the link check's 1 or 2; -1 means "pause and look again".
constexpr int kEndPass = -1;

// Step 3: the local enclosure list. False ends the pass.
bool CheckEnclosures(CheckState& s, const LinkCheckEnv& env) {
  DYO_ENC_LIST_INFO list{};
  if (env.localEncList(&list) != 0) {
    DYO_ERR("Failed to get local enc list");
    return false;
  }
  if (list.encListLength < 0) {
    DYO_ERR("Failed to get local enc listi. Enc list size < 0");
    return false;
  }
  // Caps the reported length at DYO_MAX_ENCLOSURES before the loop indexes `enc`.
  const int count = std::min<int>(list.encListLength, DYO_MAX_ENCLOSURES);
  if (list.encListStatus == DYO_ENC_LIST_NONE) DYOSetBootError(&s.error, kLinkErrEnclosureListError);
  if (count == 0) DYOSetBootError(&s.error, kLinkErrNoEnclosure);
  for (int i = 0; i < count; ++i) {
    // An empty ID on the first enclosure ends the pass. On a later enclosure it records the error,
    // and the check goes on.
    if (strnlen(list.enc[i].encId, sizeof list.enc[i].encId) == 0) {
      DYOSetBootError(&s.error, kLinkErrEnclosureSNIsEmpty);
      if (i == 0) return false;
    }
  }
  if (count > 0) {
    // Host type location 1 reads linkStatus[0], and any other host type reads [1]. The last
    // enclosure being unlinked on this node's side counts as a list error.
    const int side = list.hostType == DYO_HOST_TYPE_LOCATION_1 ? 0 : 1;
    if (list.enc[count - 1].linkStatus[side] == DYO_ENC_UNLINKED)
      DYOSetBootError(&s.error, kLinkErrEnclosureListError);
  }
  if (CheckEnclosureIDChanged(s.enclosureId, env.enclosureId) != 0)
    DYO_ERR("Failed to check enclosure ID is changed or not");
  return true;
}

// Step 5: the LAN check and the comparison of both nodes' hardware. The LAN
// check's result, or kEndPass.
int CheckPartnerByLan(CheckState& s, FILE** bootLock, const LinkCheckEnv& env) {
  // Logged when the previous pass ended on the heartbeat-link error and this pass has got as far
  // as the LAN check.
  if (s.lastPassHadNoHbLink) DYO_NOTICE("NetHB is found and first enclosure is matched");
  if (CheckEnclosureIDChanged(s.enclosureId, env.enclosureId) != 0)
    DYO_ERR("Failed to check enclosure ID is changed or not");
  DYO_LAN_CHECK_RESULT result{};
  const int lan = env.lanCheck(bootLock, &result);
  DYO_NOTICE("Check remote by lan get return: %d", lan);
  if (lan == -1) {
    DYO_ERR("Failed to check remote by lan");
    return kEndPass;
  }
  // Forces both version strings to be terminated before the strcmp.
  result.localFlashVersion[sizeof result.localFlashVersion - 1] = '\0';
  result.remoteFlashVersion[sizeof result.remoteFlashVersion - 1] = '\0';
  // Two non-empty versions that differ skip the hardware comparison without recording an error. If
  // either version is empty, the check falls through to the status.
  if (result.localFlashVersion[0] != '\0' && result.remoteFlashVersion[0] != '\0' &&
      std::strcmp(result.localFlashVersion, result.remoteFlashVersion) != 0) {
    DYO_NOTICE("Local flash version not same with remoe. Skip check hw info");
  } else if (result.status == DYO_LAN_CHECK_ENC_LIST_DIFFERS) {
    DYOSetBootError(&s.error, kLinkErrEnclosureListNotMatch);
  } else if (result.status == DYO_LAN_CHECK_OK) {
    if (result.ifCountDiffers != 0) DYOSetBootError(&s.error, kLinkErrIFCountNotMatch);
  } else {
    DYOSetBootError(&s.error, kLinkErrEnclosureListError);
  }
  // Returned even when an error was recorded; OnePass turns a recorded error into kEndPass.
  return lan;
}

// One pass: the link check's result, or kEndPass.
int OnePass(CheckState& s, FILE** bootLock, const LinkCheckEnv& env) {
  if (env.waitHddReady() != 0) DYO_ERR("Failed to execute wait_hdd_ready command");
  const int linked = env.encLinked();
  if (linked < 0) {
    DYO_ERR("Failed to check if enclosure is linked");
    return kEndPass;
  }
  // Recorded, but the pass continues so that the enclosure list and the partner are still checked.
  if (linked == 0) DYOSetBootError(&s.error, kLinkErrNoEnclosure);
  if (!CheckEnclosures(s, env)) return kEndPass;

  const int version = env.remoteDaemonVersion();
  if (version == -1) {
    DYO_ERR("Failed to check daemon version");
    return kEndPass;
  }
  // Daemon version 0 or 1 takes the expander-heartbeat path and skips the LAN check; any other
  // version goes to step 5.
  if (version == 0 || version == 1) {
    const int hb = env.remoteExpanderHb();
    if (hb == -1) {
      DYO_ERR("Failed to check if remote is alive by expander heartbeat");
      return kEndPass;
    }
    // The check finishes with 0 only when the heartbeat query gives 0 and no error was recorded.
    // Any other answer, or an earlier error, becomes the heartbeat-link error.
    if (hb == 0 && s.error == nullptr) return 0;
    if (!s.loggedExpHbOnly) {
      DYO_ERR("Remote is alive by expHB, but netHB is not found or first enclosure is not match");
      s.loggedExpHbOnly = true;
    }
    DYOSetBootError(&s.error, kLinkErrNoHeartbeatLink);
    return kEndPass;
  }

  const int lan = CheckPartnerByLan(s, bootLock, env);
  // A recorded error ends the pass even when the LAN check itself returned 1 or 2.
  if (lan == kEndPass || s.error != nullptr) return kEndPass;
  if (lan == 1 || lan == 2) return lan;
  DYO_ERR("Remote is not found by lan, but it is alive when we check daemon version");
  return kEndPass;
}

void EndOfPass(CheckState& s, const LinkCheckEnv& env) {
  if (!s.httpdOn) {
    Announce(kEnableHttpd);
    if (env.enableUi() < 0) {
      DYO_ERR("Enable httpd failed.");
    } else {
      s.httpdOn = true;
    }
  }
  // A pass that ended on a failed query without recording an error sends nullptr here.
  env.sendBootError(s.error);
  // Remembered so the next pass can log that it got past the heartbeat problem.
  s.lastPassHadNoHbLink = s.error == kLinkErrNoHeartbeatLink;
  s.error = nullptr;
  env.pause();
}

void OnReturn(CheckState& s, const LinkCheckEnv& env) {
  if (env.sendBootError(nullptr) < 0) DYO_ERR("Failed to send msg to reset boot errors");
  const std::string path = RootPath(kCheckLinkError);
  if (KLIBCFileSetKeyValue(path.c_str(), "CheckLinkError", kLinkPass, "%s=\"%s\"\n") < 0)
    DYO_ERR("Failed to set key value to %s, %s=%s", kCheckLinkError, "CheckLinkError", kLinkPass);
  if (s.httpdOn) {
    Announce(kDisableHttpd);
    if (env.disableUi() < 0) DYO_ERR("Failed to disable check stage UI");
  }
}

}  // namespace

// Wires each hook to its node-library call; ChkLink takes the hooks as a parameter, so another set
// can be passed in their place.
LinkCheckEnv DefaultLinkCheckEnv() {
  LinkCheckEnv env;
  env.waitHddReady = [] { return Exec({kPassiveScript, "wait_hdd_ready"}); };
  env.encLinked = DYOChkIfEncLinked;
  env.localEncList = [](DYO_ENC_LIST_INFO* list) { return DYOHWGetLocalEncList(list, DYO_HW_SCAN_SLOTS); };
  env.enclosureId = DYOGetEnclosureID;
  env.remoteDaemonVersion = DYOChkRemoteDaemonVersion;
  env.remoteExpanderHb = DYOGetRemoteExpanderHB;
  env.lanCheck = [](FILE** lock, DYO_LAN_CHECK_RESULT* result) { return DYOChkRemoteByLan(1, lock, result); };
  env.enableUi = DYOEnableCheckStageUI;
  env.disableUi = DYODisableCheckStageUIAndWait;
  env.sendBootError = DYOChkLinkSendBootError;
  env.pause = [] { SleepFor(timing::kRetryInterval); };
  return env;
}

// Passes repeat, each followed by EndOfPass's pause, until one returns something other than
// kEndPass. There is no limit on the number of passes.
int ChkLink(FILE** bootLock, const LinkCheckEnv& env) {
  // Refused before any pass, so no UI is enabled and no boot error is sent.
  if (bootLock == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  CheckState s;
  for (;;) {
    const int code = OnePass(s, bootLock, env);
    if (code != kEndPass) {
      OnReturn(s, env);
      return code;
    }
    EndOfPass(s, env);
  }
}

}  // namespace dyo::linkcheck

// Entry point keeping the old signature; it runs ChkLink with the default hooks.
int DYOChkLink(FILE** bootLock) {
  return dyo::linkcheck::ChkLink(bootLock, dyo::linkcheck::DefaultLinkCheckEnv());
}
