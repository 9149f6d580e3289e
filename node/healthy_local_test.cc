// This node's part of the healthy-status word, case by case over a table of
// inputs: by role and side, the partner's reachability, keys present, absent
// or unreadable, and the facts only the asking node compares.
#include "node/healthy_local.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "platform/testing/temp_root.h"
#include "platform/volumes.h"

namespace dyo::healthy {
namespace {

// These are the four shapes of key read the evaluation tells apart: absent (rc 0), present and
// empty, present with text, and a read error.
constexpr int kAsking = DYO_HEALTHY_SIDE_ASKING;
constexpr int kAnswering = DYO_HEALTHY_SIDE_ANSWERING;
constexpr KeyRead kAbsent{0, false};
constexpr KeyRead kEmpty{1, false};
constexpr KeyRead kText{1, true};
constexpr KeyRead kError{-1, false};

// A node whose every input reads healthy: an active node that reaches its
// passive partner on both channels, one monitored statically addressed
// interface, empty status keys, matching memory, enclosure lists as expected.
class FakeInputs final : public Inputs {
 public:
  // Only ifs[1] is live, monitored and statically addressed. Every other slot and bond gets index
  // -1, so CountMonitored finds exactly one interface.
  FakeInputs() {
    info.ifs[1].ifIndex = 1;
    info.ifs[1].bondIndex = -1;
    info.ifs[1].monitored = 1;
    info.ifs[1].staticIp = 1;
    // Both indexes are set to -1, so the slot is neither an interface nor a bond member.
    for (int i = 2; i < DYO_CONF_IF_MAX; ++i) info.ifs[i].ifIndex = info.ifs[i].bondIndex = -1;
    for (DYO_CONF_BOND_ENTRY& b : info.bonds) b.bondIndex = -1;
    // Both all-interfaces-failed keys start absent rather than present and empty. An absent local
    // key satisfies the rc == 0 test, so any partner failed interface also sets
    // kPassiveAllIfFailed unless a case makes the local key present.
    keys[{DYO_NODE_LOCAL, DYO_STATUS_ALL_INTERFACES_FAILED}] = kAbsent;
    keys[{DYO_NODE_REMOTE, DYO_STATUS_ALL_INTERFACES_FAILED}] = kAbsent;
  }

  int LocalRole() const override { return role; }
  int RemoteRole() const override { return remote_role; }
  int LocalBootStage() const override { return boot_stage; }
  bool RemoteAliveByNet() const override { return net; }
  bool RemoteAliveByExpanderHB() const override { return hb_key; }
  int RemoteExpanderHB() const override { return expander; }
  // A key no case has set reads as present and empty, which is healthy.
  KeyRead StatusKey(int node, int key) const override {
    const auto it = keys.find({node, key});
    return it == keys.end() ? kEmpty : it->second;
  }
  // info is copied out only when if_info_ok; otherwise the caller's struct is left untouched.
  bool ConfIfInfo(DYO_CONF_IF_INFO* out) const override {
    if (!if_info_ok) return false;
    *out = info;
    return true;
  }
  bool HeartbeatLinkNormal() const override { return link_normal; }
  // Any node other than local takes the remote value.
  int EncListStatus(int node) const override { return node == DYO_NODE_LOCAL ? enc_local : enc_remote; }
  int Memory(int node) const override { return node == DYO_NODE_LOCAL ? memory_local : memory_remote; }
  // bits is written even when the read reports failure; the evaluation ignores it in that case.
  bool VolumeStatus(uint32_t* bits) const override {
    *bits = volumes;
    return volumes_ok;
  }
  int SpaceBusy() const override { return space_busy; }
  int RuntimeOperation() const override { return operation; }
  // Only the local switchover constraint follows handed_over; every other node and id reads 0, not
  // set.
  int Constraint(int node, int id) const override {
    return node == DYO_NODE_LOCAL && id == DYO_CONSTRAINT_SWITCHOVER ? handed_over : 0;
  }

  int role = DYO_ROLE_ACTIVE;
  int remote_role = DYO_ROLE_PASSIVE;
  int boot_stage = DYO_BOOT_STAGE_DONE;
  bool net = true;
  bool hb_key = true;
  // 1 means the partner is seen. 0 and -1 (unreadable) both fail Evaluate's == 1 test.
  int expander = 1;
  std::map<std::pair<int, int>, KeyRead> keys;
  DYO_CONF_IF_INFO info{};
  bool if_info_ok = true;
  bool link_normal = true;
  // 1 means the list is as expected, 0 means unreadable, and any other value means it differs.
  int enc_local = 1, enc_remote = 1;
  // Equal sizes above 0 produce no memory bit.
  int memory_local = 2048, memory_remote = 2048;
  uint32_t volumes = 0;
  bool volumes_ok = true;
  // Positive means busy and sets kSpaceBusy; negative means unknown and is marked unreadable.
  int space_busy = 0;
  int operation = DYO_OP_NONE;
  int handed_over = 0;
};

// Overrides one key's read for the case being set up.
void Key(FakeInputs& in, int node, int key, KeyRead read) { in.keys[{node, key}] = read; }

// read_failed is the expected read-failed word. Check always starts it from 0, so only the word
// has a configurable start.
struct Case {
  const char* name;
  std::function<void(FakeInputs&)> setup;
  int side;
  uint32_t start;  // the word as it arrives
  uint32_t word;   // expected
  uint32_t read_failed;
};

// Each case gets a fresh FakeInputs, so one setup cannot leak into the next. The trace names the
// failing case, and the word's BitNames are printed with a mismatch.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  FakeInputs in;
  c.setup(in);
  uint32_t word = c.start;
  uint32_t read_failed = 0;
  Evaluate(in, c.side, &word, &read_failed);
  EXPECT_EQ(word, c.word) << BitNames(word);
  EXPECT_EQ(read_failed, c.read_failed);
}

// A setup that keeps every healthy default.
void Nothing(FakeInputs&) {}

TEST(HealthyEvaluation, ActiveNode) {
  // Starts of 0x1 check that the active node leaves that bit alone. Starts carrying passive bits
  // check that clean partner keys clear them through Replace and EncList with replace set.
  const Case cases[] = {
      {"healthy pair: the passive's part is still missing", Nothing, kAsking, 0x1, 0x1, 0},
      {"partner gone from both channels: nothing about it",
       [](FakeInputs& in) {
         // With neither channel, the partner block and the partner's memory check are skipped.
         // kPartnerNotByNet is not set either, because the active node sets it only when the
         // expander still sees the partner.
         in.net = false;
         in.expander = 0;
       },
       kAsking, 0x1, 0x1, 0},
      {"partner seen on the expander only: 0x8000, its keys unread",
       [](FakeInputs& in) {
         // Seen on the expander without the network gives kPartnerNotByNet. The partner block
         // needs both channels, so the partner's error read and unreadable enclosure list leave no
         // read-failed bits.
         in.net = false;
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_INTERFACES, kError);
         in.enc_remote = 0;
       },
       kAsking, 0x1, 0x1 | kPartnerNotByNet, 0},
      {"partner on the network only: its keys unread",
       [](FakeInputs& in) {
         // The network alone is not both channels, so the partner's failed-service text is never
         // read.
         in.expander = 0;
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, kText);
       },
       kAsking, 0, 0, 0},
      {"expander unreadable counts as not seen",
       [](FakeInputs& in) {
         // -1 fails the == 1 test, so this case behaves like a partner that is gone.
         in.net = false;
         in.expander = -1;
       },
       kAsking, 0, 0, 0},
      // Interfaces.
      {"no monitored interface", [](FakeInputs& in) { in.info.ifs[1].monitored = 0; }, kAsking, 0,
       kNoMonitoredIf, 0},
      {"monitored interface without static address", [](FakeInputs& in) { in.info.ifs[1].staticIp = 0; },
       kAsking, 0, kIfNoStaticIp, 0},
      {"bond member counts through its bond",
       [](FakeInputs& in) {
         // The member is skipped because its bondIndex is 0, so its missing static address does
         // not count. The bond itself counts once with a static address, giving neither bit.
         in.info.ifs[1].bondIndex = 0;
         in.info.ifs[1].staticIp = 0;
         in.info.bonds[0].bondIndex = 0;
         in.info.bonds[0].monitored = 1;
         in.info.bonds[0].staticIp = 1;
       },
       kAsking, 0, 0, 0},
      {"the heartbeat link is not a monitored interface",
       [](FakeInputs& in) {
         // CountMonitored starts at slot 1, so a monitored ifs[0] still leaves the count at 0.
         in.info.ifs[1].monitored = 0;
         in.info.ifs[0].ifIndex = 0;
         in.info.ifs[0].bondIndex = -1;
         in.info.ifs[0].monitored = 1;
       },
       kAsking, 0, kNoMonitoredIf, 0},
      {"interface information unreadable", [](FakeInputs& in) { in.if_info_ok = false; }, kAsking, 0,
       kUnreadable, kIfNoStaticIp},
      // Own keys.
      {"own failed interface, service, hardware, enclosure hardware",
       [](FakeInputs& in) {
         // Each key with text sets its own active-side bit; none of these reads fails.
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE, kText);
         Key(in, DYO_NODE_HA, DYO_STATUS_FAILED_ENC_HARDWARE, kText);
       },
       kAsking, 0, kActiveIfFailed | kActiveServiceFailed | kActiveHardware | kEncHardware, 0},
      {"own keys absent: read-failed bits only",
       [](FakeInputs& in) {
         // These keys are read with Absent::kUnreadable and Mark::kReadFailedOnly, so an absent
         // key sets only its read-failed bit and never kUnreadable.
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, kAbsent);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE, kAbsent);
         Key(in, DYO_NODE_HA, DYO_STATUS_FAILED_ENC_HARDWARE, kAbsent);
       },
       kAsking, 0, 0, kActiveIfFailed | kActiveHardware | kEncHardware},
      {"own failed-services key absent: no failed service",
       [](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kAbsent); }, kAsking, 0, 0,
       0},
      {"own failed-services key unreadable",
       [](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kError); }, kAsking, 0, 0,
       kActiveServiceFailed},
      {"blocking tasks", [](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS, kText); },
       kAsking, 0, kActiveBlockingTasks, 0},
      {"blocking-task key absent is no task",
       [](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS, kAbsent); }, kAsking, 0, 0, 0},
      {"blocking-task key unreadable",
       [](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS, kError); }, kAsking, 0,
       kUnreadable, kActiveBlockingTasks},
      {"heartbeat link not normal", [](FakeInputs& in) { in.link_normal = false; }, kAnswering, 0,
       kHeartbeatLink, 0},
      {"own enclosure list unreadable", [](FakeInputs& in) { in.enc_local = 0; }, kAsking, 0, 0,
       kActiveEncList},
      {"own enclosure list differs", [](FakeInputs& in) { in.enc_local = 5; }, kAsking, 0, kActiveEncList, 0},
      // Volumes.
      {"volume crashed", [](FakeInputs& in) { in.volumes = volumes::kCrashed; }, kAsking, 0, kVolumeCrashed,
       0},
      {"volume crashed, partner may run it",
       [](FakeInputs& in) { in.volumes = volumes::kCrashed | volumes::kCrashedByLostPath; }, kAsking, 0,
       kVolumeCrashedMoveable, 0},
      {"volume degraded and rebuilding",
       [](FakeInputs& in) { in.volumes = volumes::kDegraded | volumes::kRebuilding; }, kAsking, 0,
       kVolumeDegraded | kVolumeBit10, 0},
      {"cache crashed", [](FakeInputs& in) { in.volumes = volumes::kCacheCrashed; }, kAsking, 0,
       kVolumeCrashedCache, 0},
      {"cache crashed, partner may reach it",
       [](FakeInputs& in) { in.volumes = volumes::kCacheCrashed | volumes::kCacheByLostPath; }, kAsking, 0,
       kVolumeCrashedCacheMoveable, 0},
      {"volumes unreadable", [](FakeInputs& in) { in.volumes_ok = false; }, kAsking, 0, kUnreadable,
       kVolumeCrashed | kVolumeCrashedMoveable},
      // Memory: compared by the asking node only.
      {"memory sizes differ", [](FakeInputs& in) { in.memory_remote = 4096; }, kAsking, 0, kMemoryDiffers, 0},
      {"memory sizes differ, answering", [](FakeInputs& in) { in.memory_remote = 4096; }, kAnswering, 0, 0,
       0},
      {"own memory unknown", [](FakeInputs& in) { in.memory_local = 0; }, kAsking, 0, kUnreadable,
       kMemoryDiffers},
      {"partner's memory unknown while reachable", [](FakeInputs& in) { in.memory_remote = -1; }, kAsking, 0,
       kUnreadable, kMemoryDiffers},
      {"partner's memory unknown while gone",
       [](FakeInputs& in) {
         // Without both channels, the partner's unknown size is not a failed read. Because -1 is
         // not above 0, the sizes are not compared either.
         in.memory_remote = -1;
         in.net = false;
         in.expander = 0;
       },
       kAsking, 0, 0, 0},
      // Operations, space, constraint.
      {"recovering the partner", [](FakeInputs& in) { in.operation = DYO_OP_RECOVER; }, kAsking, 0,
       kRecovering, 0},
      {"upgrading the partner's boot flash",
       [](FakeInputs& in) { in.operation = DYO_OP_REMOTE_SATADOM_UPGRADE; }, kAsking, 0, kRemoteFlashUpgrade,
       0},
      {"storage space busy", [](FakeInputs& in) { in.space_busy = 1; }, kAnswering, 0, kSpaceBusy, 0},
      {"storage space state unknown", [](FakeInputs& in) { in.space_busy = -1; }, kAnswering, 0, kUnreadable,
       kSpaceBusy},
      {"handed over once, asking", [](FakeInputs& in) { in.handed_over = 1; }, kAsking, 0, kHandedOverOnce,
       0},
      {"handed over once, answering", [](FakeInputs& in) { in.handed_over = 1; }, kAnswering, 0, 0, 0},
      // The partner's keys replace what the partner reported itself.
      {"partner's clean keys clear its own report", Nothing, kAnswering,
       kPassiveIfFailed | kPassiveServiceFailed | kPassiveEncList, 0, 0},
      {"partner's failed interface while all of ours failed too",
       [](FakeInputs& in) {
         // The local key is present (rc 1) and the partner's is absent (rc 0), so neither
         // condition for kPassiveAllIfFailed holds.
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_INTERFACES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_ALL_INTERFACES_FAILED, kEmpty);
       },
       kAnswering, 0, kPassiveIfFailed, 0},
      {"partner's interfaces all failed, and ours",
       [](FakeInputs& in) {
         // The partner's key is present (rc 1), which alone sets kPassiveAllIfFailed once its
         // failed-interface text is set.
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_INTERFACES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_ALL_INTERFACES_FAILED, kEmpty);
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_ALL_INTERFACES_FAILED, kEmpty);
       },
       kAnswering, 0, kPassiveIfFailed | kPassiveAllIfFailed, 0},
      {"partner's failed interface while all of ours work",
       [](FakeInputs& in) { Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_INTERFACES, kText); }, kAnswering, 0,
       kPassiveIfFailed | kPassiveAllIfFailed, 0},
      {"partner's failed-interfaces key absent",
       [](FakeInputs& in) { Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_INTERFACES, kAbsent); }, kAnswering, 0,
       kUnreadable, kPassiveIfFailed},
      {"partner's failed-services key absent: no failed service",
       [](FakeInputs& in) { Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, kAbsent); }, kAnswering,
       kPassiveServiceFailed, 0, 0},
      {"partner's failed-services key unreadable",
       [](FakeInputs& in) { Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, kError); }, kAnswering, 0,
       kUnreadable, kPassiveServiceFailed},
      {"partner's failed service and blocking tasks",
       [](FakeInputs& in) {
         // Blocking tasks go through Key, while services go through Replace; both set their bit
         // when the key has text.
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, kText);
         Key(in, DYO_NODE_REMOTE, DYO_STATUS_BLOCKING_TASKS, kText);
       },
       kAnswering, 0, kPassiveServiceFailed | kPassiveBlockingTasks, 0},
      {"partner's enclosure list unreadable", [](FakeInputs& in) { in.enc_remote = 0; }, kAnswering, 0,
       kUnreadable, kPassiveEncList},
      {"partner's enclosure list differs", [](FakeInputs& in) { in.enc_remote = 2; }, kAnswering, 0,
       kPassiveEncList, 0},
  };
  // EXPECT failures do not stop the loop, so every case runs and reports under its own trace.
  for (const Case& c : cases) Check(c);
}

TEST(HealthyEvaluation, PassiveNode) {
  // Makes this node passive with an active partner. Other defaults, including both channels up,
  // are kept.
  const auto passive = [](FakeInputs& in) {
    in.role = DYO_ROLE_PASSIVE;
    in.remote_role = DYO_ROLE_ACTIVE;
  };
  // Both lambdas are captured by value, so each returned setup owns its copies and stays valid
  // after the call.
  const auto with = [passive](std::function<void(FakeInputs&)> more) {
    return [passive, more](FakeInputs& in) {
      passive(in);
      more(in);
    };
  };
  // EvaluatePassive first clears kPassivePartMissing, so a start of 0x1 becomes 0. Bits of the
  // active side, such as kActiveIfFailed, are left as they arrive.
  const Case cases[] = {
      {"asking with the active reachable: its part is there", passive, kAsking, 0x1, 0, 0},
      {"answering the active: its part is there", passive, kAnswering, 0x1 | kActiveIfFailed, kActiveIfFailed,
       0},
      {"active not on the network", with([](FakeInputs& in) { in.net = false; }), kAnswering, 0,
       kPartnerNotByNet, 0},
      {"own failed hardware and heartbeat link", with([](FakeInputs& in) {
         // These two checks run before the side test, so they apply to both asking and answering.
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE, kText);
         in.link_normal = false;
       }),
       kAnswering, 0, kPassiveHardware | kHeartbeatLink, 0},
      {"answering: own interface, service and enclosure list left to the active", with([](FakeInputs& in) {
         // On the answering side the evaluation returns after the heartbeat link. Interfaces,
         // services, the enclosure list and the differing memory (1 against 2048) are therefore
         // never read.
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kText);
         in.enc_local = 2;
         in.memory_remote = 1;
       }),
       kAnswering, 0, 0, 0},
      {"asking: own interface, service, blocking tasks and enclosure list", with([](FakeInputs& in) {
         // On the asking side each of these is read with Mark::kAlsoWord. A failed read would also
         // set kUnreadable, but text here sets only the bits.
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kText);
         Key(in, DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS, kText);
         in.enc_local = 2;
       }),
       kAsking, 0, kPassiveIfFailed | kPassiveServiceFailed | kPassiveBlockingTasks | kPassiveEncList, 0},
      {"asking: failed-services key absent means no failed service",
       with([](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kAbsent); }), kAsking, 0,
       0, 0},
      {"asking: failed-services key unreadable",
       with([](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, kError); }), kAsking, 0,
       kUnreadable, kPassiveServiceFailed},
      {"asking: failed-interfaces key absent",
       with([](FakeInputs& in) { Key(in, DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, kAbsent); }), kAsking,
       0, kUnreadable, kPassiveIfFailed},
      {"asking: own enclosure list unreadable", with([](FakeInputs& in) { in.enc_local = 0; }), kAsking, 0,
       kUnreadable, kPassiveEncList},
      {"asking: memory sizes differ", with([](FakeInputs& in) { in.memory_remote = 1024; }), kAsking, 0,
       kMemoryDiffers, 0},
      {"asking: active's memory unknown while it is reachable",
       with([](FakeInputs& in) { in.memory_remote = -1; }), kAsking, 0, kUnreadable, kMemoryDiffers},
      {"asking: active's memory unknown while it is gone", with([](FakeInputs& in) {
         // With the network up and the expander at 0, the channels are not both up. The unknown
         // remote size is ignored, and kPartnerNotByNet stays clear because the network is up.
         in.memory_remote = -1;
         in.expander = 0;
       }),
       kAsking, 0, 0, 0},
  };
  for (const Case& c : cases) Check(c);
}

TEST(HealthyEvaluation, JuniorAndUnknownRoles) {
  // The four partner bits a junior node clears while its partner is active.
  constexpr uint32_t kPartnerBits =
      kPassiveIfFailed | kPassiveServiceFailed | kPassiveEncList | kPassiveAllIfFailed;
  const Case cases[] = {
      {"junior with an active partner drops the passive bits",
       [](FakeInputs& in) {
         // Only the four partner bits are cleared; kActiveIfFailed from the start survives.
         in.role = DYO_ROLE_JUNIOR;
         in.remote_role = DYO_ROLE_ACTIVE;
       },
       kAnswering, kPartnerBits | kActiveIfFailed, kActiveIfFailed, 0},
      {"junior with a partner not active adds nothing",
       [](FakeInputs& in) {
         // A junior node whose partner is not active changes nothing, so the start comes back as
         // it arrived.
         in.role = DYO_ROLE_JUNIOR;
         in.remote_role = DYO_ROLE_UNKNOWN;
       },
       kAsking, kPartnerBits, kPartnerBits, 0},
      {"unknown role adds nothing",
       [](FakeInputs& in) {
         // An unknown role reads nothing beyond role and liveness, so even a failed heartbeat link
         // adds no bit.
         in.role = DYO_ROLE_UNKNOWN;
         in.link_normal = false;
       },
       kAsking, 0x1, 0x1, 0},
  };
  for (const Case& c : cases) Check(c);
}

// The stored read-failed word and the asking node's start, against the store.
TEST(HealthyEvaluation, StoresTheReadFailedWord) {
  // The status store is written under a temporary root.
  testing::TempRoot root;
  // The directory is created inside the temporary root before the store is written.
  root.MakeDir("/tmp/dyo");
  FakeInputs in;
  // An unreadable own enclosure list marks only the read-failed word (0x20), so the returned word
  // is unchanged.
  in.enc_local = 0;
  // Reads the stored key back, giving "<absent>" when the read does not return 1.
  const auto stored = [] {
    char buf[32] = {};
    return DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_READ_FAILED_HEALTHY_STATUS, buf, sizeof buf) == 1
               ? std::string(buf)
               : std::string("<absent>");
  };

  // A null word returns -1 before anything is written, so the key stays absent.
  EXPECT_EQ(EvaluateAndStore(in, nullptr, nullptr, kAsking), -1);
  EXPECT_EQ(stored(), "<absent>");

  // When boot is done, the word starts at kPassivePartMissing, and the active node leaves it
  // alone.
  EXPECT_EQ(AskingWord(in), 0x1u);
  EXPECT_EQ(stored(), "32");  // 0x20: own enclosure list unreadable

  in.enc_local = 1;
  // When boot is not done, the word starts as kUnreadable and the read-failed word as 1. With the
  // enclosure list readable again, nothing more is added.
  in.boot_stage = DYO_BOOT_STAGE_PROCESSING;
  EXPECT_EQ(AskingWord(in), kUnreadable);
  EXPECT_EQ(stored(), "1");  // boot not done

  // A null read_failed uses a local zero. Nothing fails, so "0" replaces the stored "1".
  uint32_t word = 0;
  EXPECT_EQ(EvaluateAndStore(in, &word, nullptr, kAnswering), 0);
  EXPECT_EQ(stored(), "0");
}

}  // namespace
}  // namespace dyo::healthy
