// The configured-interface information: the monitored-interface flags of
// ha.conf joined with this node's interface names, static-address flags and
// link speeds from ha.status.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/sz_list_ptr.h"
#include "platform/log.h"

namespace {

using Items = std::vector<std::string>;

constexpr int kListSize = 306;
constexpr int kSpeedSize = 72;
// ifs[0] is the heartbeat interface, so ethernet indices run from 0 to 7.
constexpr int kMaxEthIndex = DYO_CONF_IF_MAX - 2;
// bonds[] has DYO_CONF_IF_MAX entries and is indexed by the bond number itself, so bond numbers 0
// to 8 are accepted.
constexpr int kMaxBondIndex = DYO_CONF_IF_MAX - 1;

// The speed at `i`, or -1 when missing or not a number.
int SpeedAt(const Items& speeds, size_t i) {
  // An empty item is caught here, before strtol. Otherwise strtol would read "" as 0 with nothing
  // left over, and the speed would be 0 instead of unknown.
  if (i >= speeds.size() || speeds[i].empty()) return -1;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(speeds[i].c_str(), &end, 10);
  // Leftover text such as "100M" makes the speed unknown. The range test catches values that fit
  // in a long but not in an int.
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

// Splits a value read from a store; an empty value gives no items.
bool SplitValue(const char* text, Items* out) {
  out->clear();
  // Empty text always gives zero items, so a missing list reads as empty and SplitText never sees
  // "".
  if (text[0] == '\0') return true;
  if (dyo::SplitText(text, ",", out)) return true;
  DYO_ERR("Failed to strsep");
  return false;
}

// Load first reads every source list into the members below. Build then resets *info_ and fills it
// from those lists, so Build must only run after Load has succeeded.
class ConfIfBuilder {
 public:
  explicit ConfIfBuilder(DYO_CONF_IF_INFO* info) : info_(info) {}

  bool Load();
  bool Build();

 private:
  bool AddPlain(size_t p, const std::string& name);
  bool AddBond(size_t p, const std::string& name);
  // Fills ifs[e + 1]; *monitored tells whether it is monitored.
  bool AddEthernet(int e, int bond, int local_speed, int static_ip, int* monitored);
  int StaticIpAt(size_t p) const;
  void Reset();
  void SetName(DYO_CONF_CONFIGURED_IF* entry, const std::string& name);

  DYO_CONF_IF_INFO* info_;
  // True only when DYOGetHAConf returned 1 for the monitor list. While it is false, every
  // interface reads as unmonitored and the monitor list length is never checked.
  bool have_flags_ = false;
  // Item positions: monitor_ and remote speeds use 0 for the heartbeat and ethernet index + 1 for
  // the rest. names_ and statics_ follow the configured position p - 1. Local speeds use 0 for the
  // heartbeat and p for configured interface p.
  Items monitor_, names_, statics_, local_speeds_, remote_speeds_;
  std::string monitor_text_;
};

bool ConfIfBuilder::Load() {
  const int role = DYOGetLocalRole();
  if (role != DYO_ROLE_UNKNOWN && role != DYO_ROLE_JUNIOR) {
    char monitor[kListSize] = {};
    const int got = DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, monitor, sizeof monitor);
    if (got < 0) {
      DYO_ERR("Failed to read monitor if");
      return false;
    }
    // A result of 0 (key absent) is not an error. The flags simply stay off.
    have_flags_ = got == 1;
    monitor_text_ = monitor;
    if (!SplitValue(monitor, &monitor_)) return false;
  }
  char names[kListSize] = {};
  char statics[kListSize] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IFNAME, names, sizeof names) < 0) {
    DYO_ERR("Failed to read ha.status for if name");
    return false;
  }
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IF_HAS_STATIC_IP, statics, sizeof statics) < 0) {
    DYO_ERR("Failed to read ha.status for is static ip");
    return false;
  }
  if (!SplitValue(names, &names_) || !SplitValue(statics, &statics_)) return false;
  // Build writes configured[p - 1] for every name, and configured[] has DYO_CONF_IF_MAX entries,
  // so more names than that are refused here.
  if (names_.size() > DYO_CONF_IF_MAX) {
    DYO_ERR("input size not enought %d < %d", DYO_CONF_IF_MAX, static_cast<int>(names_.size()));
    return false;
  }
  char local[kSpeedSize] = {};
  char remote[kSpeedSize] = {};
  // Both nodes' speed lists must be readable. The remote list is indexed by ethernet index, and
  // the local list by configured position.
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IF_SPEED, local, sizeof local) < 0 ||
      DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_IF_SPEED, remote, sizeof remote) < 0) {
    DYO_ERR("Get ha status if speed failed.");
    return false;
  }
  return SplitValue(local, &local_speeds_) && SplitValue(remote, &remote_speeds_);
}

void ConfIfBuilder::Reset() {
  // Zeroing clears the counts and flags. The -1 values set next mark every entry as empty or
  // unknown, and Build only overwrites the entries it reaches.
  std::memset(info_, 0, sizeof *info_);
  for (DYO_CONF_IF_ENTRY& e : info_->ifs) e.ifIndex = e.bondIndex = e.localSpeed = e.remoteSpeed = -1;
  for (DYO_CONF_BOND_ENTRY& b : info_->bonds) b.bondIndex = b.localSpeed = b.remoteSpeed = -1;
  for (DYO_CONF_CONFIGURED_IF& c : info_->configured) c.index = -1;
}

// p is 1-based. A position past the end of statics_ gives 0, and only the exact item "yes" gives
// 1.
int ConfIfBuilder::StaticIpAt(size_t p) const { return p - 1 < statics_.size() && statics_[p - 1] == "yes"; }

void ConfIfBuilder::SetName(DYO_CONF_CONFIGURED_IF* entry, const std::string& name) {
  // Names longer than 15 characters are cut to fit the 16-byte field together with its NUL.
  const size_t n = std::min(name.size(), sizeof entry->name - 1);
  std::memcpy(entry->name, name.data(), n);
  entry->name[n] = '\0';
}

bool ConfIfBuilder::AddEthernet(int e, int bond, int local_speed, int static_ip, int* monitored) {
  // This check comes before any indexing: ifs[e + 1] must stay within 1..8. For example, eth8
  // gives 9 and is refused.
  if (e < 0 || e > kMaxEthIndex) {
    DYO_ERR("Ethernet index %d out of range 0..%d", e, kMaxEthIndex);
    return false;
  }
  *monitored = 0;
  if (have_flags_) {
    // Ethernet e needs monitor item e + 1. With "yes,no" (2 items), eth1 needs position 2, and 2
    // >= 2 fails the call.
    if (static_cast<size_t>(e) + 1 >= monitor_.size()) {
      DYO_ERR("Get eth:%d more than monitor list (%s)", e, monitor_text_.c_str());
      return false;
    }
    *monitored = monitor_[e + 1] == "yes";
  }
  DYO_CONF_IF_ENTRY& entry = info_->ifs[e + 1];
  entry.ifIndex = e + 1;
  entry.bondIndex = bond;
  entry.present = 1;
  entry.monitored = *monitored;
  entry.staticIp = static_ip;
  entry.localSpeed = local_speed;
  // The remote speed is looked up by ethernet index, while the local speed was passed in by
  // configured position.
  entry.remoteSpeed = SpeedAt(remote_speeds_, e + 1);
  // Build adds one for the heartbeat afterwards. For example, eth0 to eth2 give 3 here and ifCount
  // 4 in the end.
  info_->ifCount = std::max(info_->ifCount, e + 1);
  return true;
}

bool ConfIfBuilder::AddPlain(size_t p, const std::string& name) {
  int e = -1;
  // Only ethernet prefixes are accepted, so "wlan0" fails here. "eth-1" parses to -1, which
  // AddEthernet then refuses.
  if (DYOParseIFIndex(name.c_str(), &e, 1, 0) != 0) {
    DYO_ERR("Failed to sscanf(%s)", name.c_str());
    return false;
  }
  if (p - 1 >= statics_.size()) {
    DYO_ERR("Static ip array not enought for read conf if info, %d %d", static_cast<int>(p),
            static_cast<int>(statics_.size()));
  }
  int monitored = 0;
  if (!AddEthernet(e, -1, SpeedAt(local_speeds_, p), StaticIpAt(p), &monitored)) return false;
  DYO_CONF_CONFIGURED_IF& entry = info_->configured[p - 1];
  entry.isBond = 0;
  entry.index = e + 1;
  entry.monitored = monitored;
  SetName(&entry, name);
  return true;
}

bool ConfIfBuilder::AddBond(size_t p, const std::string& name) {
  Items pieces;
  // A bond name has the form "bondN:ethA:ethB...". The first piece is the bond, and the remaining
  // pieces are its members.
  if (!dyo::SplitText(name.c_str(), ":", &pieces) || pieces.empty()) {
    DYO_ERR("Failed to strsep: %s", name.c_str());
    return false;
  }
  int b = -1;
  if (DYOParseIFIndex(pieces[0].c_str(), &b, 0, 1) != 0) {
    DYO_ERR("Failed to sscanf(%s)", pieces[0].c_str());
    return false;
  }
  if (b < 0 || b > kMaxBondIndex) {
    DYO_ERR("Bond index %d out of range 0..%d", b, kMaxBondIndex);
    return false;
  }
  if (p - 1 >= statics_.size()) DYO_ERR("Static ip array not enought for read conf if info");
  Items member_speeds;
  // local_speeds_[p] holds the members' speeds joined by ':' in member order. If the local list is
  // shorter than that, member_speeds stays empty and every member speed is -1.
  if (p < local_speeds_.size() && !dyo::SplitText(local_speeds_[p].c_str(), ":", &member_speeds)) {
    DYO_ERR("Failed to strsep: %s", local_speeds_[p].c_str());
    return false;
  }
  DYO_CONF_BOND_ENTRY& bond = info_->bonds[b];
  bond.bondIndex = b;
  bond.memberCount = static_cast<int>(pieces.size() - 1);
  bond.staticIp = StaticIpAt(p);
  for (size_t m = 1; m < pieces.size(); ++m) {
    int e = -1;
    if (DYOParseIFIndex(pieces[m].c_str(), &e, 1, 0) != 0) {
      DYO_ERR("Failed to sscanf(%s) idx:%d", pieces[m].c_str(), static_cast<int>(m));
      return false;
    }
    int monitored = 0;
    // Members take the bond's static flag, not their own position's flag.
    if (!AddEthernet(e, b, SpeedAt(member_speeds, m - 1), bond.staticIp, &monitored)) return false;
    if (monitored) bond.monitored = 1;
    const DYO_CONF_IF_ENTRY& member = info_->ifs[e + 1];
    // The bond gets the smallest known member speed, and unknown members are skipped. For example,
    // members at 100 and 1000 give 100, and members at -1 and 1000 give 1000.
    if (member.localSpeed >= 0 && (bond.localSpeed < 0 || member.localSpeed < bond.localSpeed))
      bond.localSpeed = member.localSpeed;
    if (member.remoteSpeed >= 0 && (bond.remoteSpeed < 0 || member.remoteSpeed < bond.remoteSpeed))
      bond.remoteSpeed = member.remoteSpeed;
  }
  DYO_CONF_CONFIGURED_IF& entry = info_->configured[p - 1];
  entry.isBond = 1;
  entry.index = b;
  entry.monitored = bond.monitored;
  SetName(&entry, pieces[0]);
  // Bond 1 makes bondCount 2 even when bonds[0] stays empty.
  info_->bondCount = std::max(info_->bondCount, b + 1);
  return true;
}

bool ConfIfBuilder::Build() {
  Reset();
  for (size_t p = 1; p <= names_.size(); ++p) {
    const std::string& name = names_[p - 1];
    // The bond prefix is tested on the whole text, which includes the ":eth..." part. Every other
    // name goes to AddPlain.
    const bool ok = DYOValidateIFPrefix(name.c_str(), 0, 1) ? AddBond(p, name) : AddPlain(p, name);
    // The first failure stops the build and leaves *info_ partly filled. DYOGetConfIfInfo discards
    // it in that case.
    if (!ok) return false;
    ++info_->configuredCount;
  }
  DYO_CONF_IF_ENTRY& heartbeat = info_->ifs[0];
  heartbeat.ifIndex = 0;
  heartbeat.bondIndex = -1;
  heartbeat.localSpeed = SpeedAt(local_speeds_, 0);
  heartbeat.remoteSpeed = SpeedAt(remote_speeds_, 0);
  // The heartbeat takes monitor item 0, and only when the flags were read. Its present field stays
  // 0.
  heartbeat.monitored = have_flags_ && !monitor_.empty() && monitor_[0] == "yes";
  ++info_->ifCount;
  return true;
}

}  // namespace

extern "C" int DYOGetConfIfInfo(DYO_CONF_IF_INFO* info) {
  if (info == nullptr) {
    DYO_ERR("Bad paramter");
    return -1;
  }
  // Built aside so a failure leaves the caller's record as it was.
  DYO_CONF_IF_INFO built;
  ConfIfBuilder builder(&built);
  if (!builder.Load() || !builder.Build()) return -1;
  *info = built;
  return 0;
}

extern "C" int DYOIsHeartbeatLinkNormal(void) {
  DYO_CONF_IF_INFO info;
  if (DYOGetConfIfInfo(&info) != 0) {
    DYO_NOTICE("Failed to read netInfo");
    return 0;
  }
  // Normal means ha.status gave a whole number as local speed item 0. A build failure also counts
  // as not normal.
  return info.ifs[0].localSpeed >= 0 ? 1 : 0;
}
