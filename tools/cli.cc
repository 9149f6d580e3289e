// kivodyo's options and what each one runs.
#include "tools/cli.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/bios_upgrade.h"
#include "platform/timings.h"
#include "tools/buzzer.h"
#include "tools/debug_collect.h"
#include "tools/events.h"
#include "tools/hb_timer.h"
#include "tools/pair.h"
#include "tools/peer_sync.h"
#include "tools/power.h"
#include "tools/recover.h"
#include "tools/status_view.h"
#include "tools/switchover.h"
#include "tools/update.h"

namespace dyo::tools {
namespace {

// The text is a printf format. PrintUsage fills its one %d with kMaxHeartbeatTimer, so any literal
// percent sign added here must be written as %%.
constexpr const char kUsage[] =
    "usage: kivodyo status [--json]\n"
    "       kivodyo switchover [--json]\n"
    "       kivodyo events [--json] [--since TIME]\n"
    "       kivodyo shutdown [--partner] [--json]\n"
    "       kivodyo reboot --partner [--json]\n"
    "       kivodyo sync-password [--json]\n"
    "       kivodyo remote-exec [--json] [--] TEXT\n"
    "       kivodyo buzzer off [--json]\n"
    "       kivodyo fan-mode cool|quiet|low-power [--json]\n"
    "       kivodyo buzzer-setting VALUE [--json]\n"
    "       kivodyo debug-collect --partner FILE [--force] [--json]\n"
    "       kivodyo recover-partner [--json]\n"
    "       kivodyo update PACKAGE [--json]\n"
    "       kivodyo install [--wait SECONDS] [--json]\n"
    "       kivodyo pair --accept SERIAL [--code CODE] [--wait SECONDS] [--json]\n"
    "       kivodyo --set_all_expander_HB_timer SECONDS\n"
    "       kivodyo --bios-upgrade-start\n"
    "       kivodyo --bios-upgrade-end\n"
    "\n"
    "  status                       this node's and the partner's view from the status store\n"
    "  switchover                   hand the active role to the partner (on the active node); exits 1\n"
    "                               with the reason when the manager refuses it\n"
    "  events                       this node's cluster event log, oldest first (times in UTC)\n"
    "  --since TIME                 only the events from TIME on: epoch seconds or YYYY-MM-DDTHH:MM:SS\n"
    "                               (UTC)\n"
    "  shutdown                     power off the pair (on the active node): the partner, then this node\n"
    "  shutdown --partner           power off the partner (on the active node); this node keeps serving\n"
    "  reboot --partner             restart the partner (on the active node)\n"
    "                               each exits 1 with the reason when refused (halt-blocking tasks named)\n"
    "  sync-password                the administrator's password of this (active) node to the partner;\n"
    "                               exits 1 with the reason when refused\n"
    "  remote-exec TEXT             the partner runs the command line TEXT with its shell (bounded in\n"
    "                               time and output) and its output is printed; exits 1 with the reason\n"
    "                               when the command failed\n"
    "  buzzer off                   silence this node's buzzer and, when its handler is ready and the\n"
    "                               link normal, the partner's; says which were silenced\n"
    "  fan-mode MODE                set the fan mode of this node and of the partner; says each\n"
    "  buzzer-setting VALUE         set this node's buzzer setting (1 to 31 characters, no quotes)\n"
    "                               and copy it to the passive partner\n"
    "                               each exits 1 when something that could be asked was not done\n"
    "  debug-collect --partner FILE fetch the partner's debug archive (on the active node) into FILE,\n"
    "                               a path on this node; --force replaces an existing FILE\n"
    "  recover-partner              rewrite the partner's boot flash from this (active) node's system and\n"
    "                               restart it; exits 1 with the reason when refused or when it failed\n"
    "  update PACKAGE               update the pair (on the active node) with the update directory\n"
    "                               PACKAGE: the manager marks both nodes, the updater installs it here,\n"
    "                               this node restarts into it and the partner's boot device follows;\n"
    "                               exits 1 with the reason (the updater's own when it failed)\n"
    "  install                      install a pair that never was: on one board, write its configuration,\n"
    "                               make the pair's random key and hand both to the partner board\n"
    "                               (which waits for it on the cluster link); nothing stays written when\n"
    "                               no partner took it within the wait (default 600 s)\n"
    "  pair --accept SERIAL         on the active node, hand the pair's key once, within the wait\n"
    "                               (default 600 s), to the board SERIAL (a replaced controller board,\n"
    "                               whose log and /tmp/dyo/pair_request name its serial and code);\n"
    "                               --code CODE hands it only to the request with that pairing code\n"
    "  --json                       the view, the outcome or the events as one JSON object\n"
    "  --set_all_expander_HB_timer  this board's expander heartbeat timer (1 to %d s) in every enclosure\n"
    "  --bios-upgrade-start         mark a firmware upgrade and lengthen the expander heartbeat timer\n"
    "  --bios-upgrade-end           clear the firmware-upgrade mark\n";

// Serves both help, which goes to standard output, and usage errors, which go to standard error.
void PrintUsage(FILE* to) { std::fprintf(to, kUsage, kMaxHeartbeatTimer); }

// Every command-line refusal goes through here, so a usage error writes the usage to err, nothing
// to out, and returns kExitUsage (2). The tests check this for each bad case.
int Usage(FILE* err) {
  PrintUsage(err);
  return kExitUsage;
}

// An exact, case-sensitive match: "--JSON" or "--json=1" are not options.
bool Is(const char* arg, const char* word) { return std::strcmp(arg, word) == 0; }

// Reads the status store once and prints it as text or JSON. It has no refusal path, so it returns
// kExitOk.
int Status(bool json, FILE* out) {
  const StatusView view = ReadStatusView();
  const std::string text = json ? FormatStatusJson(view) : FormatStatusText(view);
  std::fputs(text.c_str(), out);
  return kExitOk;
}

// The formatted outcome goes to out whether or not it was accepted; exit 1 comes only from the
// manager's refusal.
int Switchover(bool json, FILE* out) {
  const SwitchoverOutcome outcome = RequestSwitchover();
  std::fputs(FormatSwitchover(outcome, json).c_str(), out);
  return outcome.accepted ? kExitOk : kExitFailed;
}

// Options start at argv[2], after the verb, and each may appear once, so a second --json or
// --since is a usage error. Example: events --since 0 --json sets both, while events --since with
// no value after it also ends in usage.
int Events(int argc, const char* const* argv, FILE* out, FILE* err) {
  bool json = false;
  std::optional<int64_t> since;
  for (int i = 2; i < argc; ++i) {
    if (Is(argv[i], "--json") && !json) {
      json = true;
    } else if (Is(argv[i], "--since") && !since && i + 1 < argc) {
      since = ParseSince(argv[++i]);
      // ParseSince gives no value for text it cannot read; the reason is printed before the usage.
      if (!since) {
        std::fputs("kivodyo: TIME must be epoch seconds or UTC YYYY-MM-DDTHH:MM:SS\n", err);
        return Usage(err);
      }
    } else {
      return Usage(err);
    }
  }
  // since is passed empty when --since was not given.
  return ShowEvents(json, since, out, err);
}

// `shutdown` and `reboot` with their options (--partner, --json, in any order).
int Power(int argc, const char* const* argv, FILE* out, FILE* err) {
  // Each flag is accepted once; a repeat such as shutdown --partner --partner is a usage error.
  bool partner = false, json = false;
  for (int i = 2; i < argc; ++i) {
    if (Is(argv[i], "--partner") && !partner) {
      partner = true;
    } else if (Is(argv[i], "--json") && !json) {
      json = true;
    } else {
      return Usage(err);
    }
  }
  // argv[1] is either shutdown or reboot, since the dispatcher sends only those two verbs here.
  const bool reboot = Is(argv[1], "reboot");
  // Only the partner can be rebooted, so a plain reboot, with or without --json, is a usage error.
  if (reboot && !partner) return Usage(err);
  // There are three cases. reboot --partner restarts the partner, shutdown --partner powers off
  // only the partner, and plain shutdown powers off the whole pair.
  const PowerVerb verb = reboot    ? PowerVerb::kRebootPartner
                         : partner ? PowerVerb::kShutdownPartner
                                   : PowerVerb::kShutdownPair;
  // The outcome is printed whether it was accepted or refused; a refusal such as "this node is not
  // active" gives exit 1.
  const CommandOutcome outcome = RequestPower(verb, NodePowerDeps());
  std::fputs(FormatPower(verb, outcome, json).c_str(), out);
  return outcome.accepted ? kExitOk : kExitFailed;
}

// Takes no options other than the --json the dispatcher has already matched.
int SyncPassword(bool json, FILE* out) {
  const CommandOutcome outcome = RequestPasswordSync(NodePeerSyncDeps());
  std::fputs(FormatPasswordSync(outcome, json).c_str(), out);
  return outcome.accepted ? kExitOk : kExitFailed;
}

// `remote-exec [--json] [--] TEXT`.
int RemoteExec(int argc, const char* const* argv, FILE* out, FILE* err) {
  bool json = false;
  // i is kept after the loop, because it ends on the index of TEXT.
  int i = 2;
  for (; i < argc; ++i) {
    if (Is(argv[i], "--json") && !json) {
      json = true;
    } else if (Is(argv[i], "--")) {
      ++i;
      break;
    } else {
      // The first word that is not an option becomes TEXT. A second --json also lands here and is
      // taken as TEXT.
      break;
    }
  }
  // Exactly one TEXT must remain. remote-exec echo hi leaves two words and is a usage error, so a
  // command line with spaces must come as a single argument.
  if (i != argc - 1) return Usage(err);
  const RemoteExecOutcome result = RequestRemoteExec(argv[i], NodePeerSyncDeps());
  const std::string shown = FormatRemoteExec(result, json);
  // fwrite with an explicit size writes the whole output, even if it holds NUL bytes at which
  // fputs would stop.
  std::fwrite(shown.data(), 1, shown.size(), out);
  return result.outcome.accepted ? kExitOk : kExitFailed;
}

// `buzzer off`, `fan-mode MODE` and `buzzer-setting VALUE`, each with an
// optional --json after its argument.
int Hardware(int argc, const char* const* argv, FILE* out, FILE* err) {
  // Allows three or four arguments: the verb, its one argument, and an optional --json that must
  // come last. Example: buzzer off --json gives argc 4 and passes; buzzer off --xml and buzzer off
  // --json --json are usage errors.
  if (argc < 3 || argc > 4 || (argc == 4 && !Is(argv[3], "--json"))) return Usage(err);
  const bool json = argc == 4;
  // Copied into strings so the branches below can compare them with ==.
  const std::string verb = argv[1], arg = argv[2];
  HwOutcome outcome;
  std::string command;
  // The else branch below handles buzzer-setting, the only other verb the dispatcher sends here.
  if (verb == "buzzer") {
    if (arg != "off") return Usage(err);
    command = "buzzer off";
    outcome = BuzzerOff(NodeHwDeps());
  } else if (verb == "fan-mode") {
    const auto mode = ParseFanModeName(arg);
    if (!mode) {
      std::fputs("kivodyo: the fan mode is cool, quiet or low-power\n", err);
      return Usage(err);
    }
    // The label repeats the mode as typed, for example "fan-mode quiet".
    command = "fan-mode " + arg;
    outcome = SetFanMode(*mode, NodeHwDeps());
  } else {
    if (!IsBuzzerSetting(arg)) {
      std::fputs("kivodyo: the buzzer setting is 1 to 31 characters, without quotes or control characters\n",
                 err);
      return Usage(err);
    }
    // Unlike fan-mode, this label does not repeat the value.
    command = "buzzer-setting";
    outcome = SetBuzzerSetting(arg, NodeHwDeps());
  }
  std::fputs(FormatHw(command, outcome, json).c_str(), out);
  // Exit 1 whenever the hardware outcome is not ok, even though FormatHw still reports it on out.
  return outcome.ok ? kExitOk : kExitFailed;
}

// `debug-collect --partner FILE` with --force and --json, in any order.
int DebugCollect(int argc, const char* const* argv, FILE* out, FILE* err) {
  // file stays null until --partner is seen with a value after it.
  const char* file = nullptr;
  bool force = false, json = false;
  for (int i = 2; i < argc; ++i) {
    // --partner takes the next argument as FILE and may appear once, so a second --partner FILE is
    // a usage error.
    if (Is(argv[i], "--partner") && file == nullptr && i + 1 < argc) {
      file = argv[++i];
    } else if (Is(argv[i], "--force") && !force) {
      force = true;
    } else if (Is(argv[i], "--json") && !json) {
      json = true;
    } else {
      return Usage(err);
    }
  }
  // A missing --partner and an empty FILE are both usage errors, caught before anything is sent.
  if (file == nullptr || file[0] == '\0') return Usage(err);
  // Uses the default request sender, so a real request goes to the manager.
  const CommandOutcome outcome = CollectPartnerDebug(file, force);
  std::fputs(FormatDebugCollect(outcome, file, json).c_str(), out);
  return outcome.accepted ? kExitOk : kExitFailed;
}

// recover-partner
int RecoverPartnerVerb(bool json, FILE* out) {
  // Takes no arguments. The outcome is printed, and a refusal or failure gives exit 1.
  const CommandOutcome outcome = RecoverPartner(NodeRecoverDeps());
  std::fputs(FormatRecoverPartner(outcome, json).c_str(), out);
  return outcome.accepted ? kExitOk : kExitFailed;
}

// `update PACKAGE [--json]`, the option on either side.
int Update(int argc, const char* const* argv, FILE* out, FILE* err) {
  const char* package = nullptr;
  bool json = false;
  // The first argument that does not start with a dash is the package. A second one, or a package
  // name starting with '-', is a usage error. Example: update pkg --json and update --json pkg
  // both pass.
  for (int i = 2; i < argc; ++i) {
    if (Is(argv[i], "--json") && !json) {
      json = true;
    } else if (package == nullptr && argv[i][0] != '-') {
      package = argv[i];
    } else {
      return Usage(err);
    }
  }
  // update --json alone names no package.
  if (package == nullptr) return Usage(err);
  // The package path is passed as typed, and FormatUpdate repeats it in the message.
  const CommandOutcome outcome = RunUpdate(package, NodeUpdateDeps());
  std::fputs(FormatUpdate(outcome, package, json).c_str(), out);
  return outcome.accepted ? kExitOk : kExitFailed;
}

// `install` and `pair --accept SERIAL`, with their options in any order.
int Pair(int argc, const char* const* argv, FILE* out, FILE* err) {
  // install and pair share this loop. install accepts only --wait and --json, so install --accept
  // X falls through to the usage error.
  const bool install = Is(argv[1], "install");
  bool json = false;
  std::optional<std::string> serial, code;
  // The default wait comes from the timing table and is replaced by --wait.
  Duration wait = timing::kPairOfferWait;
  for (int i = 2; i < argc; ++i) {
    if (Is(argv[i], "--json") && !json) {
      json = true;
    } else if (!install && Is(argv[i], "--accept") && !serial && i + 1 < argc) {
      serial = argv[++i];
    } else if (!install && Is(argv[i], "--code") && !code && i + 1 < argc) {
      code = argv[++i];
    } else if (Is(argv[i], "--wait") && i + 1 < argc) {
      char* end = nullptr;
      // Parses in base 10; end shows where the number stopped.
      const long seconds = std::strtol(argv[++i], &end, 10);
      // The whole argument must be a number from 1 to 86400 seconds. With --wait 30s, end stops at
      // 's'; --wait 0 and --wait 86401 are out of range; an empty value leaves end at its start.
      if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > 86400) return Usage(err);
      wait = std::chrono::seconds(seconds);
    } else {
      return Usage(err);
    }
  }
  // pair needs --accept SERIAL; --code alone is not enough.
  if (!install && !serial) return Usage(err);
  const PairOutcome outcome =
      install ? Install(NodePairDeps(), wait) : AcceptBoard(NodePairDeps(), *serial, code.value_or(""), wait);
  // The label is the verb as typed, install or pair.
  std::fputs(FormatPair(install ? "install" : "pair", outcome, json).c_str(), out);
  return outcome.outcome.accepted ? kExitOk : kExitFailed;
}

int SetTimer(const char* arg, FILE* out, FILE* err) {
  // An unreadable or out-of-range value is a usage error (2), reported with the allowed range. The
  // tests refuse 0, -600, 3601 and "600; reboot".
  const auto seconds = ParseHeartbeatTimer(arg);
  if (!seconds) {
    std::fprintf(err, "kivodyo: the timer must be a whole number of seconds from 1 to %d\n",
                 kMaxHeartbeatTimer);
    return kExitUsage;
  }
  // SetAllExpanderHeartbeatTimers writes its own reason to err; only success is reported on out.
  if (!SetAllExpanderHeartbeatTimers(*seconds, err)) return kExitFailed;
  std::fprintf(out, "expander heartbeat timer set to %d s\n", *seconds);
  return kExitOk;
}

int BiosUpgradeStart(FILE* err) {
  // Any nonzero return counts as a failure to start.
  if (DYOBiosUpgradeStart() != 0) {
    std::fputs("kivodyo: the firmware upgrade could not be started\n", err);
    return kExitFailed;
  }
  return kExitOk;
}

int BiosUpgradeEnd(FILE* err) {
  // Any nonzero return counts as a failure. The tests show that an end with no mark present still
  // returns exit 0.
  if (DYOBiosUpgradeEnd() != 0) {
    std::fputs("kivodyo: the firmware-upgrade mark could not be removed\n", err);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// Dispatches through a chain of exact checks on argc and argv[1], where the first match wins.
// Verbs with fixed forms (status, switchover, sync-password, recover-partner, the timer and
// firmware options) match only their exact argument count, so extra words fall through to the
// final usage error. Verbs with options accept any argc and parse the rest themselves.
int RunKivodyo(int argc, const char* const* argv, FILE* out, FILE* err) {
  // Help is the only case printed to out with exit 0.
  if (argc == 2 && (Is(argv[1], "-h") || Is(argv[1], "--help"))) {
    PrintUsage(out);
    return kExitOk;
  }
  // Every check tests argc before it reads argv[1]. With no arguments (argc 1), nothing past
  // argv[0] is read and the call ends in Usage.
  if (argc == 2 && Is(argv[1], "status")) return Status(false, out);
  if (argc == 3 && Is(argv[1], "status") && Is(argv[2], "--json")) return Status(true, out);
  if (argc == 2 && Is(argv[1], "switchover")) return Switchover(false, out);
  if (argc == 3 && Is(argv[1], "switchover") && Is(argv[2], "--json")) return Switchover(true, out);
  if (argc >= 2 && Is(argv[1], "events")) return Events(argc, argv, out, err);
  if (argc >= 2 && (Is(argv[1], "shutdown") || Is(argv[1], "reboot"))) return Power(argc, argv, out, err);
  if (argc == 2 && Is(argv[1], "sync-password")) return SyncPassword(false, out);
  if (argc == 3 && Is(argv[1], "sync-password") && Is(argv[2], "--json")) return SyncPassword(true, out);
  if (argc >= 2 && Is(argv[1], "remote-exec")) return RemoteExec(argc, argv, out, err);
  if (argc >= 2 && (Is(argv[1], "buzzer") || Is(argv[1], "fan-mode") || Is(argv[1], "buzzer-setting")))
    return Hardware(argc, argv, out, err);
  if (argc >= 2 && Is(argv[1], "debug-collect")) return DebugCollect(argc, argv, out, err);
  // recover-partner
  if (argc == 2 && Is(argv[1], "recover-partner")) return RecoverPartnerVerb(false, out);
  if (argc == 3 && Is(argv[1], "recover-partner") && Is(argv[2], "--json"))
    return RecoverPartnerVerb(true, out);
  if (argc >= 2 && Is(argv[1], "update")) return Update(argc, argv, out, err);
  if (argc >= 2 && (Is(argv[1], "install") || Is(argv[1], "pair"))) return Pair(argc, argv, out, err);
  // The timer option takes exactly one value, so with none or two it falls through to the usage
  // error.
  if (argc == 3 && Is(argv[1], "--set_all_expander_HB_timer")) return SetTimer(argv[2], out, err);
  if (argc == 2 && Is(argv[1], "--bios-upgrade-start")) return BiosUpgradeStart(err);
  if (argc == 2 && Is(argv[1], "--bios-upgrade-end")) return BiosUpgradeEnd(err);
  // Anything left unmatched is a usage error, including an option such as --json with no verb
  // before it.
  return Usage(err);
}

}  // namespace dyo::tools
