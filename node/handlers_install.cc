// The partner and installation queries of the dispatcher: is the partner a
// junior node, the partner's serial number, the installation status of the
// pair and the SATA test it needs.
#include <glob.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "core/dyo_types.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/mgr_handler.h"
#include "node/mgr_handlers.h"
#include "node/role_queries.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// The glob pattern for the protocol files of SAS end devices; DYOHasSATADisk resolves it under
// dyo::RootPath.
constexpr char kSasProtocols[] = "/sys/class/sas_device/end_device-*/target_port_protocols";

// The 8-byte payload shared by the junior-status and install-status answers.
struct TwoInts {
  int32_t first;
  int32_t second;
};
static_assert(sizeof(TwoInts) == 8);

// A payload shorter than 8 bytes reads as {0, 0}.
TwoInts ReadTwoInts(const DYO_MSG* msg) {
  TwoInts v{};
  if (msg->dataSize >= sizeof v) std::memcpy(&v, msg->data, sizeof v);
  return v;
}

// Overwrites the payload and sets dataSize to 8.
void PutTwoInts(DYO_MSG* msg, TwoInts v) {
  std::memcpy(msg->data, &v, sizeof v);
  msg->dataSize = sizeof v;
}

}  // namespace

// Returns 1 as soon as any line of any protocol file contains "sata", and 0 if none does. It
// returns -1 when the glob fails, matches no file or a file cannot be opened.
extern "C" int DYOHasSATADisk(void) {
  const std::string pattern = dyo::RootPath(kSasProtocols);
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
    DYO_ERR("Failed to glob '%s'", kSasProtocols);
    globfree(&found);
    return -1;
  }
  int result = 0;
  for (size_t i = 0; i < found.gl_pathc && result == 0; ++i) {
    std::ifstream in(found.gl_pathv[i]);
    if (!in) {
      DYO_ERR("Failed to read '%s'", found.gl_pathv[i]);
      result = -1;
      break;
    }
    char line[1024];
    // An over-long line fills the 1024-byte buffer; getline then fails with gcount above 0, so
    // that part is still searched.
    while (in.getline(line, sizeof line) || in.gcount() > 0) {
      if (std::strstr(line, "sata") != nullptr) {
        result = 1;
        break;
      }
      if (in.fail() && !in.eof()) in.clear();  // an over-long line continues on the next read
    }
  }
  globfree(&found);
  return result;
}

// The origin pass forwards when the partner is alive on the expander heartbeat; otherwise it
// answers {1, 0} itself. The peer pass answers 1 in first only for a junior that is not
// installing, with its role in second.
int DYOHandleGetRemoteJuniorStatus(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (DYOIsRemoteAliveByExpanderHB()) {
        msg->sendToRemote = 1;
      } else {
        PutTwoInts(msg, {1, 0});
      }
      return 0;
    case DYOPass::kPeer: {
      const int role = DYOGetLocalRole();
      PutTwoInts(msg, {(role == DYO_ROLE_JUNIOR && !DYOIsInstalling()) ? 1 : 0, role});
      return 0;
    }
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

// The origin pass refuses when the partner is not alive on the expander heartbeat. The peer pass
// sends the whole DYO_MSG_SN_SIZE buffer and treats an empty serial as a failure.
int DYOHandleGetRemoteInfo(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (!DYOIsRemoteAliveByExpanderHB()) {
        DYO_ERR("Remote is not alive");
        return -1;
      }
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer: {
      char sn[DYO_MSG_SN_SIZE] = {};
      if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0 || sn[0] == '\0') {
        DYO_ERR("Failed to get local serial number");
        return -1;
      }
      std::memcpy(msg->data, sn, sizeof sn);
      msg->dataSize = sizeof sn;
      return 0;
    }
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

int DYOHandleGetInstallStatus(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin: {
      // second becomes 1 when this node has SATA disks. With the partner reachable on either link,
      // the request is forwarded; otherwise install status "1" is stored and answered locally.
      const int sata = DYOHasSATADisk();
      if (sata < 0) {
        DYO_ERR("Failed to do DYOHasSATADisk()");
        return -1;
      }
      TwoInts answer = ReadTwoInts(msg);
      answer.second = sata == 1 ? 1 : 0;
      if (DYOIsRemoteAliveByExpanderHB() || DYOIsRemoteAliveByNet()) {
        PutTwoInts(msg, answer);
        msg->sendToRemote = 1;
        return 0;
      }
      if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_INSTALL_STATUS, "1") != 0) {
        DYO_ERR("Failed to set install status");
        return -1;
      }
      answer.first = 1;
      PutTwoInts(msg, answer);
      return 0;
    }
    case DYOPass::kPeer: {
      // The peer can only raise second. A junior whose status is absent or not "1" stores "2" and
      // answers 1, a junior already at "1" answers 2, and any other role answers 3. Reading 0
      // means the key is absent.
      TwoInts answer = ReadTwoInts(msg);
      if (DYOHasSATADisk() == 1) answer.second = 1;  // never cleared here
      answer.first = 0;
      char value[8] = {};
      const int got = DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_INSTALL_STATUS, value, sizeof value);
      if (got < 0) {
        DYO_ERR("Failed to get ha status for install status);");
        return -1;
      }
      if (DYOGetLocalRole() == DYO_ROLE_JUNIOR) {
        if (got == 0 || std::strcmp(value, "1") != 0) {
          if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_INSTALL_STATUS, "2") != 0) {
            DYO_ERR("Failed to set ha status");
            return -1;
          }
          answer.first = 1;
        } else {
          answer.first = 2;
        }
      } else {
        answer.first = 3;
      }
      PutTwoInts(msg, answer);
      return 0;
    }
    case DYOPass::kReturn: {
      // A failed partner clears the payload. Otherwise the partner's first value is stored as
      // decimal text: for example, a junior answering 1 makes this node store "1".
      if (DYOPartnerOutcome(msg) != 0) {
        msg->dataSize = 0;
        return -1;
      }
      const std::string status = std::to_string(ReadTwoInts(msg).first);
      if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_INSTALL_STATUS, status.c_str()) != 0) {
        DYO_ERR("Failed to set install status");
        return -1;
      }
      return 0;
    }
  }
  return -1;
}
