/*
 * Builds the list of entries the network monitor samples and reads each one's link. SamplePlan
 * fixes the order, and SampleEntry reads an entry through SampleLink, which asks for both link
 * state and speed.
 */
#include "daemon/lib/net_sample_plan.h"

#include <cstring>

#include "platform/log.h"
#include "platform/net_sdk.h"

extern "C" int DYOIfLinkStatus(const char* ifname, int* up) {
  if (ifname == nullptr || up == nullptr) {
    DYO_ERR("Bad parameter %p %p", static_cast<const void*>(ifname), static_cast<void*>(up));
    return -1;
  }
  bool link = false;
  if (const int err = dyo::net::LinkUp(ifname, &link); err != 0) {
    DYO_ERR("Failed to get link status (%s)", ifname);
    return -1;
  }
  *up = link ? 1 : 0;
  return 0;
}

namespace dyo::netmon {
namespace {

// A speed the link reports while it has no usable link.
constexpr int kNoLinkSpeed = 10;

bool ValidIndex(const DYO_CONF_CONFIGURED_IF& c) {
  // A bond may use index 0, while a plain interface must be at least 1; both must stay below
  // DYO_CONF_IF_MAX.
  const int low = c.isBond ? 0 : 1;
  return c.index >= low && c.index < DYO_CONF_IF_MAX;
}

}  // namespace

std::vector<PlanEntry> SamplePlan(const DYO_CONF_IF_INFO& info) {
  std::vector<PlanEntry> plan;
  PlanEntry cluster;
  cluster.name = kClusterLink;
  // The cluster entry always comes first and takes its monitored flag from ifs[0].
  cluster.monitored = info.ifs[0].monitored != 0;
  plan.push_back(cluster);
  // A negative count means none, and the loop is also bounded by the table size.
  const int count = info.configuredCount < 0 ? 0 : info.configuredCount;
  for (int p = 0; p < count && p < DYO_CONF_IF_MAX; ++p) {
    // The cluster entry takes one place, which is why the log names kMaxEntries - 1.
    if (plan.size() >= kMaxEntries) {
      DYO_NOTICE("Only %d configured interfaces are monitored", static_cast<int>(kMaxEntries - 1));
      break;
    }
    const DYO_CONF_CONFIGURED_IF& c = info.configured[p];
    PlanEntry e;
    // strnlen bounds the copy, so a field without a NUL gives a name of the full field size.
    e.name.assign(c.name, strnlen(c.name, sizeof c.name));
    e.bond = c.isBond != 0;
    e.monitored = c.monitored != 0;
    // The bad entry is still pushed so the entries after it keep their positions.
    if (!ValidIndex(c)) {
      DYO_ERR("Bad index %d %d", p, c.index);
      e.valid = false;
      e.monitored = false;
    }
    plan.push_back(std::move(e));
  }
  return plan;
}

LinkSample SampleLink(std::string_view name) {
  LinkSample s;
  int up = 0;
  const std::string n(name);
  if (DYOIfLinkStatus(n.c_str(), &up) != 0) {
    DYO_ERR("Failed to get active status for %s", n.c_str());
    return s;
  }
  int speed = -1;
  if (net::LinkSpeed(name, &speed) != 0) {
    DYO_ERR("Failed to get if(%s) info", n.c_str());
    return s;
  }
  // A failed query above and this case both return the default sample. A speed of kNoLinkSpeed
  // counts as no link even when the link is up.
  if (up == 0 || speed < 0 || speed == kNoLinkSpeed) return s;
  s.up = true;
  s.speed = speed;
  return s;
}

LinkSample SampleEntry(const PlanEntry& entry) {
  if (!entry.valid) return LinkSample{};
  if (!entry.bond) return SampleLink(entry.name);
  LinkSample s = SampleLink(entry.name);
  s.bond = true;
  // Without a '.', find gives npos and substr keeps the whole name.
  const std::string bond = entry.name.substr(0, entry.name.find('.'));
  std::vector<std::string> members;
  // When the members cannot be read, the bond's own sample is still returned, with no members.
  if (!net::BondMembers(bond, &members)) {
    DYO_ERR("Failed to get NeLinkAggr");
    return s;
  }
  for (const std::string& m : members) s.members.push_back(SampleLink(m));
  return s;
}

}  // namespace dyo::netmon
