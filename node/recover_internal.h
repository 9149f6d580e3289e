// The C++ side of the recovery check: the identity record of this node, the
// version text of a received one, and the recover-check decision with the
// calls that reach outside this node (boot flash, recover archive) passed in
// so the decision can be exercised without a chassis.
#pragma once

#include <functional>
#include <string>

#include "node/recover_check.h"

namespace dyo::recover {

// The boot flash's array identities and the recover archive server.
// `recordPending` notes the decided recovery of the asker's serial.
struct RecoverCheckEnv {
  std::function<int(char* md0, int size0, char* md1, int size1)> getMdUuids;
  std::function<int()> serveRecoverArchive;
  std::function<bool(const std::string& sn)> recordPending;
};
RecoverCheckEnv DefaultRecoverCheckEnv();

// Who asks: a partner in its boot procedure cannot answer a request while it
// waits for the answer, so its runtime status is not set through it.
enum class Asker { kBooting, kRunning };

int CheckIfRecoverRemote(DYO_RECOVER_CHECK_ANSWER* answer, const char* askerSn,
                         const DYO_NODE_IDENTITY* identity, const RecoverCheckEnv& env,
                         Asker asker = Asker::kRunning);

// Which optional parts of this node's identity record to fill.
enum IdentityParts : unsigned { kVersionAndSerial = 0, kMacList = 1, kRole = 2 };
// Zeroes `record` and fills the build and small-fix texts, the serial and the
// asked parts. False (logged) when one cannot be read.
bool FillLocalIdentity(DYO_NODE_IDENTITY* record, unsigned parts);

// A received record with every text field NUL-terminated within its width.
DYO_NODE_IDENTITY TerminatedIdentity(const DYO_NODE_IDENTITY& in);
// The version text of a received identity record, in the format of this
// node's flash version so that the two compare.
std::string IdentityVersionText(const DYO_NODE_IDENTITY& identity);

// True when `text` (read within DYO_MD_UUID_SIZE) is an array uuid as the
// system writes them: four groups of eight hexadecimal digits joined by ':'.
bool WellFormedMdUuid(const char* text);

}  // namespace dyo::recover
