// Everything the healthy-status evaluation reads, behind one interface: the
// system's stores and queries in the node, a table of cases in the tests.
#pragma once

#include <cstdint>

#include "core/conf_store.h"

namespace dyo::healthy {

// One status key as the evaluation sees it: the read's result (1 present, 0
// absent, negative error) and, when present, whether its text is not empty.
struct KeyRead {
  int rc = 0;
  bool text = false;
};

class Inputs {
 public:
  virtual ~Inputs() = default;
  virtual int LocalRole() const = 0;
  virtual int RemoteRole() const = 0;
  virtual int LocalBootStage() const = 0;
  virtual bool RemoteAliveByNet() const = 0;
  // The stored expander-heartbeat liveness of the partner (status key).
  virtual bool RemoteAliveByExpanderHB() const = 0;
  // The expander read right now: 1 the partner is seen, 0 not, -1 unreadable.
  virtual int RemoteExpanderHB() const = 0;
  // Status key `key` of node type `node`, read into a 1024-byte buffer.
  virtual KeyRead StatusKey(int node, int key) const = 0;
  virtual bool ConfIfInfo(DYO_CONF_IF_INFO* info) const = 0;
  virtual bool HeartbeatLinkNormal() const = 0;
  // DYOHWGetEncListStatus, DYOHWGetMemory, DYOHWGetVolumnStatus,
  // DYOHWGetSpaceBusyStatus.
  virtual int EncListStatus(int node) const = 0;
  virtual int Memory(int node) const = 0;
  virtual bool VolumeStatus(uint32_t* bits) const = 0;
  virtual int SpaceBusy() const = 0;
  // The runtime operation (DYO_OP_*).
  virtual int RuntimeOperation() const = 0;
  // DYOGetConstraint: 1 set, 0 not set, negative on failure.
  virtual int Constraint(int node, int id) const = 0;
};

// The inputs of this node.
const Inputs& SystemInputs();

}  // namespace dyo::healthy
