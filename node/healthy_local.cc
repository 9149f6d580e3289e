// This node's part of the healthy-status word, by role: the active node
// reports on itself and, when it reaches the partner on both channels, on the
// partner's stored keys; the passive node reports on itself; the asking node
// adds the facts only it compares (memory sizes, the handed-over constraint).
#include "node/healthy_local.h"

#include <string>

#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "platform/log.h"
#include "platform/volumes.h"

namespace dyo::healthy {
namespace {

constexpr int kLocal = DYO_NODE_LOCAL;
constexpr int kRemote = DYO_NODE_REMOTE;

// What an input that cannot be read adds: its bit in the read-failed word,
// and with kAlsoWord the word's unreadable bit too.
enum class Mark { kReadFailedOnly, kAlsoWord };
// Which reads of a key count as unreadable: every read below 1, or only an
// error, when an absent key means there is nothing to report.
enum class Absent { kUnreadable, kNothing };

class Word {
 public:
  Word(uint32_t* word, uint32_t* read_failed) : word_(word), read_failed_(read_failed) {}

  void Set(uint32_t bits) { *word_ |= bits; }
  void Clear(uint32_t bits) { *word_ &= ~bits; }
  void Failed(uint32_t bit, Mark mark) {
    *read_failed_ |= bit;
    if (mark == Mark::kAlsoWord) *word_ |= kUnreadable;
  }
  // A key of this node (or the cluster): `bit` when its text is not empty.
  void Key(const KeyRead& r, uint32_t bit, Mark mark, Absent absent) {
    if (Unreadable(r, absent)) {
      Failed(bit, mark);
    } else if (r.text) {
      Set(bit);
    }
  }
  // A key of the partner: it replaces what the partner's own evaluation put
  // in `bit`. True when the bit is now set.
  bool Replace(const KeyRead& r, uint32_t bit, Absent absent) {
    if (Unreadable(r, absent)) {
      Failed(bit, Mark::kAlsoWord);
      return false;
    }
    if (r.text) {
      Set(bit);
    } else {
      Clear(bit);
    }
    return r.text;
  }
  // An enclosure-list judgement: 0 unreadable, 1 as expected, else not.
  void EncList(int status, uint32_t bit, Mark mark, bool replace) {
    if (status == 0) {
      Failed(bit, mark);
    } else if (status != 1) {
      Set(bit);
    } else if (replace) {
      Clear(bit);
    }
  }

 private:
  static bool Unreadable(const KeyRead& r, Absent absent) {
    return r.rc < 0 || (r.rc == 0 && absent == Absent::kUnreadable);
  }
  uint32_t* word_;
  uint32_t* read_failed_;
};

struct MonitoredIfs {
  int count = 0;
  bool without_static_ip = false;
};

// The monitored interfaces that carry traffic on their own: plain interfaces
// that are no bond member, and bonds. ifs[0] is the cluster heartbeat link,
// watched apart (bit 0x80).
MonitoredIfs CountMonitored(const DYO_CONF_IF_INFO& info) {
  MonitoredIfs m;
  const auto add = [&m](int static_ip) {
    ++m.count;
    if (!static_ip) m.without_static_ip = true;
  };
  for (int i = 1; i < DYO_CONF_IF_MAX; ++i) {
    const DYO_CONF_IF_ENTRY& e = info.ifs[i];
    if (e.ifIndex >= 0 && e.bondIndex < 0 && e.monitored) add(e.staticIp);
  }
  for (const DYO_CONF_BOND_ENTRY& b : info.bonds)
    if (b.bondIndex >= 0 && b.monitored) add(b.staticIp);
  return m;
}

uint32_t VolumeBits(uint32_t v) {
  namespace vol = dyo::volumes;
  uint32_t bits = 0;
  if (v & vol::kCrashed) bits |= (v & vol::kCrashedByLostPath) ? kVolumeCrashedMoveable : kVolumeCrashed;
  if (v & vol::kDegraded) bits |= kVolumeDegraded;
  if (v & vol::kCacheCrashed)
    bits |= (v & vol::kCacheByLostPath) ? kVolumeCrashedCacheMoveable : kVolumeCrashedCache;
  if (v & vol::kRebuilding) bits |= kVolumeBit10;
  return bits;
}

// The two nodes' memory sizes. The partner's size that cannot be read counts
// as unreadable only while the partner is reachable on both channels.
void CompareMemory(const Inputs& in, bool both, Word& w) {
  const int remote = in.Memory(kRemote);
  const int local = in.Memory(kLocal);
  if (local < 1 || (both && remote < 1)) {
    w.Failed(kMemoryDiffers, Mark::kAlsoWord);
  } else if (remote > 0 && remote != local) {
    w.Set(kMemoryDiffers);
  }
}

void EvaluateActive(const Inputs& in, int side, bool net, bool seen, Word& w) {
  DYO_CONF_IF_INFO info{};
  if (!in.ConfIfInfo(&info)) {
    DYO_NOTICE("HealthyStatus: Failed to get conf ifinfo");
    w.Failed(kIfNoStaticIp, Mark::kAlsoWord);
  } else {
    const MonitoredIfs m = CountMonitored(info);
    if (m.without_static_ip) w.Set(kIfNoStaticIp);
    if (m.count == 0) w.Set(kNoMonitoredIf);
  }

  w.Key(in.StatusKey(kLocal, DYO_STATUS_FAILED_INTERFACES), kActiveIfFailed, Mark::kReadFailedOnly,
        Absent::kUnreadable);
  w.Key(in.StatusKey(kLocal, DYO_STATUS_FAILED_SERVICES), kActiveServiceFailed, Mark::kReadFailedOnly,
        Absent::kNothing);
  w.Key(in.StatusKey(kLocal, DYO_STATUS_BLOCKING_TASKS), kActiveBlockingTasks, Mark::kAlsoWord,
        Absent::kNothing);
  w.Key(in.StatusKey(DYO_NODE_HA, DYO_STATUS_FAILED_ENC_HARDWARE), kEncHardware, Mark::kReadFailedOnly,
        Absent::kUnreadable);

  uint32_t volumes = 0;
  if (!in.VolumeStatus(&volumes)) {
    w.Failed(kVolumeCrashed | kVolumeCrashedMoveable, Mark::kAlsoWord);
  } else {
    w.Set(VolumeBits(volumes));
  }

  if (side == DYO_HEALTHY_SIDE_ASKING) CompareMemory(in, net && seen, w);
  if (!net && seen) w.Set(kPartnerNotByNet);

  w.Key(in.StatusKey(kLocal, DYO_STATUS_FAILED_HARDWARE), kActiveHardware, Mark::kReadFailedOnly,
        Absent::kUnreadable);
  if (!in.HeartbeatLinkNormal()) w.Set(kHeartbeatLink);
  w.EncList(in.EncListStatus(kLocal), kActiveEncList, Mark::kReadFailedOnly, false);

  const int op = in.RuntimeOperation();
  if (op == DYO_OP_REMOTE_SATADOM_UPGRADE) w.Set(kRemoteFlashUpgrade);
  if (op == DYO_OP_RECOVER) w.Set(kRecovering);
  const int busy = in.SpaceBusy();
  if (busy > 0) w.Set(kSpaceBusy);
  if (busy < 0) w.Failed(kSpaceBusy, Mark::kAlsoWord);

  if (side == DYO_HEALTHY_SIDE_ASKING && in.Constraint(kLocal, DYO_CONSTRAINT_SWITCHOVER) == 1)
    w.Set(kHandedOverOnce);

  if (!(net && seen)) return;
  w.Key(in.StatusKey(kRemote, DYO_STATUS_BLOCKING_TASKS), kPassiveBlockingTasks, Mark::kAlsoWord,
        Absent::kNothing);
  if (w.Replace(in.StatusKey(kRemote, DYO_STATUS_FAILED_INTERFACES), kPassiveIfFailed, Absent::kUnreadable) &&
      (in.StatusKey(kLocal, DYO_STATUS_ALL_INTERFACES_FAILED).rc == 0 ||
       in.StatusKey(kRemote, DYO_STATUS_ALL_INTERFACES_FAILED).rc == 1))
    w.Set(kPassiveAllIfFailed);
  w.Replace(in.StatusKey(kRemote, DYO_STATUS_FAILED_SERVICES), kPassiveServiceFailed, Absent::kNothing);
  w.EncList(in.EncListStatus(kRemote), kPassiveEncList, Mark::kAlsoWord, true);
}

void EvaluatePassive(const Inputs& in, int side, bool net, bool seen, Word& w) {
  w.Clear(kPassivePartMissing);
  if (!net) w.Set(kPartnerNotByNet);
  w.Key(in.StatusKey(kLocal, DYO_STATUS_FAILED_HARDWARE), kPassiveHardware, Mark::kReadFailedOnly,
        Absent::kUnreadable);
  if (!in.HeartbeatLinkNormal()) w.Set(kHeartbeatLink);
  if (side != DYO_HEALTHY_SIDE_ASKING) return;
  w.Key(in.StatusKey(kLocal, DYO_STATUS_BLOCKING_TASKS), kPassiveBlockingTasks, Mark::kAlsoWord,
        Absent::kNothing);
  w.Key(in.StatusKey(kLocal, DYO_STATUS_FAILED_INTERFACES), kPassiveIfFailed, Mark::kAlsoWord,
        Absent::kUnreadable);
  w.Key(in.StatusKey(kLocal, DYO_STATUS_FAILED_SERVICES), kPassiveServiceFailed, Mark::kAlsoWord,
        Absent::kNothing);
  w.EncList(in.EncListStatus(kLocal), kPassiveEncList, Mark::kAlsoWord, false);
  CompareMemory(in, net && seen, w);
}

}  // namespace

void Evaluate(const Inputs& in, int side, uint32_t* word, uint32_t* read_failed) {
  Word w(word, read_failed);
  const int role = in.LocalRole();
  const bool net = in.RemoteAliveByNet();
  const bool seen = in.RemoteExpanderHB() == 1;
  switch (role) {
    case DYO_ROLE_ACTIVE:
      EvaluateActive(in, side, net, seen, w);
      break;
    case DYO_ROLE_PASSIVE:
      EvaluatePassive(in, side, net, seen, w);
      break;
    case DYO_ROLE_JUNIOR:
      if (in.RemoteRole() == DYO_ROLE_ACTIVE)
        w.Clear(kPassiveIfFailed | kPassiveServiceFailed | kPassiveEncList | kPassiveAllIfFailed);
      break;
    default:
      break;
  }
}

int EvaluateAndStore(const Inputs& in, uint32_t* word, uint32_t* read_failed, int side) {
  if (word == nullptr) {
    DYO_ERR("HealthyStatus: Bad parameter");
    return -1;
  }
  uint32_t fresh = 0;
  if (read_failed == nullptr) read_failed = &fresh;
  Evaluate(in, side, word, read_failed);
  if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_READ_FAILED_HEALTHY_STATUS,
                     std::to_string(*read_failed).c_str()) != 0) {
    DYO_ERR("Failed to write read_failed_healthy_status to ha.status");
    return -1;
  }
  return 0;
}

uint32_t AskingWord(const Inputs& in) {
  const bool booted = in.LocalBootStage() == DYO_BOOT_STAGE_DONE;
  uint32_t word = booted ? kPassivePartMissing : kUnreadable;
  // The read-failed word marks a boot not done in the place of bit 0x1.
  uint32_t read_failed = booted ? 0u : static_cast<uint32_t>(kPassivePartMissing);
  if (EvaluateAndStore(in, &word, &read_failed, DYO_HEALTHY_SIDE_ASKING) != 0)
    DYO_ERR("HealthyStatus: Failed to get healthy status local");
  return word;
}

}  // namespace dyo::healthy

extern "C" int GetHealthyStatusLocal(unsigned* word, unsigned* readFailed, int side) {
  return dyo::healthy::EvaluateAndStore(dyo::healthy::SystemInputs(), word, readFailed, side);
}
