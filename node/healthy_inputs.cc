// The healthy-status evaluation's inputs read from this node's stores,
// queries and hardware facts.
#include "node/healthy_inputs.h"

#include "core/constraint.h"
#include "core/hw_queries.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/heartbeat.h"
#include "node/hw_info.h"

namespace dyo::healthy {
namespace {

// The size of the buffer a status key is read into.
constexpr int kKeySize = 1024;

// Each method forwards to one store, heartbeat or hardware query and reshapes its return code for
// Inputs. Most liveness checks count only a return of 1 as true, while ConfIfInfo and VolumeStatus
// count a return of 0 as success.
class SystemInputsImpl final : public Inputs {
 public:
  int LocalRole() const override { return DYOGetLocalRole(); }
  int RemoteRole() const override { return DYOGetRemoteRole(); }
  int LocalBootStage() const override { return DYOGetLocalBootStage(); }
  bool RemoteAliveByNet() const override { return DYOIsRemoteAliveByNet() == 1; }
  bool RemoteAliveByExpanderHB() const override { return DYOIsRemoteAliveByExpanderHB() == 1; }
  int RemoteExpanderHB() const override { return DYOGetRemoteExpanderHB(); }
  KeyRead StatusKey(int node, int key) const override {
    // The buffer is zeroed before the read and terminated again after it, so checking buf[0] never
    // depends on what the query left past its end.
    char buf[kKeySize] = {};
    KeyRead read;
    read.rc = DYOGetHAStatus(node, key, buf, sizeof buf);
    buf[sizeof buf - 1] = '\0';
    // A present but empty key gives {1, false}; absent or failed reads keep their rc with text
    // false.
    read.text = read.rc == 1 && buf[0] != '\0';
    return read;
  }
  bool ConfIfInfo(DYO_CONF_IF_INFO* info) const override { return DYOGetConfIfInfo(info) == 0; }
  bool HeartbeatLinkNormal() const override { return DYOIsHeartbeatLinkNormal() == 1; }
  int EncListStatus(int node) const override { return DYOHWGetEncListStatus(node); }
  int Memory(int node) const override { return DYOHWGetMemory(node); }
  bool VolumeStatus(uint32_t* bits) const override {
    unsigned int v = 0;
    // The value is read into a local, and *bits is written only on success, so on failure the
    // caller's value stays as it was.
    if (DYOHWGetVolumnStatus(&v) != 0) return false;
    *bits = v;
    return true;
  }
  int SpaceBusy() const override { return DYOHWGetSpaceBusyStatus(); }
  int RuntimeOperation() const override { return DYO_RUNTIME_PAIR_OP(DYOGetRuntimeStatus()); }
  int Constraint(int node, int id) const override {
    // The buffer exists only to receive the value; only the call's return code is passed on.
    char buf[kKeySize] = {};
    return DYOGetConstraint(node, id, buf, sizeof buf);
  }
};

}  // namespace

// A single function-local static is built on the first call and returned by reference to every
// caller for the rest of the program.
const Inputs& SystemInputs() {
  static const SystemInputsImpl inputs;
  return inputs;
}

}  // namespace dyo::healthy
