// What the network monitor samples: entry 0 is the cluster link "mon.hb0",
// then the configured interfaces in the order of DYOGetConfIfInfo, at most
// kMaxEntries in all. Also the link state query of one interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/conf_store.h"
#include "daemon/lib/if_status_text.h"

extern "C" {
/* The link state of `ifname` into *up (1 up with carrier, 0 not). 0 or -1. */
int DYOIfLinkStatus(const char* ifname, int* up);
}

namespace dyo::netmon {

inline constexpr char kClusterLink[] = "mon.hb0";

struct PlanEntry {
  std::string name;
  bool bond = false;
  bool monitored = false;
  // False for an entry whose index lies outside the interface tables: it
  // keeps its place (so the entries after it keep theirs) and reads as down.
  bool valid = true;
};

// The entries to sample. An entry with a bad index is logged ("Bad index")
// and kept invalid; configured interfaces beyond the tables are left out.
std::vector<PlanEntry> SamplePlan(const DYO_CONF_IF_INFO& info);

// One link: up only when it is up and reports a speed; a speed of 10 counts
// as down (speed -1).
LinkSample SampleLink(std::string_view name);
// One entry: a bond with its members' links (the members of the bond named
// before the first "."), an invalid entry as down.
LinkSample SampleEntry(const PlanEntry& entry);

}  // namespace dyo::netmon
