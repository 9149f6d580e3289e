// dyo_node_call: runs one routine of the node library inside a simulated
// host, as the system's daemons and boot scripts would, so that scenarios
// can drive the heartbeat and LAN-check routines of two nodes at once.
//
//   heartbeat-writer   the expander heartbeat writer (runs until killed)
//   heartbeat-read     prints the partner's expander heartbeat (1, 0, -1)
//   lan-server         loads the network status, then serves LAN checks
//   lan-check          loads the network status, one LAN check; prints
//                      "rc=N status=N"
//   boot               the boot-order step of a node's start: marks the
//                      stage as checking and holds the boot lock, writes
//                      "/var/run/dyo_node_call.ready", waits for
//                      "/var/run/dyo_node_call.go", runs the boot-mode LAN
//                      check and writes its result to
//                      "/var/run/dyo_node_call.result"; a node that boots
//                      first then waits for "/var/run/dyo_node_call.done"
//                      before it finishes its boot. Finishing marks the
//                      stage as done, gives back the boot lock and
//                      broadcasts boot-done.
//   enc-scan           scans this board's enclosure chain, stores the record
//                      as the partner would receive it in
//                      "/var/run/dyo_enc_list.bin"; prints "status=N
//                      length=N list=IDS"
//   enc-validate       on the node that holds the active role: scans its own
//                      chain, validates it and the partner's record from
//                      "/var/run/dyo_enc_list.partner" into the hardware
//                      information file; prints the judgement of both and the
//                      enclosure link status
//   volume-crash       reports a volume change to this node's manager as the
//                      volume monitor does (command 28 through the request
//                      client, no reply awaited)
//   file-serve PATH    serves the file PATH (a path on the node) once to the
//                      partner on the file transfer port; exit 0 when it
//                      went out whole
//   file-fetch ADDRESS PATH
//                      fetches one file from ADDRESS on the file transfer
//                      port into PATH (a path on the node); exit 0 when it
//                      arrived authenticated
//   node-info-active   asks this node's manager for the node summary of the
//   node-info-passive  node in that role (command 33, answered here or by
//                      the partner); prints "size=N role=N sn=S
//                      temperature=N memory=N fan=N power=N"
//   sync-password-raw  command 42 to this node's manager, awaited, without
//                      the checks of the tool (whatever this node's role);
//                      prints "rc=N reply=TEXT"
//   send-log           a log record (event 0x13459999, cluster log, texts
//                      "from-partner" and this node's serial) through the
//                      core's request to forward it (command 34)
//   send-notify        the notification "dyo_peer_test" with the parameter
//                      %PEER_SN% (this node's serial) through the core's
//                      request (command 52)
//   frame-capture FILE send-log TEXT [AGE]
//                      the record of send-log (first text TEXT instead),
//                      built as this node's manager sends it to the partner
//                      and stamped AGE seconds ago (default 0), sealed with
//                      this node's link keys; the frame is written to FILE
//                      and sent to the partner's peer-link port
//   frame-replay FILE  sends FILE's frame unchanged to the partner's
//                      peer-link port on a new connection
//   file-serve-tampered forged|altered|cut PATH
//                      an impostor at this node's cluster address serves
//                      PATH once, tampered (see sim/transfer_impostor.h)
//   prepare-recover    builds this node's recover archive at
//                      "/tmp/dyo/dyo_recover.tgz"
//   serve-recover      builds this node's recover archive and serves it
//                      once to the partner in a detached child
//   auto-recover       fetches the partner's recover archive, rewrites this
//                      node's boot flash from it and records the array
//                      identities its own boot flash holds; prints "rc=N"
// Files are under DYO_ROOT. Exit status 0 unless the routine failed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/enc_list_judge.h"
#include "node/file_transfer.h"
#include "node/heartbeat.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "node/lan_check.h"
#include "node/md_info.h"
#include "node/md_uuid.h"
#include "node/net_status.h"
#include "node/recover_archive.h"
#include "node/recover_check.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/peer_frame.h"
#include "sim/transfer_impostor.h"

namespace {

constexpr uint32_t kVolumeCrash = 28;
constexpr uint32_t kLoadNodeInfo = 33;
constexpr uint32_t kSyncPWToRemote = 42;
constexpr unsigned long kPeerTestEvent = 0x13459999;
constexpr char kReady[] = "/var/run/dyo_node_call.ready";
constexpr char kGo[] = "/var/run/dyo_node_call.go";
constexpr char kResult[] = "/var/run/dyo_node_call.result";
constexpr char kDone[] = "/var/run/dyo_node_call.done";

bool Exists(const char* abs_path) { return KLIBCFileExist(dyo::RootPath(abs_path).c_str()) == 1; }

bool Write(const char* abs_path, const std::string& text) {
  const std::string path = dyo::RootPath(abs_path);
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Waits (without a limit: the scenario stops the program) for `abs_path`.
void AwaitFile(const char* abs_path) {
  while (!Exists(abs_path)) dyo::SleepFor(std::chrono::duration<double>(0.1));
}

// Command 33 for the node in role `role`; prints the answer.
int NodeInfo(int32_t role) {
  DYO_MGR_REQ req{};
  req.commandType = kLoadNodeInfo;
  req.dataIn = &role;
  req.dataInSize = sizeof role;
  req.waitResponse = 1;
  const int rc = DYOSendReqToMgr(&req);
  DYO_NODE_INFO_UI info{};
  const size_t size = req.dataOut != nullptr ? req.dataOutSize : 0;
  if (rc == DYO_MGR_REQ_OK && size == sizeof info) std::memcpy(&info, req.dataOut, sizeof info);
  free(req.dataOut);
  if (rc != DYO_MGR_REQ_OK) {
    std::printf("rc=%d\n", rc);
    return 1;
  }
  info.sn[sizeof info.sn - 1] = '\0';
  std::printf("size=%zu role=%d sn=%s temperature=%d memory=%d fan=%d power=%d\n", size, info.role, info.sn,
              info.temperature, info.memoryMB, info.fanSummary, info.powerSummary);
  return size == sizeof info ? 0 : 1;
}

// Command 42 awaited; prints the result and the reply's text.
int SyncPasswordRaw() {
  DYO_MGR_REQ req{};
  req.commandType = kSyncPWToRemote;
  req.waitResponse = 1;
  const int rc = DYOSendReqToMgr(&req);
  const char* text = static_cast<const char*>(req.dataOut);
  const std::string reply = text != nullptr ? std::string(text, strnlen(text, req.dataOutSize)) : "";
  free(req.dataOut);
  std::printf("rc=%d reply=%s\n", rc, reply.c_str());
  return rc == DYO_MGR_REQ_OK ? 0 : 1;
}

std::string LocalSerial() {
  char sn[64] = {};
  return DYOGetOriginalSerialNumber(sn, sizeof sn) == 0 ? sn : "unknown";
}

int SendLog() {
  DYO_LOG_RECORD r{};
  r.logType = 10;  // the cluster event log
  r.level = 1;
  r.eventId = kPeerTestEvent;
  std::snprintf(r.text1, sizeof r.text1, "from-partner");
  std::snprintf(r.text2, sizeof r.text2, "%s", LocalSerial().c_str());
  return KIVODYOSendLogToRemote(r) == 0 ? 0 : 1;
}

int SendNotify() {
  DYO_NOTIFY_RECORD r{};
  std::snprintf(r.tag, sizeof r.tag, "dyo_peer_test");
  std::snprintf(r.params[0].key, sizeof r.params[0].key, "%%PEER_SN%%");
  std::snprintf(r.params[0].value, sizeof r.params[0].value, "%s", LocalSerial().c_str());
  r.count = 1;
  return KIVODYOSendNotifyDataToRemote(&r) == 0 ? 0 : 1;
}

bool SetStage(int stage) {
  return DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, std::to_string(stage).c_str()) == 0;
}

int Boot() {
  if (DYOLoadNetStatus() != 0) return 1;
  FILE* lock = nullptr;
  if (!SetStage(DYO_BOOT_STAGE_CHECKING) || DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &lock) != 0 ||
      !Write(kReady, "ready\n"))
    return 1;
  AwaitFile(kGo);
  DYO_LAN_CHECK_RESULT result{};
  const int rc = DYOChkRemoteByLan(1, &lock, &result);
  if (!Write(kResult, "rc=" + std::to_string(rc) + "\n")) return 1;
  if (rc != 1 && rc != 2) return 1;
  if (rc == 2) AwaitFile(kDone);
  const bool ok = SetStage(DYO_BOOT_STAGE_DONE) && (lock == nullptr || DYOFileUnlock(&lock) == 0) &&
                  DYOUnlockRemoteBootLock() == 0;
  return ok && Write(kResult, "rc=" + std::to_string(rc) + "\nfinished=1\n") ? 0 : 1;
}

// The record's fields of the judgement, as one line.
std::string Judgement(const char* name, const DYO_ENC_LIST_INFO& r) {
  return std::string(name) + ".status=" + std::to_string(r.encListStatus) + " " + name +
         ".length=" + std::to_string(r.encListLength) + " " + name +
         ".correct=" + std::to_string(r.lastCorrectPos) + " " + name + ".list=" + dyo::hw::EncListString(r);
}

// The hardware information file as the manager's start writes it, when the
// node has none yet: the scan's used-disk accounting reads it.
bool EnsureHwInfo() {
  return KLIBCFileExist(dyo::hw::HwInfoFile().c_str()) == 1 || DYOHWInitialHWInfo() == 0;
}

int EncScan() {
  if (!EnsureHwInfo()) return 1;
  DYO_ENC_LIST_INFO r{};
  if (DYOHWGetLocalEncList(&r, DYO_HW_SCAN_FAN_POWER | DYO_HW_SCAN_SLOTS | DYO_HW_SCAN_USED_DISKS) != 0)
    return 1;
  if (!Write("/var/run/dyo_enc_list.bin", std::string(reinterpret_cast<const char*>(&r), sizeof r))) return 1;
  std::printf("status=%d length=%d list=%s\n", r.encListStatus, r.encListLength,
              dyo::hw::EncListString(r).c_str());
  return 0;
}

int EncValidate() {
  if (!EnsureHwInfo()) return 1;
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, std::to_string(DYO_ROLE_ACTIVE).c_str()) != 0) return 1;
  DYO_ENC_LIST_INFO local{}, remote{};
  std::ifstream in(dyo::RootPath("/var/run/dyo_enc_list.partner"), std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(&remote), sizeof remote)) return 1;
  if (DYOHWGetLocalEncList(&local, DYO_HW_SCAN_FAN_POWER | DYO_HW_SCAN_SLOTS | DYO_HW_SCAN_USED_DISKS) != 0 ||
      DYOHWValidateNewEncList(DYO_NODE_LOCAL, &local) != 0 ||
      DYOHWValidateNewEncList(DYO_NODE_REMOTE, &remote) != 0 ||
      DYOHWReadEncList(DYO_NODE_LOCAL, &local) != 0 || DYOHWReadEncList(DYO_NODE_REMOTE, &remote) != 0)
    return 1;
  char link[16] = {};
  if (DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_ENC_LINK_STATUS, link, sizeof link) != 1) return 1;
  std::printf("%s %s link=%s\n", Judgement("local", local).c_str(), Judgement("remote", remote).c_str(),
              link);
  return 0;
}

// The recovery a passive node makes from its partner's archive, with the
// array identities its own boot flash already holds.
int AutoRecover() {
  DYO_AUTO_RECOVER_ARG arg{};
  arg.needOverride = 1;
  if (KIVODYOGetMDUUIDFromSATADOM(arg.md0Uuid, sizeof arg.md0Uuid, arg.md1Uuid, sizeof arg.md1Uuid) != 0) {
    std::printf("rc=-1 (no array identities on the boot flash)\n");
    return 1;
  }
  const int rc = DYOHandleAutoRecover(arg);
  std::printf("rc=%d\n", rc);
  return rc == 0 ? 0 : 1;
}

// frame-capture FILE send-log TEXT [AGE] and frame-replay FILE.
int FrameVerb(int argc, char** argv) {
  std::string why;
  bool ok = false;
  if (std::strcmp(argv[1], "frame-replay") == 0) {
    ok = dyo::sim::ReplayFrameFile(dyo::RootPath(argv[2]), &why);
  } else {
    long long age = 0;
    if (argc == 6 && (std::sscanf(argv[5], "%lld", &age) != 1 || age < 0)) {
      std::fprintf(stderr, "bad age: %s\n", argv[5]);
      return 2;
    }
    ok = dyo::sim::CaptureLogFrame(dyo::RootPath(argv[2]), kPeerTestEvent, argv[4], age, &why);
  }
  if (!ok) std::fprintf(stderr, "%s\n", why.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "frame-capture") == 0 &&
      std::strcmp(argv[3], "send-log") == 0)
    return FrameVerb(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "frame-replay") == 0) return FrameVerb(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "file-serve-tampered") == 0) {
    const auto tamper = dyo::sim::ParseTamper(argv[2]);
    return tamper && dyo::sim::ServeTampered(*tamper, argv[3]) == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "file-serve") == 0)
    return DYOSrvToSendFileToRemote(argv[2]) == 0 ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "file-fetch") == 0)
    return DYOClientToReceiveFileFromRemote(argv[2], argv[3]) == 0 ? 0 : 1;
  const std::string what = argc == 2 ? argv[1] : "";
  if (what == "prepare-recover") return DYOPrepareRecoverFile() == 0 ? 0 : 1;
  if (what == "serve-recover") return SendRecoverFileToRemoteNoWait() == 0 ? 0 : 1;
  if (what == "auto-recover") return AutoRecover();
  if (what == "heartbeat-writer") {
    DYOSetExpanderHeartbeat();
    return 1;
  }
  if (what == "heartbeat-read") {
    std::printf("%d\n", DYOGetRemoteExpanderHB());
    return 0;
  }
  if (what == "lan-server") {
    if (DYOLoadNetStatus() != 0) return 1;
    DYOSrvToResRemoteLanChk();
    return 1;
  }
  if (what == "lan-check") {
    if (DYOLoadNetStatus() != 0) return 1;
    DYO_LAN_CHECK_RESULT result{};
    const int rc = DYOChkRemoteByLan(0, nullptr, &result);
    std::printf("rc=%d status=%d\n", rc, result.status);
    return rc == 1 ? 0 : 1;
  }
  if (what == "boot") return Boot();
  if (what == "enc-scan") return EncScan();
  if (what == "enc-validate") return EncValidate();
  if (what == "volume-crash") {
    DYO_MGR_REQ req{};
    req.commandType = kVolumeCrash;
    return DYOSendReqToMgr(&req) == DYO_MGR_REQ_OK ? 0 : 1;
  }
  if (what == "node-info-active") return NodeInfo(DYO_ROLE_ACTIVE);
  if (what == "node-info-passive") return NodeInfo(DYO_ROLE_PASSIVE);
  if (what == "sync-password-raw") return SyncPasswordRaw();
  if (what == "send-log") return SendLog();
  if (what == "send-notify") return SendNotify();
  std::fprintf(
      stderr,
      "usage: %s heartbeat-writer|heartbeat-read|lan-server|lan-check|boot|enc-scan|enc-validate|"
      "volume-crash|node-info-active|node-info-passive|sync-password-raw|send-log|send-notify|"
      "file-serve PATH|file-fetch ADDRESS PATH|frame-capture FILE send-log TEXT [AGE]|frame-replay FILE|"
      "file-serve-tampered forged|altered|cut "
      "PATH|prepare-recover|serve-recover|"
      "auto-recover\n",
      argc > 0 ? argv[0] : "dyo_node_call");
  return 2;
}
